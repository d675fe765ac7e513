/*
 * Finds where something seen in a source keyframe appears in a target keyframe by comparing image
 * patches. searchMapPoint projects a known 3D point into the target and warps an 8 x 8 patch from
 * the source around the source pixel. It then runs the patch matcher near the prediction. matchAll
 * applies it to each candidate map point, using one of that point's recorded observations.
 * searchRawCornerFast handles a corner without a 3D point by placing it at an assumed depth,
 * matching at pyramid level 1 and then refining at level 0. searchEpipolarSegment instead scores
 * each pixel along the segment between two depths and keeps the best.
 */
#include "KYRSDK/SLAM/Mapper/MapPointMatcher.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "KYRSDK/SLAM/Mapper/PixelRounding.h"
#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Image/Draw/Draw.h"
#include "KYRVision/Image/ImagePyramid.h"

namespace KYRSDK {
namespace SLAM {
namespace {

constexpr double kMatchAllMinScore = 0.7;
constexpr int kPredictionMargin = 8;  // pixels kept free around a map point's prediction
constexpr std::int64_t kMinWindowVariance = 5;
// Near and far depth, in map units, used by searchRawCorners for every corner.
constexpr DepthRange kRawCornerDepths{0.3, 1.5};

// Level-0 pixel of a world point in a keyframe; false when the point is not
// in front of the camera or the pixel is not finite.
bool ProjectIntoKeyframe(const KYRVision::Camera& camera, const Keyframe& keyframe, const Eigen::Vector3d& pointInWorld,
                         Eigen::Vector2d& pixel) {
  const Eigen::Vector3d pointInCamera = keyframe.mPoseWorldToCamera * pointInWorld;
  // The !(z > 0) form also rejects a NaN depth.
  if (!(pointInCamera.z() > 0.0)) {
    return false;
  }
  pixel = camera.project(pointInCamera);
  return pixel.allFinite();
}

// The world point at `depth` along the ray of a source pixel.
Eigen::Vector3d PointOnRay(const KYRVision::Camera& camera, const Keyframe& source, const Eigen::Vector2d& pixel,
                           double depth) {
  const Eigen::Vector2d normalised = camera.unproject(pixel);
  // Scales the normalised ray (x, y, 1) by depth in the source camera frame, then moves it into
  // the world. For example, normalised (0.1, -0.2) at depth 2 becomes the camera point (0.2, -0.4,
  // 2).
  return source.mPoseCameraToWorld * Eigen::Vector3d(depth * normalised.x(), depth * normalised.y(), depth);
}

Eigen::Matrix<double, 2, 3> FullWarp(const PatchWarp& warp, const Eigen::Vector2d& centre) {
  Eigen::Matrix<double, 2, 3> full;
  // The 2 x 2 warp followed by the centre as a third column gives the 2 x 3 matrix that warpPatch
  // receives.
  full << warp.mWarp, centre;
  return full;
}

bool HasLevels(const Keyframe& keyframe, int levels) {
  // levels is a count, so HasLevels(k, 2) requires images 0 and 1.
  return keyframe.mImagePyramid != nullptr && keyframe.mImagePyramid->getNumLevels() >= levels;
}

MapPointMatch Matched(const Keyframe& target, const Keyframe& source, const Eigen::Vector2d& sourcePixel,
                      const Eigen::Vector2d& targetPixel, double score) {
  MapPointMatch match;
  match.mSourceKeyframeId = source.mID;
  match.mTargetKeyframeId = target.mID;
  match.mSourcePixel = sourcePixel;
  match.mTargetPixel = targetPixel;
  match.mScore = score;
  return match;
}

// NCC of the 8 x 8 block with top-left (x, y) against the patch, from the
// patch's precomputed sum and sum of squares; 0 for a flat block or patch.
double BlockCorrelation(const KYRVision::ImageGray& image, int x, int y, const Patch8x8& patch, double patchMean,
                        double patchVariance) {
  // Integer sums keep the accumulation exact; 64 values of at most 255 squared fit easily in 64
  // bits.
  std::int64_t sum = 0, squares = 0, products = 0;
  for (int j = 0; j < 8; ++j) {
    const std::uint8_t* row = &image.at(x, y + j)[0];
    for (int i = 0; i < 8; ++i) {
      const std::int64_t value = row[i];
      sum += value;
      squares += value * value;
      products += value * patch[8 * j + i];
    }
  }
  const double mean = sum / 64.0;
  // Population variance, computed as the mean of squares minus the squared mean over the 64
  // pixels.
  const double variance = squares / 64.0 - mean * mean;
  // Zero, slightly negative from rounding or NaN variance all yield 0 instead of a division by
  // zero.
  if (!(variance * patchVariance > 0.0)) {
    return 0.0;
  }
  // Normalised cross-correlation: (sum of products - 64 * mean * patchMean) / (64 * sigma *
  // patchSigma), which lies in [-1, 1].
  return (products - 64.0 * mean * patchMean) / (64.0 * std::sqrt(variance * patchVariance));
}

}  // namespace

MapPointMatcher::MapPointMatcher(const KYRVision::Camera* camera) : mCamera(camera) {
  assert(camera != nullptr);
  mPatchMatcher.setSearchRadius(kSearchRadius);
}

PatchWarp MapPointMatcher::computePatchWarp(const Eigen::Vector3d& pointInWorld, const Keyframe& target,
                                            const Keyframe& source) const {
  return ComputePatchWarp(pointInWorld, source.mPoseWorldToCamera, target.mPoseWorldToCamera, *mCamera);
}

std::vector<MapPointMatch> MapPointMatcher::matchAll(const Map& map, const MapElementIdSet& candidates,
                                                     const Keyframe& target) {
  std::vector<MapPointMatch> matches;
  for (const MapElementId& pointId : candidates) {
    const auto point = map.mMapPoints.find(pointId);
    const auto views = map.mMapPointKeyframeObservations.find(pointId);
    if (point == map.mMapPoints.end() || views == map.mMapPointKeyframeObservations.end() || views->second.empty()) {
      continue;
    }
    // Only the first entry of the point's observation map serves as the source, so the container's
    // order decides which keyframe that is.
    const auto& [keyframeId, observationId] = *views->second.begin();
    const auto source = map.mKeyframes.find(keyframeId);
    const auto observation = map.mObservations.find(observationId);
    if (source == map.mKeyframes.end() || observation == map.mObservations.end()) {
      continue;
    }
    MapPointMatch match =
        searchMapPoint(target, source->second, point->second.mPos, observation->second.mPosInImage, kMatchAllMinScore);
    if (match.mScore > 0.0) {
      match.mMapPointId = pointId;
      matches.push_back(std::move(match));
    }
  }
  return matches;
}

MapPointMatch MapPointMatcher::searchMapPoint(const Keyframe& target, const Keyframe& source,
                                              const Eigen::Vector3d& pointInWorld, const Eigen::Vector2d& sourcePixel,
                                              double minScore) {
  KYR_PROFILE_SCOPE("searchMapPoint");
  Eigen::Vector2d prediction;
  std::int32_t u = 0, v = 0;
  if (!HasLevels(target, 1) || !HasLevels(source, 1) ||
      !ProjectIntoKeyframe(*mCamera, target, pointInWorld, prediction) || !RoundToPixel(prediction.x(), u) ||
      !RoundToPixel(prediction.y(), v)) {
    return {};
  }
  const KYRVision::ImageGray& targetImage = target.mImagePyramid->getImage(0);
  // Predictions within 8 pixels of the border are rejected; for example, on a 640-wide image u
  // must lie in 8..631.
  if (u < kPredictionMargin || v < kPredictionMargin || u >= targetImage.width() - kPredictionMargin ||
      v >= targetImage.height() - kPredictionMargin) {
    return {};
  }
  const PatchWarp warp = computePatchWarp(pointInWorld, target, source);
  Patch8x8 patch;
  if (!warp.valid() ||
      !Patch8x8Matcher::warpPatch(patch, source.mImagePyramid->getImage(0), FullWarp(warp, sourcePixel))) {
    return {};
  }
  const PatchMatchResult found =
      mPatchMatcher.run(patch, targetImage, prediction.x(), prediction.y(), kMinWindowVariance);
  // The score must be strictly above minScore. A failure returns a default match, whose score is
  // 0.
  if (!(found.score > minScore)) {
    return {};
  }
  return Matched(target, source, sourcePixel, Eigen::Vector2d(found.x, found.y), found.score);
}

MapPointMatch MapPointMatcher::searchRawCornerFast(const Keyframe& target, const Eigen::Vector2d& sourcePixel,
                                                   const Keyframe& source, double minScore, double depth) {
  KYR_PROFILE_SCOPE("searchRawCornerFast");
  if (!HasLevels(target, 2) || !HasLevels(source, 2)) {
    return {};
  }
  // Places the corner at the depth hypothesis, since it has no 3D point.
  const Eigen::Vector3d pointInWorld = PointOnRay(*mCamera, source, sourcePixel, depth);
  Eigen::Vector2d prediction;
  if (!ProjectIntoKeyframe(*mCamera, target, pointInWorld, prediction)) {
    return {};
  }
  const PatchWarp warp = computePatchWarp(pointInWorld, target, source);
  if (!warp.valid()) {
    return {};
  }
  // The same warp serves both levels: it maps steps to steps, whatever the scale.
  const KYRVision::ImagePyramid& targetPyramid = *target.mImagePyramid;
  // getScale(1) converts level-0 coordinates to level 1. For example, a scale of 0.5 turns the
  // source pixel (200, 100) into (100, 50).
  const double scale = targetPyramid.getScale(1);
  Patch8x8 patch;
  if (!Patch8x8Matcher::warpPatch(patch, source.mImagePyramid->getImage(1), FullWarp(warp, scale * sourcePixel))) {
    return {};
  }
  const PatchMatchResult coarse = mPatchMatcher.run(patch, targetPyramid.getImage(1), scale * prediction.x(),
                                                    scale * prediction.y(), kMinWindowVariance);
  if (!(coarse.score > minScore)) {
    return {};
  }
  // The coarse result is scaled back to level 0 and becomes the start of the fine search.
  const double inverseScale = targetPyramid.getInverseScale(1);
  // The patch buffer is rewarped from level 0 with the same warp, now centred on the level-0
  // source pixel.
  if (!Patch8x8Matcher::warpPatch(patch, source.mImagePyramid->getImage(0), FullWarp(warp, sourcePixel))) {
    return {};
  }
  const PatchMatchResult fine = mPatchMatcher.run(patch, targetPyramid.getImage(0), inverseScale * coarse.x,
                                                  inverseScale * coarse.y, kMinWindowVariance);
  // A match needs both the coarse and the fine score above minScore.
  if (!(fine.score > minScore)) {
    return {};
  }
  return Matched(target, source, sourcePixel, Eigen::Vector2d(fine.x, fine.y), fine.score);
}

RawCornerBestMatch MapPointMatcher::searchEpipolarSegment(const Keyframe& target, const Keyframe& source,
                                                          const Eigen::Vector2d& sourcePixel,
                                                          const DepthRange& depths) const {
  if (!HasLevels(target, 1) || !HasLevels(source, 1)) {
    return {};
  }
  Eigen::Vector2i ends[2];
  const double endDepths[2] = {depths.nearDepth, depths.farDepth};
  // Projects the ray at the near and far depths; if either end fails to project, the whole search
  // fails.
  for (int i = 0; i < 2; ++i) {
    Eigen::Vector2d pixel;
    if (!ProjectIntoKeyframe(*mCamera, target, PointOnRay(*mCamera, source, sourcePixel, endDepths[i]), pixel) ||
        !RoundToPixel(pixel.x(), ends[i].x()) || !RoundToPixel(pixel.y(), ends[i].y())) {
      return {};
    }
  }
  const KYRVision::ImageGray& targetImage = target.mImagePyramid->getImage(0);
  const std::vector<Eigen::Vector2i> line = KYRVision::GetLinePixels(targetImage, ends[0], ends[1], false);
  if (line.empty()) {
    return {};
  }
  // The warp computed at the midpoint depth serves every pixel along the segment.
  const Eigen::Vector3d middle = PointOnRay(*mCamera, source, sourcePixel, 0.5 * (depths.nearDepth + depths.farDepth));
  const PatchWarp warp = computePatchWarp(middle, target, source);
  Patch8x8 patch;
  if (!warp.valid() ||
      !Patch8x8Matcher::warpPatch(patch, source.mImagePyramid->getImage(0), FullWarp(warp, sourcePixel))) {
    return {};
  }
  // Patch mean and variance are computed once and shared by every block correlation below.
  const double patchMean = Patch8x8Matcher::sum(patch) / 64.0;
  const double patchVariance = Patch8x8Matcher::sumOfSquares(patch) / 64.0 - patchMean * patchMean;

  // The segment widened by one pixel each way, since its rounding may miss the corner by one.
  std::vector<Eigen::Vector2i> band;
  band.reserve(5 * line.size());
  for (const Eigen::Vector2i& pixel : line) {
    band.push_back(pixel);
    band.emplace_back(pixel.x() - 1, pixel.y());
    band.emplace_back(pixel.x() + 1, pixel.y());
    band.emplace_back(pixel.x(), pixel.y() - 1);
    band.emplace_back(pixel.x(), pixel.y() + 1);
  }
  const auto byXThenY = [](const Eigen::Vector2i& a, const Eigen::Vector2i& b) {
    return a.x() != b.x() ? a.x() < b.x() : a.y() < b.y();
  };
  // std::unique only removes adjacent duplicates; sorting first puts together the pixels that
  // neighbouring segment pixels both added.
  std::sort(band.begin(), band.end(), byXThenY);
  band.erase(std::unique(band.begin(), band.end()), band.end());

  RawCornerBestMatch best;
  for (const Eigen::Vector2i& pixel : band) {
    // Keeps the 8 x 8 block from x - 4 to x + 3 inside the image, so x runs from 4 to width - 5.
    if (pixel.x() <= 3 || pixel.x() >= targetImage.width() - 4 || pixel.y() <= 3 ||
        pixel.y() >= targetImage.height() - 4) {
      continue;
    }
    const double score = BlockCorrelation(targetImage, pixel.x() - 4, pixel.y() - 4, patch, patchMean, patchVariance);
    // On a tie the earlier pixel in x-then-y order is kept.
    if (score > best.score) {
      best = {static_cast<double>(pixel.x()), static_cast<double>(pixel.y()), score};
    }
  }
  return best;
}

MapPointMatch MapPointMatcher::searchRawCorner(const Keyframe& target, const Keyframe& source,
                                               const Eigen::Vector2d& sourcePixel, const DepthRange& depths,
                                               double minScore) {
  KYR_PROFILE_SCOPE("searchRawCorner");
  const RawCornerBestMatch best = searchEpipolarSegment(target, source, sourcePixel, depths);
  if (!(best.score > minScore)) {
    return {};
  }
  return Matched(target, source, sourcePixel, Eigen::Vector2d(best.x, best.y), best.score);
}

std::vector<MapPointMatch> MapPointMatcher::searchRawCorners(const Keyframe& target,
                                                             const std::vector<Eigen::Vector2d>& sourcePixels,
                                                             const std::vector<bool>& mask, const Keyframe& source,
                                                             double minScore) {
  // One result per source pixel, aligned by index; skipped pixels keep a default match with score
  // 0.
  std::vector<MapPointMatch> matches(sourcePixels.size());
  for (std::size_t i = 0; i < sourcePixels.size(); ++i) {
    // An empty mask searches every pixel; a mask shorter than sourcePixels leaves the remaining
    // pixels unsearched.
    if (mask.empty() || (i < mask.size() && mask[i])) {
      matches[i] = searchRawCorner(target, source, sourcePixels[i], kRawCornerDepths, minScore);
    }
  }
  return matches;
}

RawCornerBestMatch MapPointMatcher::searchRawCornerBest(const Keyframe& target, const Keyframe& source,
                                                        const Eigen::Vector2d& sourcePixel, const DepthRange& depths) {
  // Returns the best match without the minScore filter that searchRawCorner applies.
  return searchEpipolarSegment(target, source, sourcePixel, depths);
}

}  // namespace SLAM
}  // namespace KYRSDK
