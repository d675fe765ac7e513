/*
 * Fills the tracking models of image and QR targets from their loaded data. Each model fixes its
 * level count and scale factor at construction and precomputes the per-level scale tables. The
 * fill functions then copy geometry from the target, build an image pyramid with those levels and
 * give the model its own camera. Image models also get one point per level-0 keypoint, with its
 * position scaled to every level.
 */
#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"

#include <algorithm>
#include <cmath>

#include "HALVORN/Types.h"
#include "KYRSDK/ObjectTracker/Target/ImageTargetDetectableData.h"
#include "KYRSDK/ObjectTracker/Target/QRCodeTargetDetectableData.h"
#include "KYRVision/Image/ImagePyramid.h"

namespace KYRSDK {

// Example: 3 levels with factor 0.5 give scales 1, 0.5, 0.25; inverse scales 1, 2, 4; and squared
// scales 1, 0.25, 0.0625.
PyramidScaleTables::PyramidScaleTables(std::uint8_t levels, double factor) {
  for (int l = 0; l < levels; ++l) {
    const double scale = std::pow(factor, l);
    mScales.push_back(scale);
    mInverseScales.push_back(1.0 / scale);
    mSquaredScales.push_back(scale * scale);
  }
}

// mScaleTables is built from the already-raised mLevels, not the raw argument. This holds because
// mLevels is declared before mScaleTables, so a level count of 0 still yields one table entry.
TargetTrackingModel::TargetTrackingModel(std::int32_t type, std::uint8_t levels, double factor)
    : mType(type), mLevels(std::max<std::uint8_t>(levels, 1)), mFactor(factor), mScaleTables(mLevels, factor) {}

ImageTargetTrackingModel::ImageTargetTrackingModel(std::uint8_t levels, double factor)
    : TargetTrackingModel(static_cast<std::int32_t>(HALVORN::TargetType::Image), levels, factor) {}

QRCodeTargetTrackingModel::QRCodeTargetTrackingModel(std::uint8_t levels, double factor)
    : TargetTrackingModel(static_cast<std::int32_t>(HALVORN::TargetType::QRCode), levels, factor) {}

namespace {

void BuildModelPyramid(TargetTrackingModel& model, const KYRVision::ImageGray& image) {
  // Clearing first means a second fill replaces the pyramid rather than appending to it.
  model.mPyramid.clear();
  // A small target image keeps the levels that could be made.
  KYRVision::BuildImagePyramid(image, model.mPyramid, model.mLevels, model.mFactor);
}

}  // namespace

void fillImageTrackingModel(ImageTargetTrackingModel& model, const ImageTargetDetectableData& target) {
  model.mName = target.mName;
  // A target with no images leaves the pyramid empty, but its points are still built.
  if (!target.mImages.empty()) BuildModelPyramid(model, target.mImages.front());

  const std::vector<double>& scales = model.mScaleTables.mScales;
  // Ids are numbered from 0 in the order of the kept keypoints, so they are unique within the
  // model. Keypoints of other levels are skipped.
  std::int64_t next = 0;
  for (const ImageTargetKeypoint& keypoint : target.mKeypoints) {
    if (keypoint.mLevel != 0) continue;
    TargetModelPoint point;
    point.mId = MapElementId{next++, 255};
    point.mObjectPoint = Eigen::Vector3d(keypoint.mObjPos.x(), keypoint.mObjPos.y(), 0.0);
    point.mLevelPositions.reserve(scales.size());
    // Example: a keypoint at (100, 40) with factor 0.5 and 3 levels gets positions (100, 40), (50,
    // 20) and (25, 10).
    for (double scale : scales) point.mLevelPositions.push_back(scale * keypoint.mPos);
    point.mScore = keypoint.mScore;
    model.mPoints.emplace(point.mId, std::move(point));
  }

  model.mTargetPhysicalSize = target.mTargetPhysicalSize.head<2>();
  model.mTargetLeftTopObjPoint = target.mTargetLeftTopObjPoint;
  model.mTargetRightBottomObjPoint = target.mTargetRightBottomObjPoint;
  model.mTargetCenter = target.mTargetCenter;
  model.mFactorFromImageToPhysics = target.mFactorFromImageToPhysics;

  // A fresh camera from the target's parameters: no table, and its inverse
  // radial series derived from k1 and k2.
  const KYRVision::Camera& camera = target.mCamera;
  model.mCamera = KYRVision::Camera(camera.width(), camera.height(), camera.fx(), camera.fy(), camera.cx(),
                                    camera.cy(), camera.distortion());
}

// The QR model's pyramid is always built, even for an empty symbol image.
void fillQRCodeTrackingModel(QRCodeTargetTrackingModel& model, const QRCodeTargetDetectableData& target) {
  model.mName = target.mName;
  const KYRVision::ImageGray& image = target.mTargetImage;
  BuildModelPyramid(model, image);

  // The symbol image seen by a unit camera centred on it.
  model.mCamera = KYRVision::Camera(image.width(), image.height(), 1.0, 1.0, image.width() / 2.0,
                                    image.height() / 2.0);

  // Without a symbol model, the centre stays at zero and mSymbolModel is null.
  if (target.mModel) model.mSymbolCenter = target.mModel->mCenterPixel;
  model.mTargetPhysicalSize = target.mTargetPhysicalSize.head<2>();
  model.mPrintedSize = target.mPrintedSize;
  model.mSymbolModel = target.mModel;
}

}  // namespace KYRSDK
