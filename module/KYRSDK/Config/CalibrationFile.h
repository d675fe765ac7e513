#pragma once

#include <string>

#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Config/PropertyRegistry.h"

namespace KYRSDK {

// The keys of a calibration file. They are matched by key text at any
// nesting level, so files with the keys at top level and files with them
// under "Intrinsic" read the same.
class CalibrationFileSchema {
 public:
  CalibrationFileSchema() = default;
  CalibrationFileSchema(const CalibrationFileSchema& other) : CalibrationFileSchema() {
    mRegistry.copyValuesFrom(other.mRegistry);
  }
  CalibrationFileSchema& operator=(const CalibrationFileSchema& other) {
    mRegistry.copyValuesFrom(other.mRegistry);
    return *this;
  }

  // Loads the file over the current values. Also fails, with nothing changed,
  // when an array present in the file is shorter than its meaning needs (2
  // sizes, 2 focal lengths, 2 principal-point coordinates, 5 coefficients).
  // Keys missing from the file keep their values.
  bool load(const std::string& path);

  KYRVision::PropertyRegistry mRegistry;
  KYRVision::IntArrayProperty mResolution{mRegistry, "Resolution", {0, 0}, "Resolution"};              // width, height
  KYRVision::FloatArrayProperty mFocalLength{mRegistry, "FocalLength", {0, 0}, "Focal Length"};        // fx, fy
  KYRVision::FloatArrayProperty mPrincipalPoint{mRegistry, "PrincipalPoint", {0, 0}, "Principal Point"};  // cx, cy
  KYRVision::FloatArrayProperty mDistortion{mRegistry, "Distortion", {0, 0, 0, 0, 0},
                                            "Lens distortion"};  // k1, k2, p1, p2, k3
};

// Reads a calibration file into an existing camera: size, focal lengths,
// principal point and distortion, with missing keys taken as zeros. False,
// with the camera unchanged, when the schema does not load. The camera's
// setters drop any unprojection table built for the old parameters.
bool loadCameraCalibration(const std::string& path, KYRVision::Camera& camera);

// Writes `folder`/`fileName` (a rooted file name replaces the folder) with
// the four keys inside "Intrinsic", each number written with the digits that
// read back the same double. False when a parameter is not finite or the
// file cannot be fully written.
bool writeCalibrationFile(const KYRVision::Camera& camera, const std::string& folder, const std::string& fileName);

}  // namespace KYRSDK
