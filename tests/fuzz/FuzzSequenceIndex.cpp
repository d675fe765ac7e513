// A recording's "data.csv" played back in index mode; the folder holds one
// real frame, so lines naming it read an image.
#include "KYRSDK/Tools/SequenceReader.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string folder = [] {
    const std::string made = KYRFuzz::ScratchFolder();
    KYRVision::SaveImage(KYRVision::ImageRGB(8, 6, KYRVision::PixelRGB{{10, 20, 30}}), made + "/0.png");
    return made;
  }();
  KYRTest::WriteBytes(folder + "/data.csv", data, size);
  KYRSDK::SequenceReader reader(folder, KYRSDK::SequenceReader::kFolderItself, false, false);
  reader.setCamera(std::make_shared<KYRVision::Camera>());
  if (!reader.reload()) return 0;
  for (int i = 0; i < 4 && !reader.endReached(); ++i) reader.nextFrame();
  return 0;
}
