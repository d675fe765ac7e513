#pragma once

#include <Eigen/Core>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "KYRSDK/ObjectTracker/Target/MapElementId.h"
#include "KYRVision/Feature/BinaryDescriptor.h"
#include "KYRVision/Geometry/SE3.h"

namespace KYRVision {
class ImagePyramid;
}

namespace KYRSDK {
namespace SLAM {

template <typename Value>
using MapElementTable = std::unordered_map<MapElementId, Value, MapElementIdHash>;
using MapElementIdSet = std::unordered_set<MapElementId, MapElementIdHash>;

// A corner of a keyframe's frame.
struct Keypoint {
  Eigen::Vector2d mPos = Eigen::Vector2d::Zero();  // level-0 pixels
  double mScore = 0.0;
  bool mIsObservation = false;  // it has become the observation of a map point
  std::vector<KYRVision::BinaryDescriptor> mDescriptors;
};

// A camera pose with the frame it was taken from.
struct Keyframe {
  MapElementId mID;
  KYRVision::SE3 mPoseWorldToCamera;
  KYRVision::SE3 mPoseCameraToWorld;  // always mPoseWorldToCamera.inverse()
  // Shared with the camera node's output and every copy of the keyframe; never changed.
  std::shared_ptr<const KYRVision::ImagePyramid> mImagePyramid;
  std::vector<Keypoint> mKeypoints;
};

// A 3-D point in world coordinates.
struct MapPoint {
  MapElementId mID;
  Eigen::Vector3d mPos = Eigen::Vector3d::Zero();
  bool mConstant = false;  // a point of a known target: bundle adjustment keeps it
  bool mTrackable = false;
  MapElementId mReferenceKfId;  // the keyframe the point was created in
  MapElementId mReferenceObs;   // its observation in that keyframe
};

// A map point seen at a pixel of a keyframe.
struct MapPointObservation {
  MapElementId mID;
  MapElementId mMapPointID;
  MapElementId mKeyframeID;
  Eigen::Vector2d mPosInImage = Eigen::Vector2d::Zero();  // level-0 pixels
  Eigen::Vector2d mPosInCam = Eigen::Vector2d::Zero();    // undistorted, normalised image plane
  bool mConstant = false;
  std::vector<KYRVision::BinaryDescriptor> mDescriptors;
};

// One SLAM map: keyframes, map points and observations by id, with three
// index tables linking them. The map grows only. It has no lock of its own:
// whoever shares it guards it (the SLAM frame state's map mutex). The version
// is atomic so it can be read without that lock.
//
// The operations keep the index tables consistent with what they insert, but
// never check that a referenced keyframe or map point exists, so the index
// tables may name ids missing from the element tables; readers skip those.
class Map {
 public:
  using KeyframeTable = MapElementTable<Keyframe>;
  using MapPointTable = MapElementTable<MapPoint>;
  using ObservationTable = MapElementTable<MapPointObservation>;
  // Map point id -> (keyframe id -> the observation through which it sees the point).
  using MapPointKeyframeObservationTable = MapElementTable<MapElementTable<MapElementId>>;
  // Keyframe id -> ids of its observations, or of the map points they see.
  using KeyframeIdSets = MapElementTable<MapElementIdSet>;

  Map() = default;
  // A full copy; keyframes share their pyramids with the source.
  Map(const Map& other);
  // Merge-assigns: copies the active flag, the name, the index tables, the id
  // generators and the version, and adds the keyframes, map points and
  // observations this map lacks; those it has keep their fields, except that
  // a source keyframe with keypoints hands them on. Into an empty map the
  // result is a copy of other.
  Map& operator=(const Map& other);

  // Each kind of element has its own sequence: last issued counter + 1, with
  // the generator's tag. A map never issues the counter 0.
  MapElementId nextMapPointId();
  MapElementId nextKeyframeId();
  MapElementId nextObservationId();

  // A new, not yet trackable point without references.
  MapElementId addMapPoint(const Eigen::Vector3d& position, bool constant);
  // Stores the point under its own id, inserting or overwriting it.
  void updateMapPoint(const MapPoint& point);
  // A new keyframe without keypoints; its camera-to-world pose is the inverse.
  MapElementId addKeyframe(const KYRVision::SE3& worldToCamera, std::shared_ptr<const KYRVision::ImagePyramid> pyramid);
  // A new observation (keyframe id first, map point id second), recorded with insertObservation.
  MapElementId addObservation(const MapElementId& keyframeId, const MapElementId& mapPointId,
                              const Eigen::Vector2d& posInImage, const Eigen::Vector2d& posInCam);
  // Stores the observation unless its id is present (the stored one is kept),
  // then records it in the index tables either way. A keyframe's first
  // observation of a map point stays the one listed for that pair.
  void insertObservation(const MapPointObservation& observation);

  // At least 2 keyframes and more than 100 map points.
  bool isReady() const;

  bool mIsActive = true;
  std::string mName;
  KeyframeTable mKeyframes;
  MapPointTable mMapPoints;
  ObservationTable mObservations;
  MapPointKeyframeObservationTable mMapPointKeyframeObservations;
  KeyframeIdSets mKeyframeObservations;
  KeyframeIdSets mKeyframeMapPoints;
  // The last ids issued.
  MapElementId mMapPointIdGenerator{0, 0};
  MapElementId mKeyframeIdGenerator{0, 0};
  MapElementId mObservationIdGenerator{0, 0};
  std::atomic<std::uint64_t> mVersion{0};
};

}  // namespace SLAM
}  // namespace KYRSDK
