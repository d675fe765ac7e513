/*
 * Tests map targets. Each is a folder with a JSON configuration, whose members are found by name,
 * and a portable-binary data file written by SLAM::SaveMap. SmallMap and the kOffsets table pin
 * where each field of a small map lands, so single bytes can be patched. The tests cover the round
 * trip, entry sizes, big-endian files, id tags, repeated keys and bounding boxes. They also cover
 * writes that go through ".partial" temporaries, and loading through TargetManager. Finally,
 * corrupt, oversized or randomly damaged files must be refused without large allocations or
 * crashes.
 */
#include <gtest/gtest.h>

#include <cereal/archives/portable_binary.hpp>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Target/MapTargetFiles.h"
#include "KYRSDK/ObjectTracker/Target/TargetFileNames.h"
#include "KYRSDK/ObjectTracker/Target/TargetManager.h"
#include "KYRSDK/ObjectTracker/Target/TargetTypeDetection.h"
#include "KYRSDK/SLAM/Common/Map.h"
#include "KYRSDK/SLAM/Common/MapArchive.h"
#include "KYRVision/File/FileSystem.h"
#include "KYRVision/File/PortableBinaryFile.h"
#include "TargetFixtures.h"
#include "module/KYRSDK/SLAM/Common/MapFixtures.h"
#include "support/AllocationCeiling.h"
#include "support/TestSupport.h"

using namespace KYRSDK;
using KYRSDK::SLAM::Map;
using KYRTest::Patch;
using KYRTest::ReadBytes;
using KYRTest::ReadText;
using KYRTest::ReplaceInFile;
using KYRTest::Truncate;
using KYRTest::WriteBytes;
using KYRTest::WriteText;

namespace {

// Composing a stored pose with its stored inverse may differ from identity by rounding only.
constexpr double kPoseTolerance = 1e-12;

struct Files {
  std::string folder;
  std::string config() const { return folder + "/TRACK_MAP_TARGET_CONFIG.json"; }
  std::string data() const { return folder + "/TRACK_MAP_TARGET_DATA.dat"; }
};

// Byte size of the map's data: the byte-order flag and SaveMap's items.
std::size_t DataSize(const Map& map) {
  std::ostringstream stream;
  {
    cereal::PortableBinaryOutputArchive archive(stream);
    EXPECT_TRUE(SLAM::SaveMap(archive, map));
  }
  return stream.str().size();
}

// Copies the map into a new shared Map, so changes through the target never reach the caller's
// map.
std::unique_ptr<MapTargetDetectableData> MakeTarget(const std::string& name, const Map& map) {
  auto target = std::make_unique<MapTargetDetectableData>();
  target->mTargetName = name;
  target->mMap = std::make_shared<Map>();
  *target->mMap = map;
  return target;
}

// One of everything, with fixed offsets (see kOffsets below): name "M", one
// keyframe with a 16 x 16 level 0 of two levels and one keypoint with one
// descriptor, one map point, one observation with one descriptor, and one
// entry with one item in each index table.
Map SmallMap() {
  // Each kind of table entry appears once, and none has a count above one, so the size of every
  // entry shows up as one fixed offset in kOffsets.
  Map map;
  map.mName = "M";
  const MapElementId keyframe = map.addKeyframe(KYRVision::SE3(), KYRTest::MakePyramid(16, 16, 2, 5));
  SLAM::Keypoint keypoint;
  keypoint.mPos = Eigen::Vector2d(3, 4);
  keypoint.mDescriptors = {KYRTest::MakeDescriptor(1)};
  map.mKeyframes.at(keyframe).mKeypoints.push_back(keypoint);
  const MapElementId point = map.addMapPoint(Eigen::Vector3d(0.1, 0.2, 1.0), false);
  const MapElementId observation =
      map.addObservation(keyframe, point, Eigen::Vector2d(8, 8), Eigen::Vector2d(0.1, 0.2));
  map.mObservations.at(observation).mDescriptors = {KYRTest::MakeDescriptor(2)};
  // Version 5 is what the last 8 bytes, at kVersion = 907, hold.
  map.mVersion = 5;
  return map;
}

// Offsets in the SmallMap data file.
namespace kOffsets {
// Byte positions in SmallMap's data, for example kName = 9 (flag 1 plus the 8-byte name length),
// kKeyframeCount = 10 (after the one-byte name "M") and kKeyframeKey = 18 (after the 8-byte
// count). kEnd must equal DataSize(SmallMap()), which EntriesHaveTheirDocumentedSizes checks. Any
// change to SaveMap's layout moves these offsets.
constexpr std::size_t kNameLength = 1, kName = 9, kKeyframeCount = 10, kKeyframeKey = 18;
constexpr std::size_t kQuaternionRows = 36, kQuaternionX = 44, kTranslationRows = 76, kTranslationX = 84;
constexpr std::size_t kInverseRows = 108, kLevels = 180, kFactor = 181, kImageChannels = 189, kImageWidth = 205;
constexpr std::size_t kPixels = 221, kKeypointCount = 477, kKeypointRows = 485, kKeypointX = 493;
constexpr std::size_t kKeypointFlag = 517, kKeypointDescriptorCount = 518;
constexpr std::size_t kMapPointCount = 558, kMapPointRows = 584, kMapPointCols = 588, kMapPointX = 592;
constexpr std::size_t kMapPointFlag = 616, kObservationCount = 636, kObservationImageRows = 680;
constexpr std::size_t kObservationImageX = 688, kObservationCamRows = 704, kObservationFlag = 728;
constexpr std::size_t kObservationDescriptorCount = 729, kPointKeyframeCount = 769, kPointKeyframePairs = 786;
constexpr std::size_t kKeyframeObservationCount = 812, kKeyframeObservationSize = 829;
constexpr std::size_t kKeyframePointCount = 846, kKeyframePointSize = 863, kGenerators = 880, kVersion = 907;
constexpr std::size_t kEnd = 915;
}  // namespace kOffsets

class MapTargetFiles : public testing::Test {
 protected:
  // The synthetic map has four keyframes, and its axis size 0.25 and version 3 must come back from
  // the configuration file.
  void SetUp() override {
    KYRTest::SyntheticMapLayout layout;
    layout.keyframes = 4;
    mSaved = MakeTarget("Office", KYRTest::MakeSyntheticMap(layout));
    mSaved->mAxisSize = 0.25;
    mSaved->mVersion = 3;
    ASSERT_TRUE(writeMapTarget(mDir.path(), *mSaved));
    mFiles.folder = TargetFolderPath(mDir.path(), "Office");
  }

