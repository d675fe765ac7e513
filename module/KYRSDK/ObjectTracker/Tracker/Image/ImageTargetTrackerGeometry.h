#pragma once

// Helpers the image-target tracker's steps share.

#include <Eigen/Core>
#include <array>
#include <cmath>

#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "KYRSDK/ObjectTracker/Tracker/TargetRuntimeData.h"
#include "KYRVision/Geometry/SE3.h"

namespace KYRSDK {

// Poses from outside may carry a slightly denormalised rotation; every
// projection of the tracker assumes a unit quaternion.
inline KYRVision::SE3 NormalisedPose(KYRVision::SE3 pose) {
  const double norm = pose.mSO3.norm();
  if (norm > 0.0 && std::isfinite(norm)) pose.mSO3.coeffs() /= norm;
  return pose;
}

// The target rectangle's corners on its plane, clockwise from the top left.
inline std::array<Eigen::Vector3d, 4> Outline(const ImageTargetTrackingModel& model) {
  const Eigen::Vector2d& lt = model.mTargetLeftTopObjPoint;
  const Eigen::Vector2d& rb = model.mTargetRightBottomObjPoint;
  return {Eigen::Vector3d(lt.x(), lt.y(), 0.0), Eigen::Vector3d(rb.x(), lt.y(), 0.0),
          Eigen::Vector3d(rb.x(), rb.y(), 0.0), Eigen::Vector3d(lt.x(), rb.y(), 0.0)};
}

// The margin a level's patch search keeps from the frame border: its window
// reaches radius + 4 pixels from the projection; one more keeps it clear.
inline double BorderMargin(int searchRadius) { return searchRadius + 5.0; }

// Whether a projection lies far enough inside a width x height level for its
// search; compared before any conversion, so far-away projections never reach an int.
inline bool InsideBorder(const Eigen::Vector2d& pixel, double width, double height, double margin) {
  const double x = std::trunc(pixel.x()), y = std::trunc(pixel.y());
  return x >= margin && x < width - margin && y >= margin && y < height - margin;
}

// A target tracked in the frame before has its pose there in front of the
// camera; the identity pose of one that was not (lost, new or not asked for)
// is at the camera centre.
inline bool HasLastTrackedPose(const TargetRuntimeData& state) { return state.mPose.mTranslation.z() > 0.0; }

}  // namespace KYRSDK
