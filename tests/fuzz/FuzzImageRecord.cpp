// The image record inside portable binary archives, after the byte-order flag.
#include <sstream>

#include "KYRVision/Image/IO/ImageRecord.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
  try {
    cereal::PortableBinaryInputArchive archive(stream);
    KYRVision::ImageGray image;
    archive(image);
  } catch (const cereal::Exception&) {
    // a short or malformed record: what the file readers turn into a failed load
  }
  return 0;
}
