// Binary PGM and PPM: ReadPGM for ".pgm" grey reads, the general Netpbm
// reader for every other name and for RGB reads.
#include "KYRVision/Image/IO/ImageFile.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string lowerCase = KYRFuzz::ScratchFolder() + "/input.pgm";
  static const std::string upperCase = KYRFuzz::ScratchFolder() + "/input.PPM";
  KYRTest::WriteBytes(lowerCase, data, size);
  KYRTest::WriteBytes(upperCase, data, size);
  KYRVision::ReadImage<KYRVision::PixelGray>(lowerCase);
  KYRVision::ReadImage<KYRVision::PixelRGB>(lowerCase);
  KYRVision::ReadImage<KYRVision::PixelGray>(upperCase);
  return 0;
}