  bool Load(MapTargetDetectableData& target, const std::string& name = "Office") {
    return readMapTarget(mDir.path(), name, target);
  }

  KYRTest::TempDir mDir;
  std::unique_ptr<MapTargetDetectableData> mSaved;
  Files mFiles;
};


// The loaded map takes the requested folder name, so the expected copy is renamed before the
// tables are compared. The loaded bounds must match a fresh computation on the saved target.
TEST_F(MapTargetFiles, SavedTargetLoadsBackTableForTable) {
  MapTargetDetectableData loaded;
  ASSERT_TRUE(Load(loaded));
  EXPECT_EQ(loaded.mTargetName, "Office");
  EXPECT_EQ(loaded.mStoredName, "Office");
  EXPECT_EQ(loaded.mAxisSize, 0.25);
  EXPECT_EQ(loaded.mVersion.load(), 3u);
  ASSERT_NE(loaded.mMap, nullptr);
  EXPECT_TRUE(loaded.mMap->mIsActive);
  EXPECT_EQ(loaded.mMap->mName, "Office");
  Map expected(*mSaved->mMap);
  expected.mName = "Office";
  KYRTest::ExpectSameMap(*loaded.mMap, expected);
  EXPECT_EQ(loaded.mBounds, computeMapBoundingBox(*mSaved));

  // Both poses of each keyframe come back consistent: camera-to-world times world-to-camera is
  // identity within kPoseTolerance.
  for (const auto& [id, keyframe] : loaded.mMap->mKeyframes) {
    const KYRVision::SE3 identity = keyframe.mPoseCameraToWorld * keyframe.mPoseWorldToCamera;
    EXPECT_LT((identity.mSO3.coeffs() - Eigen::Quaterniond::Identity().coeffs()).norm(), kPoseTolerance) << id.mId;
    EXPECT_LT(identity.mTranslation.norm(), kPoseTolerance) << id.mId;
  }
  // A successful write leaves no ".partial" temporary behind.
  EXPECT_FALSE(KYRVision::IsRegularFile(mFiles.data() + ".partial"));
}

TEST(MapTargetLayout, EntriesHaveTheirDocumentedSizes) {
  Map empty;
  // 92 = flag 1 + name length 8 + six 8-byte counts (48) + three 9-byte ids (27) + version 8, with
  // each id an 8-byte counter and a 1-byte tag.
  EXPECT_EQ(DataSize(empty), 92u) << "flag, name length, six counts, three ids, version";
  empty.mName = "A";
  EXPECT_EQ(DataSize(empty), 93u);

  Map keyframe;
  keyframe.addKeyframe(KYRVision::SE3(), KYRTest::MakePyramid(640, 480, 4, 1));
  // The difference from 92 isolates one entry. A 640 x 480 keyframe costs 307411 bytes, a bare
  // keypoint 41, and each descriptor 32 more.
  EXPECT_EQ(DataSize(keyframe) - 92, 307411u) << "a 640 x 480 keyframe without keypoints";
  keyframe.mKeyframes.begin()->second.mKeypoints.emplace_back();
  EXPECT_EQ(DataSize(keyframe) - 92 - 307411, 41u) << "a keypoint without descriptors";
  keyframe.mKeyframes.begin()->second.mKeypoints.back().mDescriptors.resize(2);
  EXPECT_EQ(DataSize(keyframe) - 92 - 307411, 41u + 64u);

  Map point;
  point.addMapPoint(Eigen::Vector3d(1, 2, 3), true);
  EXPECT_EQ(DataSize(point) - 92, 70u);

  Map observation;
  observation.mObservations.emplace(MapElementId{1, 0}, SLAM::MapPointObservation());
  EXPECT_EQ(DataSize(observation) - 92, 93u);

  EXPECT_EQ(DataSize(SmallMap()), kOffsets::kEnd);
}

TEST(MapTargetLayout, BytesOfAMapPointEntry) {
  Map map;
  SLAM::MapPoint point;
  point.mID = MapElementId{0x0102030405060708, 7};
  point.mPos = Eigen::Vector3d(1.5, -2.0, 0.25);
  point.mConstant = true;
  point.mReferenceKfId = MapElementId{3, 0};
  map.updateMapPoint(point);
  std::ostringstream stream;
  {
    cereal::PortableBinaryOutputArchive archive(stream);
    ASSERT_TRUE(SLAM::SaveMap(archive, map));
  }
  const std::string bytes = stream.str();
  ASSERT_EQ(bytes.size(), 92u + 70u);
  EXPECT_EQ(bytes[0], 1) << "little-endian flag";
  // 25 = flag 1 + empty name length 8 + keyframe count 8 + point count 8; the point entry starts
  // right there.
  const std::size_t entry = 1 + 8 + 8 + 8;  // after the name and the keyframe count, past the point count
  // The counter is written little-endian, so 0x0102030405060708 appears as 8 down to 1, followed
  // by the one-byte tag 7.
  std::vector<std::uint8_t> expected = {8, 7, 6, 5, 4, 3, 2, 1, 7};  // table key: counter, tag
  expected.insert(expected.end(), {8, 7, 6, 5, 4, 3, 2, 1, 7});      // mID
  // The position is an Eigen block with its int32 rows and cols before the doubles; the bytes are
  // copied from host memory, which matches only on a little-endian host.
  for (std::int32_t dim : {3, 1}) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(&dim);
    expected.insert(expected.end(), b, b + 4);
  }
  for (double v : {1.5, -2.0, 0.25}) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(&v);
    expected.insert(expected.end(), b, b + 8);
  }
  expected.insert(expected.end(), {1, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0});  // constant, trackable, reference keyframe
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + entry, bytes.begin() + entry + expected.size()), expected);
  // 61 = key 9 + id 9 + dims 8 + three doubles 24 + the 11 bytes above, and the 9-byte id that
  // follows ends the 70-byte entry.
  const std::vector<std::uint8_t> none = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0xff};
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + entry + 61, bytes.begin() + entry + 70), none)
      << "the reference observation is none";
}

