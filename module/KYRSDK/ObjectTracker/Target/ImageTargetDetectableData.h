#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <string>
#include <vector>

#include "KYRSDK/ObjectTracker/Target/Target.h"
#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Feature/BinaryDescriptor.h"
#include "KYRVision/Image/Image.h"

namespace KYRSDK {

// One keypoint prepared offline on the target image.
struct ImageTargetKeypoint {
  Eigen::Vector2d mPos = Eigen::Vector2d::Constant(-1.0);     // level-0 pixels
  Eigen::Vector2d mPosRes = Eigen::Vector2d::Constant(-1.0);  // pixels of its own level
  Eigen::Vector2d mObjPos = Eigen::Vector2d::Constant(-1.0);  // target plane, object units
  float mScore = 0.0f;
  std::int32_t mLevel = -1;
  KYRVision::BinaryDescriptor mDescriptor;
};

// A planar picture target.
class ImageTargetDetectableData : public Target {
 public:
  std::int32_t getType() const override { return static_cast<std::int32_t>(HALVORN::TargetType::Image); }

  // The name written in the target's header; may differ from the folder name.
  std::string mStoredName;
  Eigen::Vector2d mTargetLeftTopObjPoint = Eigen::Vector2d::Zero();
  Eigen::Vector2d mTargetCenter = Eigen::Vector2d::Zero();
  Eigen::Vector2d mFactorFromImageToPhysics = Eigen::Vector2d::Zero();
  Eigen::Vector2d mTargetRightBottomObjPoint = Eigen::Vector2d::Zero();
  std::vector<ImageTargetKeypoint> mKeypoints;
  // Only the first image carries pixels.
  std::vector<KYRVision::ImageGray> mImages;
  KYRVision::Camera mCamera;
  float mTrackabilityScore = 0.0f;
  float mDetectabilityScore = 0.0f;
};

}  // namespace KYRSDK
