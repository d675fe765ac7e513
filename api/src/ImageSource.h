#pragma once

#include <memory>

#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Image/Image.h"

namespace HALVORN {

// A source of frames that process() pulls from.
class ImageSource {
 public:
  explicit ImageSource(std::shared_ptr<KYRVision::Camera> camera) : mCamera(std::move(camera)) {}
  virtual ~ImageSource() = default;
  ImageSource(const ImageSource&) = delete;
  ImageSource& operator=(const ImageSource&) = delete;

  // The next frame; an empty image means none is available.
  virtual KYRVision::ImageRGB getImage() = 0;

 protected:
  std::shared_ptr<KYRVision::Camera> mCamera;
};

}  // namespace HALVORN
