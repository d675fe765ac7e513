#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <vector>

#include "KYRSDK/ObjectTracker/Tracker/Patch8x8Matcher.h"
#include "KYRSDK/SLAM/Common/Map.h"
#include "KYRSDK/SLAM/Common/PatchWarp.h"
#include "KYRSDK/SLAM/Mapper/MapPointMatch.h"

namespace KYRVision {
class Camera;
}

namespace KYRSDK {
namespace SLAM {

// Depths along a source pixel's ray, in the source camera's frame.
struct DepthRange {
  double nearDepth = 0.0;
  double farDepth = 0.0;
};

// Best band pixel of an epipolar search; score 0 when none scored above 0.
struct RawCornerBestMatch {
  double x = 0.0;
  double y = 0.0;
  double score = 0.0;
};

// Finds, in a target keyframe, what a source keyframe of the same map sees:
// a map point at its predicted pixel, or a raw corner along its viewing ray.
// Patches are 8 x 8 grey windows compared by normalised cross-correlation;
// the reference patch is sampled from the source keyframe through the affine
// warp of the plane through the point that faces the source camera, so it
// looks as the target keyframe should see it.
//
// Keyframes must belong to one map and share the camera. Owned by the
// keyframe creator and used on the mapper's thread only: every search
// rewrites the embedded patch matcher's buffers. Reads the map, changes
// nothing in it. Every failure is a returned empty match.
class MapPointMatcher {
 public:
  static constexpr std::uint8_t kSearchRadius = 5;  // pixels, at every level searched

  // The camera is not owned and must outlive the matcher.
  explicit MapPointMatcher(const KYRVision::Camera* camera);

  // searchMapPoint, threshold 0.7, for each candidate through the first entry
  // of its keyframe -> observation table; one match per point found, in
  // candidate order, carrying the point's id. Candidates without a record, an
  // observation or their keyframe are skipped.
  std::vector<MapPointMatch> matchAll(const Map& map, const MapElementIdSet& candidates, const Keyframe& target);

  // The map point near its projection into the target. Fails when the point
  // is not in front of the target camera, its projection rounds to within 8
  // pixels of the level-0 border, the patch cannot be sampled or the best NCC
  // is not above minScore.
  MapPointMatch searchMapPoint(const Keyframe& target, const Keyframe& source, const Eigen::Vector3d& pointInWorld,
                               const Eigen::Vector2d& sourcePixel, double minScore);

  // A corner of the source assumed at `depth` along its ray (in the source
  // camera): searched at level 1 first, then refined at level 0; both must
  // score above minScore. Fails also when that point is not in front of the
  // target camera.
  MapPointMatch searchRawCornerFast(const Keyframe& target, const Eigen::Vector2d& sourcePixel, const Keyframe& source,
                                    double minScore, double depth);

  // A corner of the source along the target's epipolar segment between the
  // two depths (and one pixel around it). Fails when an end of the segment is
  // not in front of the target camera or not representable in int32 pixels,
  // the segment misses the image, or no pixel scores above minScore.
  MapPointMatch searchRawCorner(const Keyframe& target, const Keyframe& source, const Eigen::Vector2d& sourcePixel,
                                const DepthRange& depths, double minScore);

  // searchRawCorner over depths 0.3 .. 1.5 for every pixel, except that a
  // pixel whose flag is false in a non-empty mask gets the empty match.
  std::vector<MapPointMatch> searchRawCorners(const Keyframe& target, const std::vector<Eigen::Vector2d>& sourcePixels,
                                              const std::vector<bool>& mask, const Keyframe& source, double minScore);

  // The epipolar search without a threshold: the best pixel and its score.
  RawCornerBestMatch searchRawCornerBest(const Keyframe& target, const Keyframe& source,
                                         const Eigen::Vector2d& sourcePixel, const DepthRange& depths);

  // Source-image steps for one pixel step in x and in y of the target image,
  // at the point; invalid (a failed search) when the warp is singular or not
  // finite, or the point is not in front of both cameras.
  PatchWarp computePatchWarp(const Eigen::Vector3d& pointInWorld, const Keyframe& target, const Keyframe& source) const;

 private:
  // Steps 1 to 5 of the epipolar search, shared by the thresholded and the best-only forms.
  RawCornerBestMatch searchEpipolarSegment(const Keyframe& target, const Keyframe& source,
                                           const Eigen::Vector2d& sourcePixel, const DepthRange& depths) const;

  Patch8x8Matcher mPatchMatcher;
  const KYRVision::Camera* mCamera;  // not owned
};

}  // namespace SLAM
}  // namespace KYRSDK
