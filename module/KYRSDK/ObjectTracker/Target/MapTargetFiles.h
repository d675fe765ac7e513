#pragma once

#include <array>
#include <string>

#include "KYRSDK/ObjectTracker/Target/MapTargetDetectableData.h"

namespace KYRSDK {

// The map-target files in the folder "TRACK_" + name: TRACK_MAP_TARGET_CONFIG.json
// (a JSON object with "mTargetName", "mAxisSize" and "mVersion" {"atomic_data"})
// and TRACK_MAP_TARGET_DATA.dat (the map in a portable binary archive).
// Neither operation throws: every archive, JSON or file-system error is a
// false result.

// Reads the map target dataPath/"TRACK_" + name. The target should be new.
// Once the configuration is read, the target takes the requested name as
// mTargetName, the stored one as mStoredName, and mAxisSize and mVersion;
// the map (named after the requested name) and its bounds follow only when
// the data file reads completely. False when either file is missing or
// malformed; the configuration may be read from the root object or from a
// lone root member "value0".
bool readMapTarget(const std::string& dataPath, const std::string& name, MapTargetDetectableData& target);

// Writes the target under outputFolder/"TRACK_" + its mTargetName, creating
// the folder with its parents. Both files are written under temporary names
// and then renamed over the previous ones, so a failed save leaves the
// previous map target as it was. False when the folder cannot be made, a
// file cannot be written completely, or a keyframe has no pyramid image; a
// target without a map is written as an empty map.
bool writeMapTarget(const std::string& outputFolder, const MapTargetDetectableData& target);

// Minimum x, maximum x, minimum y, maximum y, minimum z, maximum z of the
// target's map points; without points every minimum is the largest double
// and every maximum the lowest.
std::array<double, 6> computeMapBoundingBox(const MapTargetDetectableData& target);

}  // namespace KYRSDK
