/*
 * Reads and writes a map target as a JSON config plus a binary SLAM map file. Reading fills the
 * name, axis size and version from the config first; a failure with the data file then returns
 * false after those fields are set, with mMap unchanged. Writing puts both files under a .partial
 * suffix and moves them over the old ones only when both were written completely; otherwise it
 * deletes the partial files. Each successful read recomputes the bounding box from the map points.
 */
#include "KYRSDK/ObjectTracker/Target/MapTargetFiles.h"

#include <cereal/archives/json.hpp>
#include <cereal/archives/portable_binary.hpp>
#include <cereal/types/atomic.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

#include "KYRSDK/ObjectTracker/Target/TargetFileNames.h"
#include "KYRSDK/ObjectTracker/Target/TargetFileWriter.h"
#include "KYRSDK/ObjectTracker/Target/TargetHeader.h"
#include "KYRSDK/SLAM/Common/Map.h"
#include "KYRSDK/SLAM/Common/MapArchive.h"
#include "KYRVision/Core/Profiling.h"
#include "KYRVision/File/FileSystem.h"
#include "KYRVision/File/PortableBinaryFile.h"

namespace KYRSDK {
namespace {

using namespace TargetFileNames;

// Suffix of the files a save writes before they replace the previous ones.
constexpr const char* kPartialSuffix = ".partial";

struct MapTargetPaths {
  std::string config, data;
};

MapTargetPaths MapTargetPathsOf(const std::string& folder) {
  return {TargetFilePath(folder, kMapTargetStem, kConfigSuffix, kJsonExtension),
          TargetFilePath(folder, kMapTargetStem, kDataSuffix, kDataExtension)};
}

struct MapTargetConfig {
  std::string storedName;
  double axisSize = 0.0;
  std::uint64_t version = 0;
};

// Members by name at the root or, as other target headers hold them, in a lone root member "value0".
bool ReadConfig(const std::string& path, MapTargetConfig& config) {
  std::vector<TargetHeaderMember> root;
  if (!ReadJsonObjectFile(path, root)) return false;
  // A root of exactly one member named value0 is unwrapped. This reads both the flat config that
  // WriteConfig produces and headers nested the way other targets write them.
  const std::vector<TargetHeaderMember>& members =
      root.size() == 1 && root.front().mKey == "value0" ? root.front().mMembers : root;
  const TargetHeaderMember* name = FindHeaderMember(members, "mTargetName");
  const TargetHeaderMember* axisSize = FindHeaderMember(members, "mAxisSize");
  const TargetHeaderMember* version = FindHeaderMember(members, "mVersion");
  // The version sits in an object holding atomic_data, as cereal saves a std::atomic; a missing or
  // wrongly typed member fails the read.
  const TargetHeaderMember* atomicData = version ? FindHeaderMember(version->mMembers, "atomic_data") : nullptr;
  if (!name || !name->mText || !axisSize || !axisSize->mNumber || !atomicData || !atomicData->mUnsigned) return false;
  // The axis size becomes the float box of the target's summary.
  if (!(std::fabs(*axisSize->mNumber) <= FLT_MAX)) return false;
  config.storedName = *name->mText;
  config.axisSize = *axisSize->mNumber;
  config.version = *atomicData->mUnsigned;
  return true;
}

void WriteConfig(std::ostream& stream, const MapTargetDetectableData& target) {
  cereal::JSONOutputArchive archive(stream);
  // cereal's atomic support saves mVersion as an object with an atomic_data member, which
  // ReadConfig looks for.
  archive(cereal::make_nvp("mTargetName", target.mTargetName), cereal::make_nvp("mAxisSize", target.mAxisSize),
          cereal::make_nvp("mVersion", target.mVersion));
}

bool ReadData(const std::string& path, SLAM::Map& map) {
  KYRVision::PortableBinaryInputFile file;
  return file.open(path) && SLAM::LoadMap(file, map);
}

bool WriteData(std::ostream& stream, const SLAM::Map& map) {
  cereal::PortableBinaryOutputArchive archive(stream);
  return SLAM::SaveMap(archive, map);
}

// Moves the written files over the previous ones, the data file first.
bool ReplaceFiles(const MapTargetPaths& written, const MapTargetPaths& target) {
  std::error_code error;
  // The config moves last, so a new config is only ever found next to the new data.
  std::filesystem::rename(written.data, target.data, error);
  if (error) return false;
  std::filesystem::rename(written.config, target.config, error);
  return !error;
}

}  // namespace

bool readMapTarget(const std::string& dataPath, const std::string& name, MapTargetDetectableData& target) {
  KYR_PROFILE_SCOPE("readMapTarget");
  const std::string folder = TargetFolderPath(dataPath, name);
  if (folder.empty()) return false;
  const MapTargetPaths paths = MapTargetPathsOf(folder);
  MapTargetConfig config;
  if (!KYRVision::IsRegularFile(paths.config) || !ReadConfig(paths.config, config)) return false;
  target.mTargetName = name;
  target.mStoredName = config.storedName;
  target.mAxisSize = config.axisSize;
  target.mVersion.store(config.version);

  if (!KYRVision::IsRegularFile(paths.data)) return false;
  // Reads into a fresh map, so the target's earlier map stays in place if the read fails.
  auto map = std::make_shared<SLAM::Map>();
  if (!ReadData(paths.data, *map)) return false;
  // The map takes the requested name, not the stored one.
  map->mName = name;
  target.mMap = std::move(map);
  target.mBounds = computeMapBoundingBox(target);
  return true;
}

bool writeMapTarget(const std::string& outputFolder, const MapTargetDetectableData& target) {
  KYR_PROFILE_SCOPE("writeMapTarget");
  const std::string folder = MakeTargetFolder(outputFolder, target.mTargetName);
  if (folder.empty()) return false;
  const MapTargetPaths paths = MapTargetPathsOf(folder);
  const MapTargetPaths partial = {paths.config + kPartialSuffix, paths.data + kPartialSuffix};

  // A target without a map writes an empty map instead of failing.
  const SLAM::Map empty;
  const SLAM::Map& map = target.mMap ? *target.mMap : empty;
  // The writer callback returns nothing, so SaveMap's result is carried out through dataComplete
  // and checked after the file is written.
  bool dataComplete = false;
  const bool written = WriteTargetFile(partial.config, [&](std::ostream& s) { WriteConfig(s, target); }) &&
                       WriteTargetFile(partial.data, [&](std::ostream& s) { dataComplete = WriteData(s, map); }) &&
                       dataComplete && ReplaceFiles(partial, paths);
  if (!written) {
    // On any failure, both partial paths are removed, whichever step failed.
    KYRVision::RemoveAll(partial.config);
    KYRVision::RemoveAll(partial.data);
  }
  return written;
}

std::array<double, 6> computeMapBoundingBox(const MapTargetDetectableData& target) {
  constexpr double kMax = std::numeric_limits<double>::max();
  // Starts inverted so that the first point sets every bound. With no map or no points the
  // inverted box is returned, for example min x = DBL_MAX above max x = -DBL_MAX.
  std::array<double, 6> bounds = {kMax, -kMax, kMax, -kMax, kMax, -kMax};
  if (!target.mMap) return bounds;
  for (const auto& entry : target.mMap->mMapPoints) {
    const Eigen::Vector3d& p = entry.second.mPos;
    // Axis a fills slot 2a with its minimum and slot 2a+1 with its maximum: x goes to 0 and 1, y
    // to 2 and 3, z to 4 and 5.
    for (int axis = 0; axis < 3; ++axis) {
      bounds[2 * axis] = std::min(bounds[2 * axis], p[axis]);
      bounds[2 * axis + 1] = std::max(bounds[2 * axis + 1], p[axis]);
    }
  }
  return bounds;
}

}  // namespace KYRSDK
