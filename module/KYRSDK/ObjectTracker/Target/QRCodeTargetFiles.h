#pragma once

#include <string>

#include "KYRSDK/ObjectTracker/Target/QRCodeTargetDetectableData.h"

namespace KYRSDK {

// Reads the QR-code target dataPath/"TRACK_" + name (header and symbol image)
// and builds its symbol model. The target takes the requested name; the
// header's "Target Name" goes to mStoredName. The symbol image must measure
// exactly 25 x "Pixel per Block" on each side with a positive block size, and
// "Target Width (m)" must be positive. On failure the result is false and the
// target is left as it was.
bool loadQRCodeTarget(const std::string& dataPath, const std::string& name, QRCodeTargetDetectableData& target);

// Writes the header and the symbol image into outputFolder/"TRACK_" + the
// target's name, creating the folder. False when the name is not a valid
// target name, the target has no symbol image, or a file cannot be written.
bool saveQRCodeTarget(const std::string& outputFolder, const QRCodeTargetDetectableData& target);

}  // namespace KYRSDK
