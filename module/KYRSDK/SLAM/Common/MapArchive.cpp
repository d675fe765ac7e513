/*
 * Serialises a Map into a portable binary archive and reads it back field by field in one fixed
 * order. SaveMap writes the name, keyframes, map points, observations, the three index tables, the
 * id generators and the version, and MapReader reads them in that sequence, stopping at the first
 * failure. Each list count is bounded by the smallest encoded entry size and, past a small limit,
 * by the bytes left in the file, before anything is allocated. Keyframes keep only pyramid level 0
 * with its level count and factor, and the other levels are rebuilt on load.
 */
#include "KYRSDK/SLAM/Common/MapArchive.h"

#include <cmath>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KYRVision/Core/Profiling.h"
#include "KYRVision/File/PortableBinaryFile.h"
#include "KYRVision/Image/IO/ImageRecord.h"
#include "KYRVision/Image/ImagePyramid.h"

namespace KYRSDK {
namespace SLAM {
namespace {

using KYRVision::LoadMatrixBlock;
using KYRVision::SaveMatrixBlock;

// Smallest encoded size of each entry, for checking counts against the file.
constexpr std::uint64_t kIdBytes = 9;
// Sizes count each matrix block as an 8-byte header before its doubles and each list as an 8-byte
// count; a keypoint is its position block (8 + 16), the score, the flag byte and the descriptor
// count.
constexpr std::uint64_t kDescriptorBytes = 32;
constexpr std::uint64_t kKeypointBytes = (8 + 16) + 8 + 1 + 8;
constexpr std::uint64_t kPoseBytes = (8 + 32) + (8 + 24);
constexpr std::uint64_t kImageRecordBytes = 4 + 4 + 16 + 8;
// Two ids, two poses, the level byte and the double factor, the smallest image record and the
// keypoint count: 18 + 144 + 1 + 8 + 32 + 8 = 211 bytes.
constexpr std::uint64_t kKeyframeBytes = 2 * kIdBytes + 2 * kPoseBytes + 1 + 8 + kImageRecordBytes + 8;
constexpr std::uint64_t kMapPointBytes = 2 * kIdBytes + (8 + 24) + 2 + 2 * kIdBytes;
constexpr std::uint64_t kObservationBytes = 4 * kIdBytes + 2 * (8 + 16) + 1 + 8;
constexpr std::uint64_t kIndexEntryBytes = kIdBytes + 8;
// Lists this small are allocated without asking the file for its size: the
// allocation is bounded and the read that follows fails on a short file.
constexpr std::uint64_t kUncheckedListBytes = 64 << 10;
// A keyframe pyramid rebuilt from a file holds at most this many times the
// pixels of its stored image: enough for any factor up to 0.85 (the camera's
// 0.5 needs 1.33), while 255 levels of factor 0.999 would rebuild a VGA image
// about a hundred times.
constexpr double kMaxPyramidAreaRatio = 4.0;

// Pixels of all levels over those of level 0.
double PyramidAreaRatio(std::uint8_t levels, double factor) {
  // Sums factor^(2·level) over the levels; 4 levels of factor 0.5 give 1 + 0.25 + 0.0625 +
  // 0.015625 ≈ 1.33. The sum stays below 1 / (1 − factor²), so the 4.0 cap admits any level count
  // once factor² ≤ 0.75.
  double ratio = 0.0, area = 1.0;
  for (int level = 0; level < levels; ++level, area *= factor * factor) ratio += area;
  return ratio;
}

// ---- writing ----------------------------------------------------------------

void SaveId(cereal::PortableBinaryOutputArchive& archive, const MapElementId& id) {
  // The counter goes out as an unsigned 64-bit value and readId casts it back to signed, so the
  // bit pattern round-trips.
  archive(static_cast<std::uint64_t>(id.mId), id.mTag);
}

void SaveFlag(cereal::PortableBinaryOutputArchive& archive, bool flag) { archive(std::uint8_t(flag ? 1 : 0)); }

void SaveDescriptors(cereal::PortableBinaryOutputArchive& archive,
                     const std::vector<KYRVision::BinaryDescriptor>& descriptors) {
  // The count comes first so readDescriptors can bound it before resizing; each descriptor is then
  // its raw bytes with no length of its own.
  archive(static_cast<std::uint64_t>(descriptors.size()));
  for (const KYRVision::BinaryDescriptor& descriptor : descriptors)
    archive(cereal::binary_data(descriptor.mBytes.data(), descriptor.mBytes.size()));
}

void SavePose(cereal::PortableBinaryOutputArchive& archive, const KYRVision::SE3& pose) {
  // readPose reads the same two blocks in this order and rejects non-finite values.
  SaveMatrixBlock(archive, pose.mSO3.coeffs());  // x, y, z, w
  SaveMatrixBlock(archive, pose.mTranslation);
}

void SaveIdSets(cereal::PortableBinaryOutputArchive& archive, const Map::KeyframeIdSets& sets) {
  archive(static_cast<std::uint64_t>(sets.size()));
  for (const auto& [key, ids] : sets) {
    SaveId(archive, key);
    archive(static_cast<std::uint64_t>(ids.size()));
    for (const MapElementId& id : ids) SaveId(archive, id);
  }
}

// Level 0 is the only image written, so a keyframe without it cannot be stored.
bool IsSavable(const Keyframe& keyframe) {
  return keyframe.mImagePyramid && keyframe.mImagePyramid->getNumLevels() > 0 &&
         !keyframe.mImagePyramid->getImage(0).empty();
}

// ---- reading ----------------------------------------------------------------

class MapReader {
 public:
  explicit MapReader(KYRVision::PortableBinaryInputFile& file) : mFile(file), mArchive(file.archive()) {}