// Unlike the image header, this text has no "value0" wrapper, and the version is written as an
// object with an "atomic_data" member.
TEST_F(MapTargetFiles, ConfigurationHasTheExactText) {
  EXPECT_EQ(ReadText(mFiles.config()),
            "{\n"
            "    \"mTargetName\": \"Office\",\n"
            "    \"mAxisSize\": 0.25,\n"
            "    \"mVersion\": {\n"
            "        \"atomic_data\": 3\n"
            "    }\n"
            "}");
}

// In each case the members are found by name, so their order, extra members, a "value0" wrapper
// and an integer axis size are all accepted. The requested name still names the target and its
// map.
TEST_F(MapTargetFiles, ConfigurationMembersAreFoundByName) {
  struct Case {
    const char* label;
    std::string text;
  };
  const Case cases[] = {
      {"other order, extra member",
       "{\"mVersion\": {\"atomic_data\": 9}, \"extra\": [1], \"mAxisSize\": 2, \"mTargetName\": \"Stored\"}"},
      {"inside value0",
       "{\"value0\": {\"mTargetName\": \"Stored\", \"mAxisSize\": 2.0, \"mVersion\": {\"atomic_data\": 9}}}"},
      {"integer axis size", "{\"mTargetName\": \"Stored\", \"mAxisSize\": 2, \"mVersion\": {\"atomic_data\": 9}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteText(mFiles.config(), c.text);
    MapTargetDetectableData loaded;
    ASSERT_TRUE(Load(loaded));
    EXPECT_EQ(loaded.mStoredName, "Stored");
    EXPECT_EQ(loaded.mTargetName, "Office") << "the requested name wins";
    EXPECT_EQ(loaded.mMap->mName, "Office");
    EXPECT_EQ(loaded.mAxisSize, 2.0);
    EXPECT_EQ(loaded.mVersion.load(), 9u);
  }
  // The largest 64-bit value still parses as the version.
  WriteText(mFiles.config(),
            "{\"mTargetName\": \"S\", \"mAxisSize\": 2, \"mVersion\": {\"atomic_data\": 18446744073709551615}}");
  MapTargetDetectableData loaded;
  ASSERT_TRUE(Load(loaded));
  EXPECT_EQ(loaded.mVersion.load(), std::numeric_limits<std::uint64_t>::max());
}

// Writes the same map big-endian: the file has the same size and flag 0 but different bytes, and
// both files load to equal maps.
TEST_F(MapTargetFiles, BigEndianTwinReadsTheSameMap) {
  const std::string twin = mDir.file("twin.dat");
  {
    std::ofstream stream(twin, std::ios::binary);
    cereal::PortableBinaryOutputArchive archive(stream, cereal::PortableBinaryOutputArchive::Options::BigEndian());
    ASSERT_TRUE(SLAM::SaveMap(archive, *mSaved->mMap));
  }
  const std::vector<std::uint8_t> big = ReadBytes(twin), little = ReadBytes(mFiles.data());
  ASSERT_EQ(big.size(), little.size());
  EXPECT_EQ(big[0], 0);
  EXPECT_NE(big, little);

  Map fromBig, fromLittle;
  KYRVision::PortableBinaryInputFile bigFile, littleFile;
  ASSERT_TRUE(bigFile.open(twin) && SLAM::LoadMap(bigFile, fromBig));
  ASSERT_TRUE(littleFile.open(mFiles.data()) && SLAM::LoadMap(littleFile, fromLittle));
  KYRTest::ExpectSameMap(fromBig, fromLittle);
}

// Tag 7 is set on the id generators, so each new id carries it. Lookups with tag 0 still find the
// entries, while each key and stored id keeps tag 7.
TEST_F(MapTargetFiles, IdsKeepTheirStoredTagsAndAreFoundByCounter) {
  Map tagged;
  tagged.mKeyframeIdGenerator = MapElementId{0, 7};
  tagged.mMapPointIdGenerator = MapElementId{0, 7};
  const MapElementId keyframe = tagged.addKeyframe(KYRVision::SE3(), KYRTest::MakePyramid(32, 32, 2, 3));
  const MapElementId point = tagged.addMapPoint(Eigen::Vector3d(1, 2, 3), false);
  ASSERT_TRUE(writeMapTarget(mDir.path(), *MakeTarget("Tagged", tagged)));

  MapTargetDetectableData loaded;
  ASSERT_TRUE(Load(loaded, "Tagged"));
  const auto it = loaded.mMap->mKeyframes.find(MapElementId{keyframe.mId, 0});
  ASSERT_NE(it, loaded.mMap->mKeyframes.end()) << "relocalisation looks keyframes up with tag 0";
  EXPECT_EQ(it->first.mTag, 7);
  EXPECT_EQ(it->second.mID.mTag, 7);
  EXPECT_EQ(loaded.mMap->mMapPoints.count(MapElementId{point.mId, 0}), 1u);
  EXPECT_EQ(loaded.mMap->nextKeyframeId().mTag, 7) << "generators keep their tag";
}

// When two entries share a key, only one keyframe survives. It keeps the first entry's pose and
// image, but the second entry's keypoint count.
TEST_F(MapTargetFiles, RepeatedKeysKeepTheFirstEntry) {
  // Two keyframes of different keypoint counts; the second entry's key is
  // rewritten to the first one's.
  Map map;
  map.mName = "M";  // keeps the first key at the offset of SmallMap's
  const MapElementId a = map.addKeyframe(KYRVision::SE3(), KYRTest::MakePyramid(16, 16, 2, 1));
  const MapElementId b = map.addKeyframe(KYRVision::SE3(Eigen::Quaterniond::Identity(), Eigen::Vector3d(1, 2, 3)),
                                         KYRTest::MakePyramid(16, 16, 2, 2));
  map.mKeyframes.at(b).mKeypoints.resize(2);
  ASSERT_TRUE(writeMapTarget(mDir.path(), *MakeTarget("Twice", map)));
  const std::string data = TargetFolderPath(mDir.path(), "Twice") + "/TRACK_MAP_TARGET_DATA.dat";
  const std::vector<std::uint8_t> bytes = ReadBytes(data);
  std::int64_t firstKey = 0;
  std::memcpy(&firstKey, bytes.data() + kOffsets::kKeyframeKey, 8);
  const bool bFirst = firstKey == b.mId;
  // The second entry starts one keyframe entry later: 211 fixed bytes, 256 pixels (16 x 16) and 41
  // bytes per keypoint of the first entry. That is 18 + 467 = 485 if a comes first, and 567 if b,
  // with its two keypoints, comes first.
  const std::size_t secondEntry = kOffsets::kKeyframeKey + 211 + 256 + (bFirst ? 2 * 41 : 0);
  Patch<std::int64_t>(data, secondEntry, firstKey);

  MapTargetDetectableData loaded;
  ASSERT_TRUE(Load(loaded, "Twice"));
  ASSERT_EQ(loaded.mMap->mKeyframes.size(), 1u);
  const SLAM::Keyframe& kept = loaded.mMap->mKeyframes.begin()->second;
  const SLAM::Keyframe& first = map.mKeyframes.at(bFirst ? b : a);
  const SLAM::Keyframe& second = map.mKeyframes.at(bFirst ? a : b);
  EXPECT_EQ(kept.mPoseWorldToCamera.mTranslation, first.mPoseWorldToCamera.mTranslation) << "first pose";
  EXPECT_EQ(kept.mImagePyramid->getImage(0).at(3, 3)[0], first.mImagePyramid->getImage(0).at(3, 3)[0]);
  EXPECT_EQ(kept.mKeypoints.size(), second.mKeypoints.size()) << "second keypoints";
}

// Bounds are ordered min x, max x, min y, max y, min z, max z. With no points at all, or no map,
// every minimum is the largest double and every maximum its negation.
TEST_F(MapTargetFiles, BoundsCoverTheMapPoints) {
  Map map;
  map.addMapPoint(Eigen::Vector3d(1, -2, 3), false);
  map.addMapPoint(Eigen::Vector3d(-4, -0.5, 6), false);
  const std::array<double, 6> bounds = computeMapBoundingBox(*MakeTarget("B", map));
  EXPECT_EQ(bounds, (std::array<double, 6>{-4, 1, -2, -0.5, 3, 6})) << "all y negative: negative maximum";

  const double big = std::numeric_limits<double>::max();
  EXPECT_EQ(computeMapBoundingBox(*MakeTarget("E", Map())), (std::array<double, 6>{big, -big, big, -big, big, -big}));
  EXPECT_EQ(computeMapBoundingBox(MapTargetDetectableData()), (std::array<double, 6>{big, -big, big, -big, big, -big}));
}

// Writing creates missing parent folders and replaces an existing target. The replaced data file
// has SmallMap's 915 bytes, and only its one map point loads.
TEST_F(MapTargetFiles, WritingCreatesParentsAndOverwrites) {
  const std::string deep = mDir.file("a/b/c");
  ASSERT_TRUE(writeMapTarget(deep, *mSaved));
  EXPECT_TRUE(KYRVision::IsRegularFile(deep + "/TRACK_Office/TRACK_MAP_TARGET_DATA.dat"));

  ASSERT_TRUE(writeMapTarget(mDir.path(), *MakeTarget("Office", SmallMap())));
  EXPECT_EQ(ReadBytes(mFiles.data()).size(), kOffsets::kEnd);
  MapTargetDetectableData loaded;
  ASSERT_TRUE(Load(loaded));
  EXPECT_EQ(loaded.mMap->mMapPoints.size(), 1u);

  // A default target has no map and an empty name, yet writing it succeeds.
  EXPECT_TRUE(writeMapTarget(mDir.path(), MapTargetDetectableData())) << "no map: an empty one";
  EXPECT_FALSE(writeMapTarget(mDir.path(), *MakeTarget("../escape", Map())));
  const std::string blocker = mDir.file("file");
  WriteText(blocker, "not a folder");
  EXPECT_FALSE(writeMapTarget(blocker, *mSaved));
}

// Each failure must leave the earlier files byte for byte. The temporaries are obstructed by a
// directory at the ".partial" path, which the write cannot replace with a file.
TEST_F(MapTargetFiles, FailedSaveKeepsThePreviousTarget) {
  const std::vector<std::uint8_t> data = ReadBytes(mFiles.data());
  const std::string config = ReadText(mFiles.config());
  struct Case {
    const char* label;
    std::function<std::unique_ptr<MapTargetDetectableData>()> target;
    std::function<void()> obstruct;
  };
  const Case cases[] = {
      {"keyframe without pyramid",
       [&] {
         auto target = MakeTarget("Office", *mSaved->mMap);
         target->mMap->addKeyframe(KYRVision::SE3(), nullptr);
         return target;
       },
       [] {}},
      {"configuration cannot be written", [&] { return MakeTarget("Office", SmallMap()); },
       [&] { KYRVision::CreateDirectories(mFiles.config() + ".partial"); }},
      {"data cannot be written", [&] { return MakeTarget("Office", SmallMap()); },
       [&] { KYRVision::CreateDirectories(mFiles.data() + ".partial"); }},
  };
  // obstruct() runs before the target is built, and the ".partial" paths are removed after each
  // case, so the next case starts clean.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.obstruct();
    EXPECT_FALSE(writeMapTarget(mDir.path(), *c.target()));
    KYRVision::RemoveAll(mFiles.config() + ".partial");
    KYRVision::RemoveAll(mFiles.data() + ".partial");
    EXPECT_EQ(ReadBytes(mFiles.data()), data);
    EXPECT_EQ(ReadText(mFiles.config()), config);
    MapTargetDetectableData loaded;
    EXPECT_TRUE(Load(loaded));
  }
  // After a failed write, any temporaries that were created are removed, not only left unused.
  const auto target = MakeTarget("Office", *mSaved->mMap);
  target->mMap->addKeyframe(KYRVision::SE3(), nullptr);
  EXPECT_FALSE(writeMapTarget(mDir.path(), *target));
  EXPECT_FALSE(KYRVision::IsRegularFile(mFiles.data() + ".partial")) << "temporaries are removed";
  EXPECT_FALSE(KYRVision::IsRegularFile(mFiles.config() + ".partial"));
}

