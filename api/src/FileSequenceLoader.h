#pragma once

#include <memory>
#include <string>

#include "ImageSource.h"
#include "KYRSDK/Tools/SequenceReader.h"

namespace HALVORN {
namespace TOOLS {

// Frames from the image files of a folder, in path order, at their own size.
class FileSequenceLoader : public ImageSource {
 public:
  explicit FileSequenceLoader(std::shared_ptr<KYRVision::Camera> camera) : ImageSource(std::move(camera)) {}
  // True when the folder holds at least one image file.
  bool setup(const std::string& folder, bool loop);
  KYRVision::ImageRGB getImage() override;

 private:
  std::unique_ptr<KYRSDK::SequenceReader> mReader;
  KYRVision::ImageRGB mLastImage;
};

}  // namespace TOOLS
}  // namespace HALVORN
