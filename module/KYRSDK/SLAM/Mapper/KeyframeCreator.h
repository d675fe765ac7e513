#pragma once

#include <Eigen/Core>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "KYRSDK/SLAM/Common/Map.h"
#include "KYRSDK/SLAM/Common/Triangulation.h"
#include "KYRSDK/SLAM/Framework/SLAMFrameState.h"
#include "KYRSDK/SLAM/Mapper/MapPointMatcher.h"
#include "KYRVision/Feature/FastCornerDetector.h"
#include "KYRVision/Geometry/SE3.h"
#include "KYRVision/Image/Image.h"

namespace KYRVision {
class Camera;
class ImagePyramid;
class RotatedBriefPattern;
}  // namespace KYRVision

namespace KYRSDK {
namespace SLAM {

// A 3-D point of a known target, in world coordinates, with its descriptors.
struct KnownPoint {
  Eigen::Vector3d mPosition = Eigen::Vector3d::Zero();
  std::vector<KYRVision::BinaryDescriptor> mDescriptors;
};

// One corner of a new keyframe searched in its neighbours.
struct NewPointCandidate {
  Eigen::Vector2d mPosition = Eigen::Vector2d::Zero();  // level-0 pixels
  std::uint8_t mTries = 0;
  std::uint8_t mMatches = 0;
  std::vector<KYRVision::BinaryDescriptor> mDescriptors;  // the keypoint's
};

// Turns frames into keyframes of a map and grows the map around them: adds
// the keyframe at the tracked pose with its FAST corners, records where the
// tracked and nearby map points are seen in it, and triangulates new map
// points from its unused corners against neighbouring keyframes.
//
// The mapper node owns one creator and runs it on its own thread; the SLAM
// node makes a temporary one for a map's first keyframe. The creator changes
// a map only under the map mutex (except in createAndAddFromKnownPoints, whose
// map nobody else sees yet) and reads it without, as only the mapper changes
// a registered map. The busy flag may be read from any thread.
class KeyframeCreator {
 public:
  static constexpr std::uint64_t kMaxCorners = 2000;
  static constexpr std::uint8_t kMinCornerDistance = 5;
  static constexpr int kGridColumns = 3;
  static constexpr int kGridRows = 2;
  static constexpr std::uint8_t kMaxNeighbourKeyframes = 3;  // also the cap of candidate map points
  static constexpr double kNeighbourAngleDegrees = 90.0;
  static constexpr double kNeighbourDistance = 0.5;  // map units
  static constexpr std::uint64_t kMaxNewPointCandidates = 200;
  static constexpr std::uint8_t kMinNewPointNeighbours = 2;

  // Neither pointer is owned; both must outlive the creator.
  KeyframeCreator(const KYRVision::Camera* camera, std::mutex* mapMutex);
  ~KeyframeCreator();
  KeyframeCreator(const KeyframeCreator&) = delete;
  KeyframeCreator& operator=(const KeyframeCreator&) = delete;

  // Adds the frame as a keyframe at the tracked pose, sharing its pyramid,
  // with the frame's corners as keypoints; then the observations and the new
  // map points around it. True, except for a frame without a pyramid, which
  // adds nothing. Busy while it runs.
  bool createFromFrame(Map& map, const SLAMFrameInput& input, const MapTrackResult& track);

  // The first keyframe of a map made from a known target: the keyframe at
  // `worldToCamera` with the frame's corners, and a constant map point with
  // one observation and one keypoint for every known point in front of the
  // camera whose pixel rounds into level 0. Takes no lock. The id of the new
  // keyframe; none for a frame without a pyramid.
  MapElementId createAndAddFromKnownPoints(Map& map, const SLAMFrameInput& input, const KYRVision::SE3& worldToCamera,
                                           const std::vector<KnownPoint>& points);

  // FAST corners with descriptors on level 0 of the pyramid (2 levels).
  // The detector is made for the size of the first pyramid; a pyramid of
  // another size gives no corners. Valid until the next call.
  const std::vector<KYRVision::FastCorner>& detectCorners(const KYRVision::ImagePyramid& pyramid);

