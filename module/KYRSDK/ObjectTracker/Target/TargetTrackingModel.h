#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "KYRSDK/ObjectTracker/Target/MapElementId.h"
#include "KYRSDK/ObjectTracker/Target/QRCodeTargetModel.h"
#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Image/Image.h"

namespace KYRSDK {

class ImageTargetDetectableData;
class QRCodeTargetDetectableData;

// Per-level scales of a model pyramid: f^l, 1 / f^l and f^(2l) for l = 0 .. L - 1.
struct PyramidScaleTables {
  PyramidScaleTables(std::uint8_t levels, double factor);

  std::vector<double> mScales;
  std::vector<double> mInverseScales;
  std::vector<double> mSquaredScales;
};

// What the frame-to-frame trackers take over when a target is registered:
// geometry, a pyramid of the target image with its scales, and a camera.
// Built once while targets load and not changed afterwards; trackers keep
// pointers to it, so its owner keeps it in place for the whole session.
class TargetTrackingModel {
 public:
  // A level count of 0 is taken as 1.
  TargetTrackingModel(std::int32_t type, std::uint8_t levels, double factor);
  virtual ~TargetTrackingModel() = default;
  TargetTrackingModel(const TargetTrackingModel&) = delete;
  TargetTrackingModel& operator=(const TargetTrackingModel&) = delete;

  std::int32_t mType;
  std::string mName = "Default";
  // Target size in model units (for a QR code (1, 1), the normalised symbol).
  Eigen::Vector2d mTargetPhysicalSize = Eigen::Vector2d::Zero();
  std::uint8_t mLevels;
  double mFactor;
  PyramidScaleTables mScaleTables;
  // Level l is the target image scaled by f^l. A small image can stop the
  // pyramid early, so it may hold fewer than mLevels images.
  std::vector<KYRVision::ImageGray> mPyramid;
  KYRVision::Camera mCamera;
};

// One trackable point of an image target: a level-0 keypoint of its file.
struct TargetModelPoint {
  MapElementId mId;
  Eigen::Vector3d mObjectPoint = Eigen::Vector3d::Zero();  // (mObjPos, 0)
  std::vector<Eigen::Vector2d> mLevelPositions;             // f^l * mPos, one per level
  double mScore = 0.0;
};

using TargetModelPointTable = std::unordered_map<MapElementId, TargetModelPoint, MapElementIdHash>;

class ImageTargetTrackingModel : public TargetTrackingModel {
 public:
  ImageTargetTrackingModel(std::uint8_t levels, double factor);

  Eigen::Vector2d mTargetLeftTopObjPoint = Eigen::Vector2d::Zero();
  Eigen::Vector2d mTargetRightBottomObjPoint = Eigen::Vector2d::Zero();
  // A target-camera normalised point n lies on the object plane at
  // ((n - mTargetCenter) .* mFactorFromImageToPhysics, 0).
  Eigen::Vector2d mTargetCenter = Eigen::Vector2d::Zero();
  Eigen::Vector2d mFactorFromImageToPhysics = Eigen::Vector2d::Zero();
  TargetModelPointTable mPoints;
};

class QRCodeTargetTrackingModel : public TargetTrackingModel {
 public:
  QRCodeTargetTrackingModel(std::uint8_t levels, double factor);

  // Printed width and height in metres.
  Eigen::Vector2d mPrintedSize = Eigen::Vector2d::Zero();
  // Symbol centre in pixels of the symbol image.
  Eigen::Vector2d mSymbolCenter = Eigen::Vector2d::Zero();
  std::shared_ptr<const QRCodeTargetVer2::QRCodeTarget> mSymbolModel;
};

// Both name the model after the target and build the pyramid of the target
// image with the model's level count and factor.
void fillImageTrackingModel(ImageTargetTrackingModel& model, const ImageTargetDetectableData& target);
void fillQRCodeTrackingModel(QRCodeTargetTrackingModel& model, const QRCodeTargetDetectableData& target);

}  // namespace KYRSDK
