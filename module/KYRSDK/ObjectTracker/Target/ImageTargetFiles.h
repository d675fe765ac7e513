#pragma once

#include <string>

#include "KYRSDK/ObjectTracker/Target/ImageTargetDetectableData.h"

namespace KYRSDK {

// Reads the four files of the image target dataPath/"TRACK_" + name into the
// target: header, keypoints, image and camera. The target takes the requested
// name; the header's name goes to mStoredName. On any failure (missing or
// malformed file, counts or blocks that do not fit, zero or too many images,
// scores or corners that no float holds, a camera without a finite non-zero
// focal length) the result is false and
// the target is left as it was.
bool loadImageTarget(const std::string& dataPath, const std::string& name, ImageTargetDetectableData& target);

// Writes the four files into outputFolder/"TRACK_" + the target's name,
// creating the folder. False when the name is not a valid target name, the
// target has no image with pixels, or a file cannot be written.
bool saveImageTarget(const std::string& outputFolder, const ImageTargetDetectableData& target);

}  // namespace KYRSDK
