#include <cfloat>
#include <cmath>

#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerGeometry.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Geometry/PlanarPoseAmbiguity.h"

namespace KYRSDK {
namespace {

// A fast hand-held turn is 15 to 20 degrees between frames. The flipped pose
// of a plane lies twice its tilt from the line of sight away from the true
// one: about 90 degrees for a 45-degree view. 45 degrees is more than twice
// the fastest turn, so a real turn never reaches the choice between the two
// solutions below, made from the same matches by nearness to the last pose
// (a real turn through the head-on view could lose it to its own mirror
// there). Smaller turns are weighed at level 0 on their own matches
// (keepBetterSolution).
constexpr double kMaxNormalTurnRadians = 45.0 * M_PI / 180.0;

double SquaredReprojectionError(const KYRVision::SE3& pose, const Eigen::Vector3d& objectPoint,
                                const Eigen::Vector2d& observation) {
  const Eigen::Vector3d inCamera = pose * objectPoint;
  return (inCamera.head<2>() / inCamera.z() - observation).squaredNorm();
}

// The matches within maxError (normalised units) of their projection under
// `pose`; NaN (depth 0) compares false, an outlier.
std::int64_t CountInliers(const KYRVision::SE3& pose, const std::vector<Eigen::Vector3d>& objectPoints,
                          const std::vector<Eigen::Vector2d>& observations, double maxError) {
  std::int64_t count = 0;
  for (std::size_t i = 0; i < objectPoints.size(); ++i)
    if (SquaredReprojectionError(pose, objectPoints[i], observations[i]) < maxError * maxError) ++count;
  return count;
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
  KYRVision::SE3 refined = mRefiner.pose;
  if (HasLastTrackedPose(state) && KYRVision::PlaneNormalAngle(refined, state.mPose) > kMaxNormalTurnRadians)
    refineWithFlippedSolution(state, minInliers, maxError, refined);

  if (markInliers(state, ids, level, maxError, refined) <= minInliers) return false;
  pose = refined;
  return true;
}

void ImageTargetTrackerImpl::refineWithFlippedSolution(const TargetRuntimeData& state, std::int64_t minInliers,
                                                       double maxError, KYRVision::SE3& refined) {
  // A plane seen at an angle has a second pose, its tilt flipped, that
  // explains nearly the same image points, and refinement from a start far
  // off can settle on it. A normal turned further than a target turns in a
  // frame takes the flipped solution of the same matches as well: the one
  // the inliers support is kept, the one nearer the last tracked pose when
  // both are. Matches that neither explains leave the level failed.
  Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
  for (const Eigen::Vector3d& point : mObjectPoints) centroid += point;
  centroid /= double(mObjectPoints.size());
  mRefiner.refine(mObjectPoints, mObservations, KYRVision::MirrorPlanarPose(refined, centroid));
  const KYRVision::SE3 mirrored = mRefiner.pose;
  const bool refinedFits = CountInliers(refined, mObjectPoints, mObservations, maxError) > minInliers;
  const bool mirroredFits = CountInliers(mirrored, mObjectPoints, mObservations, maxError) > minInliers;
  if (mirroredFits && (!refinedFits || KYRVision::PlaneNormalAngle(mirrored, state.mPose) <
                                           KYRVision::PlaneNormalAngle(refined, state.mPose)))
    refined = mirrored;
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
