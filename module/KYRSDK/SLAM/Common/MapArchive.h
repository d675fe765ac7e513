#pragma once

#include <cereal/archives/portable_binary.hpp>

#include "KYRSDK/SLAM/Common/Map.h"

namespace KYRVision {
class PortableBinaryInputFile;
}

// The map inside a map-target data file, after the archive's byte-order byte:
// the name, the keyframes (poses, pyramid level count and factor, level-0
// image record, keypoints), map points, observations, the three index tables,
// the three id generators and the version. No padding, no member names.
namespace KYRSDK {
namespace SLAM {

// Writes every table in its iteration order. False, with part of the map
// written, when a keyframe has no pyramid or an empty level 0; archive errors
// throw cereal::Exception.
bool SaveMap(cereal::PortableBinaryOutputArchive& archive, const Map& map);

// Reads a map written by SaveMap, in either byte order, into `map`, which
// should be new. Keyframe pyramids are rebuilt from level 0 as the camera node
// builds them. Every count is checked against the bytes left before anything
// is allocated. False, never an exception, for a short file, a count beyond
// the file, a matrix of the wrong size, a flag other than 0 or 1, a level
// count of 0, a factor outside (0, 1), a pyramid that cannot be built, or a
// non-finite pose or position; `map` may then hold part of the file.
// Entries whose key was read before are dropped (the keypoints of a repeated
// keyframe key replace the first one's).
bool LoadMap(KYRVision::PortableBinaryInputFile& file, Map& map);

}  // namespace SLAM
}  // namespace KYRSDK