  // Observations in the keyframe of the tracker's inlier points (at their
  // measured pixels and normalised positions) and of up to 3 other map points
  // of the nearest keyframes found by patch search, each with a descriptor
  // at its pixel. Remakes the observation mask. The ids of the observations
  // added; none, leaving the mask, for a map without map points.
  std::vector<MapElementId> addObservation(Map& map, const Keyframe& keyframe, const MapTrackResult& track);

  // New map points from the keyframe's unobserved corners (at most 200),
  // each found in the first of its two nearest neighbours where it matches,
  // triangulated, refined and kept when it reprojects within 2 pixels on
  // average and, when the other neighbour exists, is found there where it
  // projects; each gets an observation in the keyframe and in the neighbour
  // it was matched in. The ids of the map points added; none when fewer than
  // 2 neighbour keyframes (the keyframe included) are near or no observation
  // mask exists yet.
  std::vector<MapElementId> addNewMapPointsFast(Map& map, const Keyframe& keyframe);

  // The multi-view variant: needs 3 neighbours, searches the first other
  // one, and keeps points whose reprojection error summed over the views is
  // at most 2 pixels per view. No descriptors are stored.
  std::vector<MapElementId> addNewMapPoints(Map& map, const Keyframe& keyframe);

  // Appends the descriptor at level-0 pixel (x, y) of the keyframe, from the
  // pattern's rotation table when it has one. False, leaving the list, within
  // 18 pixels of the border or without a pyramid.
  static bool appendDescriptor(const Keyframe& keyframe, const KYRVision::RotatedBriefPattern& pattern, int x, int y,
                               std::vector<KYRVision::BinaryDescriptor>& descriptors);

  // Debug picture: level 0 with a cyan cross per keypoint and a red cross per
  // observation.
  KYRVision::ImageRGB drawKeyframe(const Map& map, const Keyframe& keyframe) const;

  // Two-view triangulation behind the baseline and ray-angle gates, refined
  // by refinePointMultiView when `refine` is set. Poses are world-to-camera,
  // observations normalised image points. False when the camera centres are
  // closer than sqrt(minBaselineSq), the viewing rays are closer than
  // minAngleDeg, the point is not in front of both cameras, or the
  // refinement fails; `point` is then meaningless.
  static bool checkTriangulation(const TriangulationParameters& parameters, const KYRVision::SE3& pose1,
                                 const Eigen::Vector2d& observation1, const KYRVision::SE3& pose2,
                                 const Eigen::Vector2d& observation2, Eigen::Vector3d& point, bool refine);

  bool isBusy() const { return mBusy.load(); }
  // Level-1 sized; 255 around the observations of the last addObservation.
  const KYRVision::ImageGray& observationMask() const { return mObservationMask; }
  const TriangulationParameters& triangulationParameters() const { return mTriangulationParameters; }

 private:
  // Keypoints of the keyframe from corners, in corner order.
  static void appendKeypoints(Keyframe& keyframe, const std::vector<KYRVision::FastCorner>& corners);
  std::vector<NewPointCandidate> collectCandidates(const Keyframe& keyframe) const;
  // A look-alike matched along the epipolar line triangulates to a wrong depth
  // that both of its views agree with; another neighbour of the keyframe sees
  // through it. True when some other neighbour finds the point within 2 pixels
  // of where it projects, or when the neighbourhood has no other keyframe.
  bool isSeenInAThirdView(const Map& map, const Keyframe& keyframe, const std::vector<MapElementId>& neighbours,
                          const MapPointMatch& match, const Eigen::Vector3d& position);
  void markObservations(const Map& map, const Keyframe& keyframe, const std::vector<MapElementId>& observations);

  KYRVision::ImageGray mObservationMask;
  std::unique_ptr<KYRVision::FastCornerDetector> mDetector;
  MapPointMatcher mMatcher;
  TriangulationParameters mTriangulationParameters;
  const KYRVision::Camera* mCamera;  // not owned
  std::mutex* mMapMutex;             // not owned
  // Observation descriptors use the exact orientation, not the table.
  std::unique_ptr<const KYRVision::RotatedBriefPattern> mDescriptorPattern;
  std::atomic<bool> mBusy{false};
};

}  // namespace SLAM
}  // namespace KYRSDK
