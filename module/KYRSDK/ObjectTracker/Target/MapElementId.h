#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>

namespace KYRSDK {

// Identifier of a model point, keyframe, map point or observation: a counter
// and a tag naming the kind. {INT64_MAX, 255} means none.
struct MapElementId {
  std::int64_t mId = std::numeric_limits<std::int64_t>::max();
  std::uint8_t mTag = 255;

  friend bool operator==(const MapElementId& a, const MapElementId& b) { return a.mId == b.mId && a.mTag == b.mTag; }
  friend bool operator!=(const MapElementId& a, const MapElementId& b) { return !(a == b); }
};

struct MapElementIdHash {
  std::size_t operator()(const MapElementId& id) const {
    return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.mId) ^ id.mTag);
  }
};

}  // namespace KYRSDK
