#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "FrameworkSettings.h"
#include "HALVORN/Types.h"

namespace KYRSDK {
class FrameworkConfig;
}

namespace HALVORN {

inline constexpr std::pair<int, int> kSupportedResolutions[] = {{640, 360}, {1280, 720}, {640, 480}, {1280, 960}};
inline constexpr std::size_t kMaxTargetCount = 100;
inline constexpr std::size_t kMaxMapTargetNameLength = 26;

// Checks resolution, principal point and focal lengths; logs 12201/12202/12203.
bool validateCameraCalibration(const CameraCalibration& calibration);
// 1 to 26 characters of a-z, A-Z, 0-9 and '_'.
bool isValidMapTargetName(const std::string& name);
// Checks the requested targets against the system's rules, logging the first
// refusal, and writes the switches the tracking core is built from.
bool validateTargets(const FrameworkSettings& settings, KYRSDK::FrameworkConfig& config);

}  // namespace HALVORN
