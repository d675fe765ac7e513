/*
 * Reads and writes camera calibration files. load fills a copy of the schema through its property
 * registry. It keeps the result only when every array is long enough, so a failed load leaves the
 * schema as it was. loadCameraCalibration passes the checked values to the camera's setters.
 * writeCalibrationFile builds the JSON text by hand, writing each double as its shortest text that
 * reads back exactly. It returns false for a non-finite value or a failed write.
 */
#include "KYRSDK/Config/CalibrationFile.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace KYRSDK {
namespace {

// Shortest text that parses back to exactly `value`.
std::string RoundTripText(double value) {
  char text[32];
  // to_chars with no format or precision gives that shortest round-trip form; 32 characters hold
  // any double.
  const auto result = std::to_chars(text, text + sizeof(text), value);
  return std::string(text, result.ptr);
}

// For {1.5, 2} this returns "[ 1.5, 2 ]".
std::string NumberList(std::initializer_list<double> values) {
  std::string text = "[ ";
  bool first = true;
  for (double value : values) {
    if (!first) text += ", ";
    text += RoundTripText(value);
    first = false;
  }
  return text + " ]";
}

}  // namespace

bool CalibrationFileSchema::load(const std::string& path) {
  // Work on a copy so *this changes only after both the read and the length checks pass.
  CalibrationFileSchema loaded(*this);
  if (!loaded.mRegistry.loadFromFile(path)) return false;
  if (loaded.mResolution.mValue.size() < 2 || loaded.mFocalLength.mValue.size() < 2 ||
      loaded.mPrincipalPoint.mValue.size() < 2 || loaded.mDistortion.mValue.size() < 5)
    return false;
  *this = loaded;
  return true;
}

// load has checked the lengths, so indexing up to k[4] stays in range.
bool loadCameraCalibration(const std::string& path, KYRVision::Camera& camera) {
  CalibrationFileSchema schema;
  if (!schema.load(path)) return false;
  const auto& size = schema.mResolution.mValue;
  const auto& focal = schema.mFocalLength.mValue;
  const auto& centre = schema.mPrincipalPoint.mValue;
  const auto& k = schema.mDistortion.mValue;
  camera.setSize(size[0], size[1]);
  camera.setFocalLength(focal[0], focal[1]);
  camera.setPrincipalPoint(centre[0], centre[1]);
  camera.setDistortion(KYRVision::RadTanModel(k[0], k[1], k[2], k[3], k[4]));
  return true;
}

bool writeCalibrationFile(const KYRVision::Camera& camera, const std::string& folder, const std::string& fileName) {
  const KYRVision::RadTanModel& d = camera.distortion();
  const double numbers[] = {camera.fx(), camera.fy(), camera.cx(), camera.cy(), d.mK1, d.mK2, d.mP1, d.mP2, d.mK3};
  for (double number : numbers)
    if (!std::isfinite(number)) return false;  // JSON has no text for these

  const std::string text = "{\n  \"Intrinsic\": {\n    \"Resolution\" : [ " + std::to_string(camera.width()) + ", " +
                           std::to_string(camera.height()) + " ],\n    \"FocalLength\" : " +
                           NumberList({camera.fx(), camera.fy()}) + ",\n    \"PrincipalPoint\" : " +
                           NumberList({camera.cx(), camera.cy()}) + ",\n    \"Distortion\" : " +
                           NumberList({d.mK1, d.mK2, d.mP1, d.mP2, d.mK3}) + "\n  }\n}";

  const std::filesystem::path path = std::filesystem::path(folder) / fileName;
  // trunc replaces any existing file; binary keeps each "\n" as written.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file << text;
  file.close();
  // close flushes the buffer, so checking fail afterwards also catches errors in the final write.
  return !file.fail();
}

}  // namespace KYRSDK