// Without the data file the read fails, but the configuration's values have already been applied
// to the target; the map stays null.
TEST_F(MapTargetFiles, ConfigurationWithoutDataAppliesTheConfigurationOnly) {
  KYRVision::RemoveAll(mFiles.data());
  MapTargetDetectableData loaded;
  EXPECT_FALSE(Load(loaded));
  EXPECT_EQ(loaded.mStoredName, "Office");
  EXPECT_EQ(loaded.mAxisSize, 0.25);
  EXPECT_EQ(loaded.mVersion.load(), 3u);
  EXPECT_EQ(loaded.mMap, nullptr);
}

// The configuration's name is changed, but the target, its map and the manager's key all use the
// folder's name "Office"; type code 4 marks a map target.
TEST_F(MapTargetFiles, TargetManagerLoadsASavedMapUnderTheRequestedName) {
  // Stored under another name: the folder's name is the one that counts.
  ReplaceInFile(mFiles.config(), "\"Office\"", "\"Elsewhere\"");
  FrameworkConfig config;
  TargetManager manager(config);
  EXPECT_EQ(detectTargetType(mDir.path(), "Office"), 4);
  ASSERT_TRUE(manager.addMapTarget("Office", mDir.path()));
  const MapTargetDetectableData& target = *manager.mapTargets().at("Office");
  EXPECT_EQ(target.mTargetName, "Office");
  EXPECT_EQ(target.mStoredName, "Elsewhere");
  EXPECT_EQ(target.mMap->mName, "Office");
  EXPECT_EQ(target.mMap->mKeyframes.size(), 4u);
  const TargetSummary& summary = manager.summaries().at("Office");
  EXPECT_EQ(summary.mType, 4);
  // The summary corners are floats; the synthetic map spans ±0.25 in x and y and lies flat at z =
  // 0.
  EXPECT_EQ(summary.mMinCorner, Eigen::Vector3f(-0.25f, -0.25f, 0.0f));
  EXPECT_EQ(summary.mMaxCorner, Eigen::Vector3f(0.25f, 0.25f, 0.0f));
  const HALVORN::TargetInformation info = manager.getTargetInformation().at("Office");
  EXPECT_EQ(info.mType, 4);
  // The minimum corner comes from the bounds at even indices, 0, 2 and 4.
  EXPECT_EQ(info.mMin, (std::array<double, 3>{target.mBounds[0], target.mBounds[2], target.mBounds[4]}));

  // Truncating the data file breaks "Office"; an empty "Broken" folder also fails, and a failed
  // add registers nothing.
  Truncate(mFiles.data(), 500);
  EXPECT_FALSE(manager.addMapTarget("Broken", mDir.path()));
  KYRVision::CreateDirectories(TargetFolderPath(mDir.path(), "Broken"));
  EXPECT_FALSE(manager.addMapTarget("Broken", mDir.path()));
  EXPECT_EQ(manager.mapTargets().count("Broken"), 0u);
}

