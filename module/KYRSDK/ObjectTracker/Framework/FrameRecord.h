#pragma once

#include <memory>
#include <string>

#include "KYRSDK/ObjectTracker/Framework/FrameKey.h"
#include "KYRVision/Image/Image.h"

namespace KYRSDK {

// One input frame as the caller handed it in; the framework stamps the key.
struct FrameRecord {
  FrameKey mKey;
  double mTimestamp = -1.0;  // -1 when the caller gave none
  KYRVision::ImageGray mGrayImage;
  KYRVision::ImageRGB mColorImage;
  std::string mText;
  std::shared_ptr<void> mAttachment;
};

}  // namespace KYRSDK
