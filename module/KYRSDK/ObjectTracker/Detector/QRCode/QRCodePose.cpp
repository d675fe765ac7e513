/*
 * Turns an ordered group of three markers into a code pose in symbol widths. The twelve corners
 * are unprojected through the camera and paired, in group and corner order, with the first
 * target's finder corners on the model plane. A homography gives a first pose, which is checked
 * against the dark finder modules and then refined on the same twelve pairs.
 */
#include <cmath>

#include "KYRSDK/ObjectTracker/Detector/QRCode/QRCodeDetectorImpl.h"
#include "KYRSDK/ObjectTracker/Target/QRCodeTargetModel.h"
#include "KYRVision/Estimator/HomographyEstimator.h"
#include "KYRVision/Estimator/PoseRefiner.h"
#include "KYRVision/Geometry/PoseFromHomography.h"
#include "KYRVision/Image/Draw/Draw.h"

namespace KYRSDK {

bool QRCodeDetectorImpl::normalisedCorners(const MarkerGroup& group, std::vector<Eigen::Vector2d>& points) const {
  if (!camera || referenceFinders.size() != 3) return false;
  points.clear();
  // Through the lens model, so the pose agrees with the module sampling
  // that projects with it; without distortion this is (p - c) / f.
  for (const QRMarkerCandidate& marker : group)
    for (const Eigen::Vector2d& corner : marker.corners) points.push_back(camera->unproject(corner));
  return true;
}

bool QRCodeDetectorImpl::estimateCodePose(const MarkerGroup& group, Eigen::Matrix3d& homography,
                                          KYRVision::SE3& pose) const {
  KYRVision::HomographyEstimator::Correspondences pairs;
  std::vector<Eigen::Vector2d> image;
  if (!normalisedCorners(group, image)) return false;
  // Reference finder k's corner j pairs with image point 4k + j, so the group must already be
  // ordered like the model.
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 4; ++j) pairs.add(referenceFinders[k].corners[j], image[4 * k + j]);

  KYRVision::HomographyParameters settings;
  settings.normalize = true;
  settings.method = 1;
  settings.threshold = 1.0;
  KYRVision::HomographyEstimator estimator(settings);
  if (!estimator.estimate(homography, pairs, {})) return false;
  return KYRVision::PoseFromHomography(homography, pose);
}

// Only dark modules count, and a strict majority must land on dark pixels: of 40, 19 mismatches
// pass and 20 fail. A model with no dark finder modules always fails.
bool QRCodeDetectorImpl::verifyFinderPatterns(const KYRVision::ImageGray& binary, const KYRVision::SE3& pose) const {
  if (!referenceModel || !camera || binary.empty()) return false;
  int matches = 0;
  int mismatches = 0;
  for (const QRCodeTargetVer2::QRCodeFinderPattern& finder : referenceModel->mFinderPatterns)
    for (const Eigen::Vector2i& cell : finder.mCells) {
      const QRCodeTargetVer2::QRCodeModule& module =
          referenceModel->mModules[cell.y() * QRCodeTargetVer2::kModulesPerSide + cell.x()];
      if (module.mValue != 1) continue;
      // Behind the camera, off the int range or off the image: a mismatch.
      Eigen::Vector2i pixel;
      if (!KYRVision::ProjectToPixel(*camera, pose, module.mCenterModel, pixel) || !binary.contains(pixel.x(), pixel.y()) ||
          binary.at(pixel.x(), pixel.y())[0] != 0)
        ++mismatches;
      else
        ++matches;
    }
  return mismatches < matches;
}

bool QRCodeDetectorImpl::refineCodePose(KYRVision::SE3& pose, const MarkerGroup& group, double& cost) const {
  std::vector<Eigen::Vector2d> observations;
  if (!normalisedCorners(group, observations)) return false;
  std::vector<Eigen::Vector3d> points;
  for (const QRReferenceMarker& finder : referenceFinders)
    for (const Eigen::Vector2d& corner : finder.corners) points.emplace_back(corner.x(), corner.y(), 0.0);

  // The refiner's defaults: 2-20 robust iterations.
  KYRVision::PoseRefiner refiner;
  refiner.refine(points, observations, pose);
  // The refined pose is written back even when the cost test then fails; findTargets discards it
  // in that case.
  pose = refiner.pose;
  cost = refiner.workspace.cost;
  return cost < parameters.maxPoseCost;  // a cost that is not a number fails
}

}  // namespace KYRSDK
