#pragma once

#include <string>

#include "HALVORN/Export.h"
#include "HALVORN/Types.h"

namespace HALVORN {
namespace TOOLS {

// Reads and validates a JSON calibration file ("Resolution", "FocalLength",
// "PrincipalPoint", "Distortion" at any nesting level). The record is changed
// only on success.
HALVORN_API bool readCalibrationFile(const std::string& path, CameraCalibration& calibration);

// Makes the image files (JPEG, PNG, BMP, PGM) of a folder, in path order, the
// source of process(). Call after initialize().
HALVORN_API bool activateImageSourceFileSequence(const std::string& folder, bool loop);
// Makes a USB camera the source of process(), in the calibration's format.
HALVORN_API bool activateImageSourceUSBCamera(int deviceIndex);
// Automatic exposure, focus and gain for the next USB camera activated.
HALVORN_API bool useAutomaticUSBCameraSetting(bool automatic);

namespace RECORDER {

// Records the processed frames with their calibration into a new folder under `folder`.
HALVORN_API bool startRecording(const std::string& folder, bool saveGrayImage);
HALVORN_API bool stopRecording();
HALVORN_API bool isRecording();

}  // namespace RECORDER
}  // namespace TOOLS
}  // namespace HALVORN
