#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "KYRSDK/ObjectTracker/Target/Target.h"

namespace KYRSDK {
namespace SLAM {
class Map;
}

// A sparse 3-D map built by SLAM, loaded from its map-target files.
class MapTargetDetectableData : public Target {
 public:
  std::int32_t getType() const override { return static_cast<std::int32_t>(HALVORN::TargetType::Map); }

  // The map target's name: it names the folder the target is written to, and a
  // loaded target takes the name it was requested under.
  std::string mTargetName = "KYRMAP_Default";
  // The name stored in the configuration file the target was read from.
  std::string mStoredName;
  // Created by the map-target reader; empty until a map is read or assigned.
  std::shared_ptr<SLAM::Map> mMap;
  // Half-extent of the target's summary box.
  double mAxisSize = 0.1;
  // Minimum x, maximum x, minimum y, maximum y, minimum z, maximum z of all map points.
  std::array<double, 6> mBounds{};
  std::atomic<std::uint64_t> mVersion{0};
};

}  // namespace KYRSDK
