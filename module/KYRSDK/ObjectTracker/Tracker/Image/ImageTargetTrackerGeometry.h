#pragma once

// Helpers the image-target tracker's steps share.

#include <Eigen/Core>
#include <array>
#include <cmath>

#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "KYRSDK/ObjectTracker/Tracker/SearchBorder.h"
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

// A target tracked in the frame before has its pose there in front of the
// camera; the identity pose of one that was not (lost, new or not asked for)
// is at the camera centre.
inline bool HasLastTrackedPose(const TargetRuntimeData& state) { return state.mPose.mTranslation.z() > 0.0; }

}  // namespace KYRSDK
