/*
 * Finds frame positions of QR module corners at one pyramid level by warping patches out of the
 * symbol's own image pyramid and searching for them around their projections. searchBlocks visits
 * the target's corner blocks in a freshly shuffled order. For each block it projects the corner
 * and its two symbol-pixel neighbours through the pose and inverts that local map into a warp. It
 * samples an 8 x 8 patch at the nearest symbol level and keeps matches scoring above the
 * threshold. searchSupport must follow searchBlocks on the same target, since it reads the stored
 * order, visit count and matches.
 */
#include <algorithm>
#include <cmath>
#include <numeric>

#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "KYRSDK/ObjectTracker/Tracker/QRCode/QRCodeTrackerImpl.h"
#include "KYRSDK/ObjectTracker/Tracker/SearchBorder.h"
#include "KYRVision/Core/Profiling.h"

namespace KYRSDK {
namespace {

// Pixel of a symbol-plane point through the pose; false behind the camera or off the finite range.
bool ProjectPoint(const KYRVision::Camera& camera, const KYRVision::SE3& pose, const Eigen::Vector3d& point,
                  Eigen::Vector2d& pixel) {
  const Eigen::Vector3d inCamera = pose * point;
  // The negated test also rejects a NaN depth.
  if (!(inCamera.z() > 0.0)) return false;
  pixel = camera.project(inCamera);
  return std::isfinite(pixel.x()) && std::isfinite(pixel.y());
}

// The symbol pyramid level whose area scale f^(2k) is nearest to the local
// area scale; the first one on ties.
int NearestTargetLevel(const QRCodeTrackingTarget& target, double area) {
  const std::vector<double>& areas = target.trackingModel->mScaleTables.mSquaredScales;
  const int levels = int(std::min(areas.size(), target.levelImages.size()));
  int best = 0;
  // Strict less-than keeps the earlier level on a tie. For example, areas 1, 0.25 and 0.0625 with
  // area 0.2 differ by 0.8, 0.05 and 0.1375, so level 1 is chosen.
  for (int k = 1; k < levels; ++k)
    if (std::abs(areas[std::size_t(k)] - area) < std::abs(areas[std::size_t(best)] - area)) best = k;
  return best;
}

}  // namespace

const std::vector<QRCodeBlockMatch>& QRCodeTrackerImpl::searchBlocks(const QRCodeTrackingTarget& target,
                                                                     const KYRVision::ImageGray& image, int level,
                                                                     std::int32_t maxPairs, double nccThreshold,
                                                                     const KYRVision::SE3& pose) {
  KYR_PROFILE_SCOPE("searchBlocks");
  std::vector<QRCodeBlockMatch>& matches = mMatches;
  matches.clear();
  // Counts every block examined, including those skipped below. searchSupport walks this same
  // prefix of mBlockOrder.
  mVisitedBlocks = 0;
  if (!target.model || !target.trackingModel || target.levelImages.empty() || image.empty()) return matches;
  const QRCodeTargetVer2::QRCodeTarget& model = *target.model;
  const KYRVision::Camera& camera = mLevelCameras[std::size_t(level)];
  Patch8x8Matcher& matcher = mMatchers[std::size_t(level)];

  mBlockOrder.resize(target.blocks.size());
  std::iota(mBlockOrder.begin(), mBlockOrder.end(), 0);
  std::shuffle(mBlockOrder.begin(), mBlockOrder.end(), mRandom);

  for (const int index : mBlockOrder) {
    if (std::int64_t(matches.size()) > maxPairs) break;
    ++mVisitedBlocks;
    const Eigen::Vector2i& block = target.blocks[std::size_t(index)];
    const QRCodeTargetVer2::QRCodeModule& module =
        model.mModules[std::size_t(block.y() * QRCodeTargetVer2::kModulesPerSide + block.x())];
    const Eigen::Vector2d corner = module.mCornersPixel[2];  // bottom-right, symbol-image pixels
    const Eigen::Vector3d point = module.mCornersModel[2];

    // The symbol-to-frame mapping around the corner, from one symbol pixel
    // to the right and one below.
    Eigen::Vector2d p0, p1, p2;
    if (!ProjectPoint(camera, pose, point, p0) ||
        !ProjectPoint(camera, pose, model.toModel(corner + Eigen::Vector2d(1, 0)), p1) ||
        !ProjectPoint(camera, pose, model.toModel(corner + Eigen::Vector2d(0, 1)), p2))
      continue;
    const Eigen::Vector2d a = p1 - p0;
    const Eigen::Vector2d b = p2 - p0;
    // The determinant of the columns a and b is the frame area covered by one symbol pixel, and it
    // serves as the local area scale.
    const double det = a.x() * b.y() - a.y() * b.x();
    // Seen from behind or degenerate: no warp.
    if (!(det > 0.0) || !std::isfinite(det)) continue;

    const int k = NearestTargetLevel(target, det);
    const double g = target.trackingModel->mScaleTables.mScales[std::size_t(k)];
    Eigen::Matrix<double, 2, 3> warp;
    // Columns 0 and 1 form the inverse of the matrix [a b], giving the symbol step for one frame
    // pixel right or down, scaled by g into level k's image. The patch is therefore resampled on
    // the frame's pixel grid, centred on the corner.
    warp.col(0) = Eigen::Vector2d(b.y(), -a.y()) / det * g;
    warp.col(1) = Eigen::Vector2d(-b.x(), a.x()) / det * g;
    warp.col(2) = corner * g;
    if (!Patch8x8Matcher::warpPatch(mPatch, target.levelImages[std::size_t(k)], warp)) continue;

    // A minimum window variance of 0 is raised to 1 inside run.
    const PatchMatchResult found = matcher.run(mPatch, image, p0.x(), p0.y(), 0);
    if (found.score > nccThreshold) matches.push_back({point, Eigen::Vector2d(found.x, found.y)});
  }
  return matches;
}

double QRCodeTrackerImpl::searchSupport(const QRCodeTrackingTarget& target, int level,
                                        const KYRVision::SE3& pose) const {
  // The last search's order indexes its own target's blocks.
  if (!target.model || mBlockOrder.size() != target.blocks.size()) return 0.0;
  const KYRVision::Camera& camera = mLevelCameras[std::size_t(level)];
  const double margin = BorderMargin(mMatchers[std::size_t(level)].searchRadius());
  int inView = 0;
  for (std::size_t i = 0; i < mVisitedBlocks; ++i) {
    const Eigen::Vector2i& block = target.blocks[std::size_t(mBlockOrder[i])];
    const Eigen::Vector3d& point =
        target.model->mModules[std::size_t(block.y() * QRCodeTargetVer2::kModulesPerSide + block.x())].mCornersModel[2];
    Eigen::Vector2d pixel;
    // Only visited blocks whose corner lands inside the search border under this pose count as
    // searchable.
    inView += ProjectPoint(camera, pose, point, pixel) && InsideBorder(pixel, camera.width(), camera.height(), margin);
  }
  if (inView == 0) return 0.0;
  const double tolerance = mParameters.inlierPixels * mParameters.inlierPixels;
  int explained = 0;
  for (const QRCodeBlockMatch& match : mMatches) {
    Eigen::Vector2d pixel;
    explained += ProjectPoint(camera, pose, match.point, pixel) && (pixel - match.pixel).squaredNorm() <= tolerance;
  }
  // A match counts as explained when its point reprojects within inlierPixels of its pixel. The
  // ratio is capped at 1 because matched blocks may now lie outside the border; for example, 7
  // explained of 10 in view gives 0.7.
  return std::min(1.0, double(explained) / inView);
}

}  // namespace KYRSDK
