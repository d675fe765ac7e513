/*
 * Attaches existing map points to a new keyframe and records, in a mask at pyramid level 1 (level
 * 0 for a one-level pyramid), which pixels those observations cover. addObservation gathers map
 * points seen by nearby keyframes and drops those the tracker already holds as inliers. It matches
 * the rest into the keyframe. Then, under the map mutex, it adds an observation with a freshly
 * computed descriptor for each tracked inlier and each match. markObservations rewrites the mask
 * from the observations just added, and collectCandidates reads that mask, so it must run
 * afterwards for the same keyframe.
 */
#include <algorithm>

#include "KYRSDK/SLAM/Common/MapHelper.h"
#include "KYRSDK/SLAM/Mapper/KeyframeCreator.h"
#include "KYRSDK/SLAM/Mapper/PixelRounding.h"
#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Feature/RotatedBriefPattern.h"
#include "KYRVision/Image/ImagePyramid.h"

namespace KYRSDK {
namespace SLAM {

std::vector<MapElementId> KeyframeCreator::addObservation(Map& map, const Keyframe& keyframe,
                                                          const MapTrackResult& track) {
  KYR_PROFILE_SCOPE("addObservation");
  std::vector<MapElementId> added;
  // With no map points or no image there is nothing to match, and the mask keeps whatever the
  // previous keyframe left in it.
  if (map.mMapPoints.empty() || !keyframe.mImagePyramid || keyframe.mImagePyramid->getNumLevels() == 0) {
    return added;
  }
  std::vector<MapElementId> neighbours =
      MapHelper::findNeighborKeyframes(map, keyframe.mPoseWorldToCamera, kNeighbourAngleDegrees, kNeighbourDistance);
  // Only the first kMaxNeighbourKeyframes neighbours, in the order findNeighborKeyframes returns
  // them, are searched.
  if (neighbours.size() > kMaxNeighbourKeyframes) {
    neighbours.resize(kMaxNeighbourKeyframes);
  }
  MapElementIdSet candidates = MapHelper::findNeighborMapPoints(map, neighbours, kMaxNeighbourKeyframes);
  for (const TrackedMapPoint& tracked : track.mPoints) {
    if (tracked.mInlier) {
      // Inliers are added below from the tracker's own measurements; removing them here keeps them
      // from being matched and observed a second time.
      candidates.erase(tracked.mMapPoint.mID);
    }
  }

  std::vector<MapPointMatch> matches;
  {
    KYR_PROFILE_SCOPE("FindMatches");
    // Matching runs before the map mutex is taken, so the lock only covers the writes below.
    matches = mMatcher.matchAll(map, candidates, keyframe);
  }

  KYR_PROFILE_SCOPE("AddNewObservation");
  std::lock_guard<std::mutex> lock(*mMapMutex);
  const auto addWithDescriptor = [&](const MapElementId& pointId, const Eigen::Vector2d& pixel,
                                     const Eigen::Vector2d& normalised) {
    std::int32_t x = 0, y = 0;
    std::vector<KYRVision::BinaryDescriptor> descriptors;
    // A point whose pixel cannot be rounded, or whose descriptor cannot be computed there, gets no
    // observation at all rather than one without descriptors.
    if (!RoundToPixel(pixel.x(), x) || !RoundToPixel(pixel.y(), y) ||
        !appendDescriptor(keyframe, *mDescriptorPattern, x, y, descriptors)) {
      return;
    }
    const MapElementId id = map.addObservation(keyframe.mID, pointId, pixel, normalised);
    map.mObservations.at(id).mDescriptors = std::move(descriptors);
    added.push_back(id);
  };
  // The tracker measured its inliers already: its positions are reused.
  for (const TrackedMapPoint& tracked : track.mPoints) {
    if (tracked.mInlier) {
      addWithDescriptor(tracked.mMapPoint.mID, tracked.mPosition, tracked.mPosInCam);
    }
  }
  for (const MapPointMatch& match : matches) {
    // A match has only a pixel, so its normalised coordinates come from unprojecting that pixel.
    addWithDescriptor(match.mMapPointId, match.mTargetPixel, mCamera->unproject(match.mTargetPixel));
  }
  // The mask is rebuilt while the map mutex is still held, from the observations this call added.
  markObservations(map, keyframe, added);
  return added;
}

void KeyframeCreator::markObservations(const Map& map, const Keyframe& keyframe,
                                       const std::vector<MapElementId>& observations) {
  const KYRVision::ImagePyramid& pyramid = *keyframe.mImagePyramid;
  if (mObservationMask.empty()) {
    // The mask is sized once, from the first keyframe's level 1, and reused afterwards. std::min
    // picks level 0 when the pyramid has a single level.
    const KYRVision::ImageGray& level1 = pyramid.getImage(std::min(1, pyramid.getNumLevels() - 1));
    mObservationMask.create(level1.width(), level1.height());
  } else {
    for (int y = 0; y < mObservationMask.height(); ++y) {
      std::fill_n(mObservationMask.row(y), mObservationMask.width(), KYRVision::PixelGray{{0}});
    }
  }
  // Observations are stored at level 0, and the factor scales them to mask resolution. For
  // example, a factor of 0.5 maps (101, 40) to (50.5, 20) before rounding.
  const double factor = pyramid.getDownSamplingFactor();
  for (const MapElementId& id : observations) {
    const auto observation = map.mObservations.find(id);
    std::int32_t u = 0, v = 0;
    // Pixels on the mask border are skipped so the 3 x 3 block written below stays inside the
    // mask.
    if (observation == map.mObservations.end() || !RoundToPixel(factor * observation->second.mPosInImage.x(), u) ||
        !RoundToPixel(factor * observation->second.mPosInImage.y(), v) || u <= 0 || u >= mObservationMask.width() - 1 ||
        v <= 0 || v >= mObservationMask.height() - 1) {
      continue;
    }
    // collectCandidates treats every 255 pixel as already covered by an observation.
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        mObservationMask.at(u + dx, v + dy) = KYRVision::PixelGray{{255}};
      }
    }
  }
}

}  // namespace SLAM
}  // namespace KYRSDK