// Every corrupt file is refused without a large allocation, and the map,
// the bounds and (for a bad configuration) the stored name stay as they were.
TEST(MapTargetCorruptFiles, AreRefused) {
  using namespace kOffsets;
  // The small map reads with a few kilobytes; a count the rest of the file
  // cannot hold is refused before anything is allocated for it.
  constexpr std::size_t kAllocationCeiling = std::size_t(1) << 20;
  // The helpers return damage functions. count patches an 8-byte count to 2^62, rows an int32
  // block dimension, real a double and byte a single flag or level byte; config edits the
  // configuration text.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::uint64_t huge = std::uint64_t(1) << 62;
  struct Case {
    const char* label;
    std::function<void(const Files&)> corrupt;
  };
  auto truncateAt = [](std::size_t size) { return [size](const Files& f) { Truncate(f.data(), size); }; };
  auto countOf = [](std::size_t at, std::uint64_t value) {
    return [at, value](const Files& f) { Patch<std::uint64_t>(f.data(), at, value); };
  };
  auto count = [&](std::size_t at) { return countOf(at, huge); };
  auto rows = [](std::size_t at, std::int32_t value) {
    return [at, value](const Files& f) { Patch<std::int32_t>(f.data(), at, value); };
  };
  auto real = [](std::size_t at, double value) {
    return [at, value](const Files& f) { Patch<double>(f.data(), at, value); };
  };
  auto byte = [](std::size_t at, std::uint8_t value) {
    return [at, value](const Files& f) { Patch<std::uint8_t>(f.data(), at, value); };
  };
  auto config = [](const std::string& from, const std::string& to) {
    return [from, to](const Files& f) { ReplaceInFile(f.config(), from, to); };
  };
  // Truncations stop inside each field in turn. Huge counts probe every table. "A million
  // keypoints" fits in memory, so only a check against the bytes left in the file refuses it. The
  // other cases cover bad block dimensions, level counts, factors, non-finite values, flags above
  // 1 and configuration edits.
  const Case cases[] = {
      {"data missing", [](const Files& f) { KYRVision::RemoveAll(f.data()); }},
      {"data empty", truncateAt(0)},
      {"byte-order flag 7", byte(0, 7)},
      {"short name length", truncateAt(kName - 3)},
      {"short name", truncateAt(kName)},
      {"short keyframe count", truncateAt(kKeyframeCount + 4)},
      {"short keyframe id", truncateAt(kKeyframeKey + 12)},
      {"short pose", truncateAt(kTranslationX + 3)},
      {"short pyramid factor", truncateAt(kFactor + 2)},
      {"short image", truncateAt(kPixels + 100)},
      {"short keypoints", truncateAt(kKeypointX)},
      {"short descriptor", truncateAt(kKeypointDescriptorCount + 20)},
      {"short map point", truncateAt(kMapPointX + 8)},
      {"short observation", truncateAt(kObservationImageX)},
      {"short observation descriptor", truncateAt(kObservationDescriptorCount + 30)},
      {"short point-keyframe table", truncateAt(kPointKeyframePairs + 10)},
      {"short keyframe observations", truncateAt(kKeyframeObservationSize + 9)},
      {"short keyframe points", truncateAt(kKeyframePointSize + 9)},
      {"short generators", truncateAt(kGenerators + 20)},
      {"short version", truncateAt(kEnd - 1)},
      {"huge name length", count(kNameLength)},
      {"huge keyframe count", count(kKeyframeCount)},
      {"huge image pixel count", count(kImageChannels + 24)},
      {"huge keypoint count", count(kKeypointCount)},
      {"a million keypoints in a small file", countOf(kKeypointCount, std::uint64_t(1) << 20)},
      {"huge keypoint descriptor count", count(kKeypointDescriptorCount)},
      {"huge map point count", count(kMapPointCount)},
      {"huge observation count", count(kObservationCount)},
      {"huge observation descriptor count", count(kObservationDescriptorCount)},
      {"huge point-keyframe count", count(kPointKeyframeCount)},
      {"huge point-keyframe pairs", count(kPointKeyframePairs)},
      {"huge keyframe observation count", count(kKeyframeObservationCount)},
      {"huge keyframe observation size", count(kKeyframeObservationSize)},
      {"huge keyframe point count", count(kKeyframePointCount)},
      {"huge keyframe point size", count(kKeyframePointSize)},
      {"quaternion block 3 x 1", rows(kQuaternionRows, 3)},
      {"translation block 4 x 1", rows(kTranslationRows, 4)},
      {"inverse quaternion block 5 x 1", rows(kInverseRows, 5)},
      {"keypoint block 3 x 1", rows(kKeypointRows, 3)},
      {"map point block 2 x 1", rows(kMapPointRows, 2)},
      {"map point block 3 x 2", rows(kMapPointCols, 2)},
      {"observation block -2 x 1", rows(kObservationImageRows, -2)},
      {"observation camera block 3 x 1", rows(kObservationCamRows, 3)},
      {"zero levels", byte(kLevels, 0)},
      {"levels beyond the image", byte(kLevels, 200)},
      {"factor 1", real(kFactor, 1.0)},
      {"factor 0", real(kFactor, 0.0)},
      {"factor nan", real(kFactor, nan)},
      {"image three channels", rows(kImageChannels, 3)},
      {"image huge width", rows(kImageWidth, 1 << 30)},
      {"pose nan", real(kQuaternionX, nan)},
      {"translation infinite", real(kTranslationX, HUGE_VAL)},
      {"keypoint position nan", real(kKeypointX, nan)},
      {"map point position nan", real(kMapPointX, nan)},
      {"observation position nan", real(kObservationImageX, nan)},
      {"keypoint flag 2", byte(kKeypointFlag, 2)},
      {"map point flag 2", byte(kMapPointFlag, 2)},
      {"observation flag 255", byte(kObservationFlag, 255)},
      {"configuration missing", [](const Files& f) { KYRVision::RemoveAll(f.config()); }},
      {"configuration not json", [](const Files& f) { WriteText(f.config(), "{\"mTargetName\": "); }},
      {"configuration an array", [](const Files& f) { WriteText(f.config(), "[1]"); }},
      {"name missing", config("\"mTargetName\"", "\"name\"")},
      {"name a number", config("\"Small\"", "5")},
      {"axis size a string", config("0.1", "\"0.1\"")},
      {"axis size beyond float", config("0.1", "1e39")},
      {"version not an object", config("{\n        \"atomic_data\": 0\n    }", "0")},
      {"atomic data missing", config("\"atomic_data\"", "\"data\"")},
      {"atomic data negative", config("\"atomic_data\": 0", "\"atomic_data\": -1")},
      {"atomic data fractional", config("\"atomic_data\": 0", "\"atomic_data\": 1.5")},
      {"atomic data beyond 64 bits", config("\"atomic_data\": 0", "\"atomic_data\": 18446744073709551616")},
  };
  // Every case rewrites the small target first, and the size check makes sure the offsets still
  // point at the fields they name.
  KYRTest::TempDir dir;
  Files files{TargetFolderPath(dir.path(), "Small")};
  const auto small = MakeTarget("Small", SmallMap());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KYRVision::RemoveAll(files.folder);
    ASSERT_TRUE(writeMapTarget(dir.path(), *small));
    ASSERT_EQ(ReadBytes(files.data()).size(), kEnd);
    c.corrupt(files);
    MapTargetDetectableData target;
    // Sentinel bounds show that a refused read leaves the bounds alone, just as it leaves the map
    // null.
    target.mBounds = {1, 2, 3, 4, 5, 6};
    {
      const KYRTest::AllocationCeiling ceiling(kAllocationCeiling);
      EXPECT_FALSE(readMapTarget(dir.path(), "Small", target));
      EXPECT_LE(ceiling.largestRequest(), kAllocationCeiling);
    }
    EXPECT_EQ(target.mMap, nullptr);
    EXPECT_EQ(target.mBounds, (std::array<double, 6>{1, 2, 3, 4, 5, 6}));
  }
}

