#pragma once

#include <Eigen/Core>

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "KYRSDK/ObjectTracker/Target/MapElementId.h"

namespace KYRSDK {
namespace SLAM {

// A 3-D point of a map, in world coordinates.
struct MapPoint {
  MapElementId mID;
  Eigen::Vector3d mPos = Eigen::Vector3d::Zero();
};

// One SLAM map. It has no lock of its own: whoever shares it guards it (the
// SLAM frame state's map mutex). The version is atomic so it can be read
// without that lock.
class Map {
 public:
  using MapPointTable = std::unordered_map<MapElementId, MapPoint, MapElementIdHash>;

  Map() = default;
  Map(const Map& other);
  // Merge-assigns: takes the active flag, the name and the version of other
  // and adds the elements this map lacks; elements it has are kept.
  Map& operator=(const Map& other);

  bool mIsActive = true;
  std::string mName;
  MapPointTable mMapPoints;
  std::atomic<std::uint64_t> mVersion{0};
};

}  // namespace SLAM
}  // namespace KYRSDK
