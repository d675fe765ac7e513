#pragma once

#include <string>

#include "KYRSDK/ObjectTracker/Target/MapTargetDetectableData.h"

namespace KYRSDK {

// The map-target files: TRACK_MAP_TARGET_CONFIG.json (header: the stored name,
// the axis size and the map version) and TRACK_MAP_TARGET_DATA.dat (the map)
// in the folder "TRACK_" + name. Neither operation throws: every archive or
// file-system error is a false result.

// Reads the map target dataPath/"TRACK_" + name into the target: header
// fields, the map (named after the requested name) and the bounds of its map
// points. On failure the target is left as it was.
bool readMapTarget(const std::string& dataPath, const std::string& name, MapTargetDetectableData& target);

// Writes the target under outputFolder/"TRACK_" + its mTargetName, creating
// the folder with its parents.
bool writeMapTarget(const std::string& outputFolder, const MapTargetDetectableData& target);

}  // namespace KYRSDK
