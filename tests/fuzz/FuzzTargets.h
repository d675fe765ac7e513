#pragma once

#include <string>
#include <vector>

// Valid target folders written by the project's own writers, and the files in
// them that the target fuzz entries replace. The process aborts when a folder
// does not load back, so no fuzz run goes on from a broken start.
namespace KYRFuzz {

inline constexpr const char* kTargetName = "Fuzz";

// Writes dataPath/TRACK_Fuzz and gives its files: header, keypoints, image record, camera.
std::vector<std::string> WriteValidImageTarget(const std::string& dataPath);
// Writes dataPath/TRACK_Fuzz and gives its files: header, symbol PNG.
std::vector<std::string> WriteValidQRCodeTarget(const std::string& dataPath);
// Writes dataPath/TRACK_Fuzz, a map target without a map, and gives its configuration file.
std::string WriteValidMapTarget(const std::string& dataPath);

}  // namespace KYRFuzz
