#pragma once

#include <memory>
#include <string>

#include "ImageSource.h"
#include "KYRSDK/Tools/SequenceReader.h"

namespace KYRSDK {
class FrameworkConfig;
}

namespace HALVORN {
namespace TOOLS {

// Frames from the image files of a folder, in path order, at their own size.
class FileSequenceLoader : public ImageSource {
 public:
  explicit FileSequenceLoader(std::shared_ptr<KYRVision::Camera> camera) : ImageSource(std::move(camera)) {}
  // True when the folder holds at least one image file.
  bool setup(const std::string& folder, bool loop);
  // A recording as the configuration names it ("Config.Sequence.ImagePath",
  // ".ImageResolution", ".LoopEnabled"): its "data.csv" and "calibration.json"
  // are read, the frames at their own size. False, with message 42101 and the
  // earlier reader kept, when the path is no folder; false when the folder
  // holds no readable calibration or no frame.
  bool setupFromConfig(const KYRSDK::FrameworkConfig& config);
  KYRVision::ImageRGB getImage() override;

 private:
  std::unique_ptr<KYRSDK::SequenceReader> mReader;
  KYRVision::ImageRGB mLastImage;
};

}  // namespace TOOLS
}  // namespace HALVORN