// The pyramid a keyframe is rebuilt with is bounded by its stored image:
// levels of a factor near 1 each lose a pixel or two, so 255 of them would
// rebuild a 320 x 320 image about a hundred times. Up to four times its pixels (any
// factor up to 0.85) still loads.
TEST(MapTargetCorruptFiles, PyramidsOfManyNearlyFullLevelsAreRefused) {
  using namespace kOffsets;
  struct Case {
    std::uint8_t levels;
    double factor;
    bool loads;
  };
  // A level of factor f holds about f² of the previous level's pixels. For 12 levels at 0.85 the
  // total is about 3.6 times the image, which loads. For 8 levels at 0.9 it is (1 - 0.81^8) / 0.19
  // ≈ 4.3 times, which is refused. For 255 levels at 0.999 it is far beyond either.
  const Case cases[] = {{4, 0.5, true}, {12, 0.85, true}, {255, 0.999, false}, {8, 0.9, false}};
  KYRTest::TempDir dir;
  Map map = SmallMap();
  // Only the first keyframe's pyramid is enlarged to 320 x 320; the levels and factor patched at
  // kLevels and kFactor then decide how it is rebuilt.
  map.mKeyframes.begin()->second.mImagePyramid = KYRTest::MakePyramid(320, 320, 2, 5);
  const Files files{TargetFolderPath(dir.path(), "Large")};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.levels) << " levels of factor " << c.factor);
    ASSERT_TRUE(writeMapTarget(dir.path(), *MakeTarget("Large", map)));
    Patch<std::uint8_t>(files.data(), kLevels, c.levels);
    Patch<double>(files.data(), kFactor, c.factor);
    MapTargetDetectableData target;
    EXPECT_EQ(readMapTarget(dir.path(), "Large", target), c.loads);
    if (c.loads) {
      EXPECT_EQ(target.mMap->mKeyframes.begin()->second.mImagePyramid->getNumLevels(), c.levels);
    }
  }
}

// Seeded random damage to a valid file: any result is fine, a crash or a
// sanitizer report is not.
TEST(MapTargetCorruptFiles, RandomDamageNeverCrashes) {
  KYRTest::TempDir dir;
  ASSERT_TRUE(writeMapTarget(dir.path(), *MakeTarget("Small", SmallMap())));
  const Files files{TargetFolderPath(dir.path(), "Small")};
  const std::vector<std::uint8_t> original = ReadBytes(files.data());
  // The fixed seed makes every run apply the same damage. Each of the 400 rounds overwrites one to
  // four random bytes, and every tenth round also cuts the file to a random length.
  std::mt19937 rng(24);
  int loaded = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<std::uint8_t> bytes = original;
    const int damage = 1 + int(rng() % 4);
    for (int i = 0; i < damage; ++i) bytes[rng() % bytes.size()] = std::uint8_t(rng());
    if (round % 10 == 0) bytes.resize(rng() % bytes.size());
    WriteBytes(files.data(), bytes);
    MapTargetDetectableData target;
    loaded += readMapTarget(dir.path(), "Small", target);
  }
  // At least one damaged file must still load, so the reader does not refuse everything.
  EXPECT_GT(loaded, 0) << "damage to pixels or descriptors still loads";
}

}  // namespace
