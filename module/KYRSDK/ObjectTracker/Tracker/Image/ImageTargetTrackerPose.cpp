#include <cfloat>
#include <cmath>

#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "KYRVision/Core/Profiling.h"

namespace KYRSDK {
namespace {

double SquaredReprojectionError(const KYRVision::SE3& pose, const Eigen::Vector3d& objectPoint,
                                const Eigen::Vector2d& observation) {
  const Eigen::Vector3d inCamera = pose * objectPoint;
  return (inCamera.head<2>() / inCamera.z() - observation).squaredNorm();
}

}  // namespace

bool ImageTargetTrackerImpl::updatePose(TargetRuntimeData& state, const std::vector<std::uint64_t>& ids,
                                        const std::vector<Eigen::Vector2d>& positions, int level,
                                        KYRVision::SE3& pose) {
  KYR_PROFILE_SCOPE("updatePose");
  if (level < 0 || level >= kLevels || ids.size() != positions.size()) return false;
  state.mInlierCount[level] = 0;
  state.mRMSE[level] = DBL_MAX;
  if (ids.empty()) return false;

  const ImageTargetTrackingModel& model = *state.mModel;
  const KYRVision::Camera& camera = mLevelCameras[level];
  mObjectPoints.clear();
  mObservations.clear();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    mObjectPoints.push_back(model.mPoints.at(MapElementId{std::int64_t(ids[i]), 255}).mObjectPoint);
    mObservations.push_back(camera.unproject(positions[i]));
  }

  // The inlier bound in normalised units: the pixel bound over the level's focal length.
  const double maxError = mParameters.mMaxRMSEInPixel * camera.inverseFocalLength().x();
  const std::int64_t minInliers = mParameters.mMinInliers[level];
  mRefiner.parameters.minIterations = 5;
  mRefiner.parameters.maxIterations = 10;
  mRefiner.parameters.costTolerance = 0.1 * maxError;
  mRefiner.parameters.stepTolerance = 1e-9;
  mRefiner.parameters.robust = true;
  // The refined pose is judged by its inliers below, whatever the refiner reports.
  mRefiner.refine(mObjectPoints, mObservations, pose);
  if (markInliers(state, ids, level, maxError, mRefiner.pose) <= minInliers) return false;
  pose = mRefiner.pose;
  return true;
}

std::int64_t ImageTargetTrackerImpl::markInliers(TargetRuntimeData& state, const std::vector<std::uint64_t>& ids,
                                                 int level, double maxError, const KYRVision::SE3& pose) {
  std::int64_t inliers = 0;
  double sum = 0.0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const double error = SquaredReprojectionError(pose, mObjectPoints[i], mObservations[i]);
    TargetPointState& point = state.mPoints[ids[i]];
    point.mSquaredError[level] = error;
    // NaN (depth 0) compares false: an outlier.
    if (error < maxError * maxError) {
      point.mState[level] = TargetPointState::kInlier;
      ++inliers;
      sum += error;
    } else {
      point.mState[level] = TargetPointState::kOutlier;
    }
  }
  state.mInlierCount[level] = std::uint64_t(inliers);
  state.mRMSE[level] = inliers ? std::sqrt(sum / double(inliers)) : DBL_MAX;
  return inliers;
}

}  // namespace KYRSDK