  // Short-circuits in file order, so a failed section leaves every later member of the map
  // untouched.
  bool read(Map& map) {
    return readString(map.mName) && readKeyframes(map) && readMapPoints(map) && readObservations(map) &&
           readMapPointKeyframeObservations(map.mMapPointKeyframeObservations) &&
           readIdSets(map.mKeyframeObservations) && readIdSets(map.mKeyframeMapPoints) && readGenerators(map);
  }

 private:
  // A count of entries of at least entryBytes each that the rest of the file can hold.
  bool readCount(std::uint64_t& count, std::uint64_t entryBytes) {
    mArchive(count);
    // Counts whose entries fit in 64 KiB pass without asking the file, e.g. up to 310 keyframes of
    // 211 bytes. Larger ones must fit in the remaining bytes: 1000 bytes left allow at most 111
    // ids of 9 bytes. Dividing rather than multiplying keeps a huge count from overflowing.
    if (count <= kUncheckedListBytes / entryBytes) return true;
    return count <= mFile.remainingBytes() / entryBytes;
  }

  void readId(MapElementId& id) {
    std::uint64_t counter = 0;
    mArchive(counter, id.mTag);
    id.mId = static_cast<std::int64_t>(counter);
  }

  bool readFlag(bool& flag) {
    std::uint8_t value = 0;
    mArchive(value);
    // Any value but 1 leaves the flag false; the return value is what rejects 2 and above.
    flag = value == 1;
    return value <= 1;
  }

  bool readString(std::string& text) {
    std::uint64_t length = 0;
    if (!readCount(length, 1)) return false;
    // Bounded by the file size, since readCount checked the length at one byte per character.
    text.resize(static_cast<std::size_t>(length));
    mArchive(cereal::binary_data(text.data(), text.size()));
    return true;
  }

  bool readDescriptors(std::vector<KYRVision::BinaryDescriptor>& descriptors) {
    std::uint64_t count = 0;
    if (!readCount(count, kDescriptorBytes)) return false;
    descriptors.resize(static_cast<std::size_t>(count));
    for (KYRVision::BinaryDescriptor& descriptor : descriptors)
      mArchive(cereal::binary_data(descriptor.mBytes.data(), descriptor.mBytes.size()));
    return true;
  }

  template <typename Vector>
  bool readFiniteBlock(Vector& values) {
    // Fails on a block whose stored size differs from the vector's, and on any NaN or infinite
    // entry.
    return LoadMatrixBlock(mArchive, values) && values.allFinite();
  }

  bool readPose(KYRVision::SE3& pose) {
    Eigen::Vector4d rotation;  // x, y, z, w
    // The rotation goes through a temporary so a rejected block never reaches mSO3; the
    // coefficients are not renormalised.
    if (!readFiniteBlock(rotation) || !readFiniteBlock(pose.mTranslation)) return false;
    pose.mSO3.coeffs() = rotation;
    return true;
  }

  // Rebuilt without blur, as the camera node builds its pyramids, so level 0
  // is the stored image and every level equals the saved one.
  bool readPyramid(std::shared_ptr<const KYRVision::ImagePyramid>& pyramid) {
    std::uint8_t levels = 0;
    double factor = 0.0;
    mArchive(levels, factor);
    KYRVision::ImageGray image;
    KYRVision::LoadImageRecord(mArchive, image);
    // The negated range test also rejects a NaN factor; the area cap lets 4 levels of 0.5 (≈ 1.33)
    // pass and stops 255 levels of 0.999.
    if (levels == 0 || !(factor > 0.0 && factor < 1.0) || PyramidAreaRatio(levels, factor) > kMaxPyramidAreaRatio)
      return false;
    // Built mutable and moved into the const pointer only after build succeeds, so pyramid stays
    // unset on failure.
    auto built = std::make_shared<KYRVision::ImagePyramid>(levels, factor);
    if (!built->build(image)) return false;
    pyramid = std::move(built);
    return true;
  }

