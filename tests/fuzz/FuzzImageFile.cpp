// PNG, JPEG and BMP files: walked, then decoded by stb, as grey and as RGB.
#include "KYRVision/Image/IO/ImageFile.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = KYRFuzz::ScratchFolder() + "/input.image";
  KYRTest::WriteBytes(path, data, size);
  KYRVision::ReadImage<KYRVision::PixelGray>(path);
  KYRVision::ReadImage<KYRVision::PixelRGB>(path, true);
  return 0;
}
