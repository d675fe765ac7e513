#pragma once

#include <memory>
#include <string>

#include "KYRSDK/ObjectTracker/Framework/FrameKey.h"
#include "KYRVision/Image/Image.h"

namespace KYRVision {
class ImagePyramid;
}

namespace KYRSDK {

// The camera node's output for one frame. Images share the pixels of the
// frame record; the pyramid is built once and shared, never changed, by all
// later nodes.
struct CameraNodeData {
  KYRVision::ImageGray mGrayImage;
  KYRVision::ImageRGB mColorImage;
  std::shared_ptr<const KYRVision::ImagePyramid> mPyramid;
  std::string mText;
  std::shared_ptr<void> mAttachment;
  FrameKey mKey;
};

}  // namespace KYRSDK
