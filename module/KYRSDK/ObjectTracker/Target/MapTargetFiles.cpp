#include "KYRSDK/ObjectTracker/Target/MapTargetFiles.h"

namespace KYRSDK {

// Waiting for the SLAM map: the map's serialisation belongs to it, so until
// it exists no map target can be read or written and both report failure.
// A map target folder is still recognised by its files, and loading one fails
// cleanly through this false.

bool readMapTarget(const std::string& dataPath, const std::string& name, MapTargetDetectableData& target) {
  return false;
}

bool writeMapTarget(const std::string& outputFolder, const MapTargetDetectableData& target) { return false; }

}  // namespace KYRSDK