  bool readKeypoints(std::vector<Keypoint>& keypoints) {
    std::uint64_t count = 0;
    if (!readCount(count, kKeypointBytes)) return false;
    keypoints.resize(static_cast<std::size_t>(count));
    for (Keypoint& keypoint : keypoints) {
      if (!readFiniteBlock(keypoint.mPos)) return false;
      mArchive(keypoint.mScore);
      if (!readFlag(keypoint.mIsObservation) || !readDescriptors(keypoint.mDescriptors)) return false;
    }
    return true;
  }

  bool readKeyframes(Map& map) {
    std::uint64_t count = 0;
    if (!readCount(count, kKeyframeBytes)) return false;
    for (std::uint64_t i = 0; i < count; ++i) {
      MapElementId key;
      Keyframe keyframe;
      KYRVision::SE3 storedInverse;  // recomputed from the world-to-camera pose instead
      readId(key);
      readId(keyframe.mID);
      if (!readPose(keyframe.mPoseWorldToCamera) || !readPose(storedInverse) || !readPyramid(keyframe.mImagePyramid))
        return false;
      // Recomputing keeps mPoseCameraToWorld the exact inverse of mPoseWorldToCamera whatever the
      // file held.
      keyframe.mPoseCameraToWorld = keyframe.mPoseWorldToCamera.inverse();
      std::vector<Keypoint> keypoints;
      if (!readKeypoints(keypoints)) return false;
      // try_emplace keeps the first keyframe under a repeated key, but the assignment through the
      // returned iterator gives it the later entry's keypoints.
      map.mKeyframes.try_emplace(key, std::move(keyframe)).first->second.mKeypoints = std::move(keypoints);
    }
    return true;
  }

  bool readMapPoints(Map& map) {
    std::uint64_t count = 0;
    if (!readCount(count, kMapPointBytes)) return false;
    map.mMapPoints.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
      MapElementId key;
      MapPoint point;
      readId(key);
      readId(point.mID);
      if (!readFiniteBlock(point.mPos) || !readFlag(point.mConstant) || !readFlag(point.mTrackable)) return false;
      readId(point.mReferenceKfId);
      readId(point.mReferenceObs);
      // A repeated key keeps the first point read and drops the later one; observations and index
      // entries below follow the same rule.
      map.mMapPoints.try_emplace(key, point);
    }
    return true;
  }

  bool readObservations(Map& map) {
    std::uint64_t count = 0;
    if (!readCount(count, kObservationBytes)) return false;
    map.mObservations.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
      MapElementId key;
      MapPointObservation observation;
      readId(key);
      readId(observation.mID);
      readId(observation.mMapPointID);
      readId(observation.mKeyframeID);
      if (!readFiniteBlock(observation.mPosInImage) || !readFiniteBlock(observation.mPosInCam) ||
          !readFlag(observation.mConstant) || !readDescriptors(observation.mDescriptors))
        return false;
      map.mObservations.try_emplace(key, std::move(observation));
    }
    return true;
  }

  bool readMapPointKeyframeObservations(Map::MapPointKeyframeObservationTable& table) {
    std::uint64_t count = 0;
    if (!readCount(count, kIndexEntryBytes)) return false;
    table.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
      MapElementId point;
      std::uint64_t pairs = 0;
      readId(point);
      // Each inner pair is two ids, so pairs are bounded at 18 bytes apiece.
      if (!readCount(pairs, 2 * kIdBytes)) return false;
      MapElementTable<MapElementId> inner;
      inner.reserve(static_cast<std::size_t>(pairs));
      for (std::uint64_t j = 0; j < pairs; ++j) {
        MapElementId keyframe, observation;
        readId(keyframe);
        readId(observation);
        // Within one map point a repeated keyframe keeps its first observation, matching
        // insertObservation.
        inner.try_emplace(keyframe, observation);
      }
      table.try_emplace(point, std::move(inner));
    }
    return true;
  }

