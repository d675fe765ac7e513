#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <string>

#include "KYRSDK/ObjectTracker/Target/QRCodeTargetModel.h"
#include "KYRSDK/ObjectTracker/Target/Target.h"
#include "KYRVision/Image/Image.h"

namespace KYRSDK {

// A printed 25 x 25 QR-code symbol of known size. After a load the base's
// physical size is (1, 1, 0), the size of the normalised symbol model, and the
// printed size in metres is in mPrintedSize.
class QRCodeTargetDetectableData : public Target {
 public:
  std::int32_t getType() const override { return static_cast<std::int32_t>(HALVORN::TargetType::QRCode); }

  // The "Target Name" of the header; may differ from the folder name.
  std::string mStoredName;
  KYRVision::ImageGray mTargetImage;
  Eigen::Vector2d mPrintedSize = Eigen::Vector2d::Zero();
  std::int32_t mPixelPerBlock = 15;
  std::shared_ptr<QRCodeTargetVer2::QRCodeTarget> mModel;
  double mFinderCrossRatio = 0.0;
};

}  // namespace KYRSDK
