#pragma once

#include <string>

// Fixed names of the files that make up a target folder "TRACK_" + name.
namespace KYRSDK {
namespace TargetFileNames {

inline constexpr const char* kFolderPrefix = "TRACK_";

inline constexpr const char* kImageTargetStem = "TRACK_IMG_TARGET";
inline constexpr const char* kQRCodeTargetStem = "TRACK_QRCODE_TARGET";
inline constexpr const char* kCADTargetStem = "TRACK_CAD_TARGET";
inline constexpr const char* kMapTargetStem = "TRACK_MAP_TARGET";

inline constexpr const char* kConfigSuffix = "_CONFIG";
inline constexpr const char* kKeypointSuffix = "_KPT";
inline constexpr const char* kImageSuffix = "_IMG";
inline constexpr const char* kCameraSuffix = "_CAM";
inline constexpr const char* kDataSuffix = "_DATA";
inline constexpr const char* kCADModelSuffix = "_CAD_MODEL";
inline constexpr const char* kTemplateSuffix = "_TEMPLATE";

inline constexpr const char* kJsonExtension = ".json";
inline constexpr const char* kDataExtension = ".dat";
inline constexpr const char* kCameraExtension = ".cam";
inline constexpr const char* kPngExtension = ".png";
inline constexpr const char* kObjExtension = ".obj";

}  // namespace TargetFileNames

// Target names come from the caller and become folder names: a name that is
// empty or holds a path separator or a NUL byte names no target folder.
bool IsValidTargetName(const std::string& name);

// dataPath joined with "TRACK_" + name (a separator is added unless dataPath
// ends with one); empty when dataPath is empty or the name is not valid.
std::string TargetFolderPath(const std::string& dataPath, const std::string& name);

// folder joined with stem + suffix + extension, e.g. ".../TRACK_IMG_TARGET_KPT.dat".
std::string TargetFilePath(const std::string& folder, const char* stem, const char* suffix, const char* extension);

}  // namespace KYRSDK