  bool readIdSets(Map::KeyframeIdSets& sets) {
    std::uint64_t count = 0;
    if (!readCount(count, kIndexEntryBytes)) return false;
    sets.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
      MapElementId keyframe;
      std::uint64_t size = 0;
      readId(keyframe);
      if (!readCount(size, kIdBytes)) return false;
      MapElementIdSet ids;
      ids.reserve(static_cast<std::size_t>(size));
      for (std::uint64_t j = 0; j < size; ++j) {
        MapElementId id;
        readId(id);
        ids.insert(id);
      }
      sets.try_emplace(keyframe, std::move(ids));
    }
    return true;
  }

  bool readGenerators(Map& map) {
    // Taken as stored with no check, so ids issued after loading continue from the saved counters.
    readId(map.mMapPointIdGenerator);
    readId(map.mKeyframeIdGenerator);
    readId(map.mObservationIdGenerator);
    std::uint64_t version = 0;
    mArchive(version);
    map.mVersion.store(version);
    return true;
  }

  KYRVision::PortableBinaryInputFile& mFile;
  cereal::PortableBinaryInputArchive& mArchive;
};

}  // namespace

bool SaveMap(cereal::PortableBinaryOutputArchive& archive, const Map& map) {
  KYR_PROFILE_FUNCTION();
  // Every keyframe is checked before any byte is written, so a false return leaves the archive
  // untouched.
  for (const auto& entry : map.mKeyframes)
    if (!IsSavable(entry.second)) return false;

  archive(static_cast<std::uint64_t>(map.mName.size()));
  archive(cereal::binary_data(map.mName.data(), map.mName.size()));

  archive(static_cast<std::uint64_t>(map.mKeyframes.size()));
  for (const auto& [key, keyframe] : map.mKeyframes) {
    SaveId(archive, key);
    SaveId(archive, keyframe.mID);
    SavePose(archive, keyframe.mPoseWorldToCamera);
    // Written although the reader discards it and recomputes the inverse.
    SavePose(archive, keyframe.mPoseCameraToWorld);
    const KYRVision::ImagePyramid& pyramid = *keyframe.mImagePyramid;
    // readPyramid reads these as a uint8 level count and a double factor, so the written types
    // must match.
    archive(pyramid.getNumLevels(), pyramid.getDownSamplingFactor());
    KYRVision::SaveImageRecord(archive, pyramid.getImage(0));
    archive(static_cast<std::uint64_t>(keyframe.mKeypoints.size()));
    for (const Keypoint& keypoint : keyframe.mKeypoints) {
      SaveMatrixBlock(archive, keypoint.mPos);
      archive(keypoint.mScore);
      SaveFlag(archive, keypoint.mIsObservation);
      SaveDescriptors(archive, keypoint.mDescriptors);
    }
  }

  archive(static_cast<std::uint64_t>(map.mMapPoints.size()));
  for (const auto& [key, point] : map.mMapPoints) {
    SaveId(archive, key);
    SaveId(archive, point.mID);
    SaveMatrixBlock(archive, point.mPos);
    SaveFlag(archive, point.mConstant);
    SaveFlag(archive, point.mTrackable);
    SaveId(archive, point.mReferenceKfId);
    SaveId(archive, point.mReferenceObs);
  }

  archive(static_cast<std::uint64_t>(map.mObservations.size()));
  for (const auto& [key, observation] : map.mObservations) {
    SaveId(archive, key);
    SaveId(archive, observation.mID);
    SaveId(archive, observation.mMapPointID);
    SaveId(archive, observation.mKeyframeID);
    SaveMatrixBlock(archive, observation.mPosInImage);
    SaveMatrixBlock(archive, observation.mPosInCam);
    SaveFlag(archive, observation.mConstant);
    SaveDescriptors(archive, observation.mDescriptors);
  }

  archive(static_cast<std::uint64_t>(map.mMapPointKeyframeObservations.size()));
  for (const auto& [point, pairs] : map.mMapPointKeyframeObservations) {
    SaveId(archive, point);
    archive(static_cast<std::uint64_t>(pairs.size()));
    for (const auto& [keyframe, observation] : pairs) {
      SaveId(archive, keyframe);
      SaveId(archive, observation);
    }
  }
  SaveIdSets(archive, map.mKeyframeObservations);
  SaveIdSets(archive, map.mKeyframeMapPoints);

  SaveId(archive, map.mMapPointIdGenerator);
  SaveId(archive, map.mKeyframeIdGenerator);
  SaveId(archive, map.mObservationIdGenerator);
  archive(map.mVersion.load());
  return true;
}

bool LoadMap(KYRVision::PortableBinaryInputFile& file, Map& map) {
  KYR_PROFILE_FUNCTION();
  // Short reads throw inside cereal, and the unchecked reads such as readId rely on that; the
  // catch turns any such throw into false, with map possibly part filled.
  try {
    return MapReader(file).read(map);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace SLAM
}  // namespace KYRSDK
