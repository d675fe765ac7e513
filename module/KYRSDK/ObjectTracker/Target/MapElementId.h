#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>

namespace KYRSDK {

// Identifier of a model point, keyframe, map point or observation: a counter
// and a tag. {INT64_MAX, 255} means none. Ids are equal when their counters
// are: maps read from files keep the tags stored there, yet are looked up by
// the tag-0 ids the system builds at run time.
struct MapElementId {
  std::int64_t mId = std::numeric_limits<std::int64_t>::max();
  std::uint8_t mTag = 255;

  friend bool operator==(const MapElementId& a, const MapElementId& b) { return a.mId == b.mId; }
  friend bool operator!=(const MapElementId& a, const MapElementId& b) { return !(a == b); }
};

// The counter alone, so that equal ids hash alike.
struct MapElementIdHash {
  std::size_t operator()(const MapElementId& id) const { return std::hash<std::int64_t>()(id.mId); }
};

}  // namespace KYRSDK
