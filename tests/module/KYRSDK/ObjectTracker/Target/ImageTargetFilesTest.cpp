/*
 * Tests saving and loading image targets. Each target is a folder of four files: a JSON header
 * read by position, and portable-binary keypoint, image and camera files whose first byte is a
 * byte-order flag. The fixture saves a synthetic "poster" target in SetUp. Each test then edits or
 * damages its files and loads it again. The tests cover the round trip, the exact byte layout,
 * big-endian files, name handling and failing saves. They also check that corrupt input is refused
 * without large allocations and without changing the target passed in.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "KYRSDK/ObjectTracker/Target/ImageTargetFiles.h"
#include "KYRSDK/ObjectTracker/Target/TargetFileNames.h"
#include "KYRVision/File/FileSystem.h"
#include "TargetFixtures.h"
#include "support/AllocationCeiling.h"
#include "support/TestSupport.h"

using namespace KYRSDK;
using KYRTest::Patch;
using KYRTest::ReadBytes;
using KYRTest::ReplaceInFile;
using KYRTest::Truncate;
using KYRTest::WriteBytes;
using KYRTest::WriteText;

namespace {

// Paths of the four files inside one target folder; the names must match the ones the saver
// writes, or every test here reads missing files.
struct Files {
  std::string folder;
  std::string header() const { return folder + "/TRACK_IMG_TARGET_CONFIG.json"; }
  std::string keypoints() const { return folder + "/TRACK_IMG_TARGET_KPT.dat"; }
  std::string image() const { return folder + "/TRACK_IMG_TARGET_IMG.dat"; }
  std::string camera() const { return folder + "/TRACK_IMG_TARGET_CAM.cam"; }
};

// Rewrites a little-endian portable binary file as its big-endian form: flag
// 0 and every value of the given widths byte-swapped (byte blocks as width 1).
void ToBigEndian(const std::string& path, const std::vector<int>& widths) {
  std::vector<std::uint8_t> bytes = ReadBytes(path);
  ASSERT_EQ(bytes[0], 1);
  bytes[0] = 0;
  std::size_t at = 1;
  for (int width : widths) {
    std::reverse(bytes.begin() + at, bytes.begin() + at + width);
    at += width;
  }
  ASSERT_EQ(at, bytes.size());
  WriteBytes(path, bytes);
}

class ImageTargetFiles : public testing::Test {
 protected:
  // Every test starts from a freshly saved copy of the same target; mSaved keeps the in-memory
  // original for comparison.
  void SetUp() override {
    mSaved = KYRTest::MakeImageTarget("poster");
    ASSERT_TRUE(saveImageTarget(mDir.path(), mSaved));
    mFiles.folder = TargetFolderPath(mDir.path(), "poster");
  }

  bool Load(ImageTargetDetectableData& target) { return loadImageTarget(mDir.path(), "poster", target); }

  KYRTest::TempDir mDir;
  ImageTargetDetectableData mSaved;
  Files mFiles;
};

// Compares field by field with exact equality, because a round trip must reproduce the stored
// bytes; the index is printed on failure.
void ExpectSameKeypoints(const std::vector<ImageTargetKeypoint>& a, const std::vector<ImageTargetKeypoint>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].mPos, b[i].mPos) << i;
    EXPECT_EQ(a[i].mPosRes, b[i].mPosRes) << i;
    EXPECT_EQ(a[i].mObjPos, b[i].mObjPos) << i;
    EXPECT_EQ(a[i].mLevel, b[i].mLevel) << i;
    EXPECT_EQ(a[i].mScore, b[i].mScore) << i;
    EXPECT_EQ(a[i].mDescriptor, b[i].mDescriptor) << i;
  }
}


// The scores are checked against literals rather than mSaved, so they must equal the values
// MakeImageTarget puts in the header.
TEST_F(ImageTargetFiles, SavedTargetLoadsBackFieldForField) {
  ImageTargetDetectableData loaded;
  ASSERT_TRUE(Load(loaded));
  EXPECT_EQ(loaded.mName, "poster");
  EXPECT_EQ(loaded.mStoredName, "poster");
  EXPECT_EQ(loaded.mTargetPhysicalSize, mSaved.mTargetPhysicalSize);
  EXPECT_EQ(loaded.mTargetLeftTopObjPoint, mSaved.mTargetLeftTopObjPoint);
  EXPECT_EQ(loaded.mTargetRightBottomObjPoint, mSaved.mTargetRightBottomObjPoint);
  EXPECT_EQ(loaded.mTargetCenter, mSaved.mTargetCenter);
  EXPECT_EQ(loaded.mFactorFromImageToPhysics, mSaved.mFactorFromImageToPhysics);
  EXPECT_EQ(loaded.mTrackabilityScore, 0.75f);
  EXPECT_EQ(loaded.mDetectabilityScore, 0.1f);
  ExpectSameKeypoints(loaded.mKeypoints, mSaved.mKeypoints);

  ASSERT_EQ(loaded.mImages.size(), 1u);
  const KYRVision::ImageGray& image = loaded.mImages[0];
  ASSERT_EQ(image.size(), Eigen::Vector2i(200, 150));
  EXPECT_TRUE(image.isContiguous());
  // memcmp over 200 * 150 bytes is valid only because the loaded image was just checked to be
  // contiguous.
  EXPECT_EQ(std::memcmp(image.mData, mSaved.mImages[0].mData, 200 * 150), 0);

  const KYRVision::Camera& camera = loaded.mCamera;
  EXPECT_EQ(camera.width(), 200);
  EXPECT_EQ(camera.height(), 150);
  EXPECT_EQ(camera.intrinsicMatrix(), mSaved.mCamera.intrinsicMatrix());
  // The expected values are the reciprocals of fx = 500 and fy = 510, so the loaded camera must
  // agree with its own focal lengths.
  EXPECT_EQ(camera.inverseFocalLength(), Eigen::Vector2d(1 / 500.0, 1 / 510.0));
  const KYRVision::RadTanModel& d = camera.distortion();
  EXPECT_EQ(Eigen::Vector3d(d.mK1, d.mP2, d.mK3), Eigen::Vector3d(0.1, -0.002, 0.003));
}

TEST_F(ImageTargetFiles, FilesHaveTheDocumentedLayout) {
  // The keypoint file is the flag plus an 8-byte count (9 bytes), then 6 keypoints of 112 bytes
  // each. The image file is the flag, a 32-byte record header and 200 * 150 one-byte pixels.
  EXPECT_EQ(ReadBytes(mFiles.keypoints()).size(), 9u + 6 * 112);
  EXPECT_EQ(ReadBytes(mFiles.image()).size(), 1u + 32 + 200 * 150);
  const std::vector<std::uint8_t> camera = ReadBytes(mFiles.camera());
  ASSERT_EQ(camera.size(), 113u);
  double fy;
  // fy sits at 33: the flag, six 4-byte ints (up to 25) and the 8-byte fx before it; memcpy reads
  // it in the host's order, which matches the little-endian file on little-endian hosts.
  std::memcpy(&fy, camera.data() + 33, 8);
  EXPECT_EQ(camera[0], 1);
  EXPECT_EQ(fy, 510.0);

  const std::vector<std::uint8_t> header = ReadBytes(mFiles.header());
  const std::string text(header.begin(), header.end());
  // rfind(..., 0) == 0 tests that the header starts with this text: a "value0" object whose first
  // member is the name, indented by four spaces.
  EXPECT_EQ(text.rfind("{\n    \"value0\": {\n        \"mTargetName\": \"poster\",\n", 0), 0u) << text;
  const char* keys[] = {"\"mTargetPhysicalSize(0)\": 0.4", "\"mImages.size()\": 1", "\"mTargetCenter(0)\": 0.0125",
                        "\"mTrackabilityScore\": 0.75", "\"mDetectabilityScore\""};
  std::size_t last = 0;
  // Each key must be found after the previous one, which pins the order of members that the
  // position-based reader depends on.
  for (const char* key : keys) {
    const std::size_t at = text.find(key);
    EXPECT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
}

// Renaming the wrapper and members does not change what is loaded, and neither does reusing
// another member's key at the center's position. Only positions count.
TEST_F(ImageTargetFiles, HeaderIsReadByPositionNotByKey) {
  ReplaceInFile(mFiles.header(), "\"value0\"", "\"anything\"");
  ReplaceInFile(mFiles.header(), "\"mTargetName\"", "\"name\"");
  ReplaceInFile(mFiles.header(), "\"mTargetCenter(0)\"", "\"mTargetRightBottomObjPoint(0)\"");
  ImageTargetDetectableData loaded;
  ASSERT_TRUE(Load(loaded));
  EXPECT_EQ(loaded.mTargetCenter, mSaved.mTargetCenter);
  EXPECT_EQ(loaded.mTargetRightBottomObjPoint, mSaved.mTargetRightBottomObjPoint);

  // Values swapped between positions load swapped.
  ReplaceInFile(mFiles.header(), "\"mTrackabilityScore\": 0.75", "\"mTrackabilityScore\": 0.5");
  // The same `loaded` object is reused, so this also shows that a second load overwrites the
  // earlier values.
  ASSERT_TRUE(Load(loaded));
  EXPECT_EQ(loaded.mTrackabilityScore, 0.5f);
}

// mName always comes from the requested name; the header's name is kept separately in mStoredName.
TEST_F(ImageTargetFiles, HeaderNameIsKeptApartFromTheRequestedName) {
  ReplaceInFile(mFiles.header(), "\"mTargetName\": \"poster\"", "\"mTargetName\": \"other\"");
  ImageTargetDetectableData loaded;
  ASSERT_TRUE(Load(loaded));
  EXPECT_EQ(loaded.mName, "poster");
  EXPECT_EQ(loaded.mStoredName, "other");
}

// The header claims 3 images, but the image file holds one record, so slots 1 and 2 stay
// default-constructed and empty rather than failing the load.
TEST_F(ImageTargetFiles, ExtraImagesComeBackEmpty) {
  ReplaceInFile(mFiles.header(), "\"mImages.size()\": 1", "\"mImages.size()\": 3");
  ImageTargetDetectableData loaded;
  ASSERT_TRUE(Load(loaded));
  ASSERT_EQ(loaded.mImages.size(), 3u);
  EXPECT_FALSE(loaded.mImages[0].empty());
  EXPECT_TRUE(loaded.mImages[1].empty());
  EXPECT_TRUE(loaded.mImages[2].empty());
}

TEST_F(ImageTargetFiles, BigEndianFilesLoadTheSameValues) {
  // The widths mirror the keypoint layout. After the 8-byte count, each keypoint has three blocks
  // of rows, cols and two doubles (24 bytes each), then two 4-byte values and 32 descriptor bytes,
  // which gives 72 + 8 + 32 = 112.
  std::vector<int> keypointWidths = {8};
  for (int i = 0; i < 6; ++i) {
    for (int block = 0; block < 3; ++block) keypointWidths.insert(keypointWidths.end(), {4, 4, 8, 8});
    keypointWidths.insert(keypointWidths.end(), {4, 4});
    keypointWidths.insert(keypointWidths.end(), 32, 1);
  }
  ToBigEndian(mFiles.keypoints(), keypointWidths);
  ToBigEndian(mFiles.camera(), {4, 4, 4, 4, 4, 4, 8, 8, 4, 4, 8, 8, 4, 4, 8, 8, 8, 8, 8});
  // The image record is six 4-byte ints and an 8-byte pixel count, then the pixels, which are
  // never swapped.
  std::vector<int> imageWidths = {4, 4, 4, 4, 4, 4, 8};
  imageWidths.insert(imageWidths.end(), 200 * 150, 1);
  ToBigEndian(mFiles.image(), imageWidths);

  ImageTargetDetectableData loaded;
  ASSERT_TRUE(Load(loaded));
  ExpectSameKeypoints(loaded.mKeypoints, mSaved.mKeypoints);
  EXPECT_EQ(loaded.mCamera.intrinsicMatrix(), mSaved.mCamera.intrinsicMatrix());
  EXPECT_EQ(loaded.mCamera.distortion().mK2, 0.02);
  EXPECT_EQ(loaded.mImages[0].at(199, 149)[0], mSaved.mImages[0].at(199, 149)[0]);
}

TEST_F(ImageTargetFiles, EmptyKeypointFileGivesNoKeypoints) {
  // Keeps only the flag and the count, then sets the count to 0, giving a valid file with no
  // keypoint records.
  Truncate(mFiles.keypoints(), 9);
  Patch<std::uint64_t>(mFiles.keypoints(), 1, 0);
  ImageTargetDetectableData loaded;
  ASSERT_TRUE(Load(loaded));
  EXPECT_TRUE(loaded.mKeypoints.empty());
}

// A name with "../" is refused before any folder is made, both under the save path and above it. A
// target with no images is refused, and so is one whose only image is empty. An empty save path
// fails even with a valid target.
TEST_F(ImageTargetFiles, SavingNeedsAValidNameAndAnImage) {
  ImageTargetDetectableData target = KYRTest::MakeImageTarget("../escape");
  EXPECT_FALSE(saveImageTarget(mDir.path(), target));
  EXPECT_FALSE(KYRVision::IsDirectory(mDir.path() + "/TRACK_..") || KYRVision::IsDirectory(mDir.path() + "/../escape"));
  target.mName = "blank";
  target.mImages.clear();
  EXPECT_FALSE(saveImageTarget(mDir.path(), target));
  EXPECT_FALSE(KYRVision::IsDirectory(TargetFolderPath(mDir.path(), "blank")));
  target.mImages.emplace_back();
  EXPECT_FALSE(saveImageTarget(mDir.path(), target));
  EXPECT_FALSE(saveImageTarget("", KYRTest::MakeImageTarget("fine")));
}

TEST_F(ImageTargetFiles, UnwritableFolderIsAFailure) {
  // A regular file where the folder should go makes folder creation fail, and the save must report
  // it.
  const std::string blocker = mDir.file("file");
  WriteText(blocker, "not a folder");
  EXPECT_FALSE(saveImageTarget(blocker, mSaved));
}

// Every corrupt file is refused before the reader allocates what its counts
// promise, and the target passed in stays as it was.
TEST_F(ImageTargetFiles, CorruptFilesAreRefused) {
  // The saved target takes well under a megabyte; a refused count asks for gigabytes.
  constexpr std::size_t kAllocationCeiling = std::size_t(64) << 20;
  // NaN and the 100000-deep bracket string are built once and captured by the cases that need
  // them; the deep string checks that the header parser limits nesting instead of recursing
  // without bound.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    const char* label;
    std::function<void(const Files&)> corrupt;
  };
  // Offsets follow the layouts above. In the keypoint file, 9 starts the first record and 9 + 112
  // + 24 is the rows of the second record's second block. In the image file, 1 is the channel
  // count, 17 the width and 25 the pixel count. In the camera file, 25 is fx, 33 fy, 65 the
  // distortion block's rows, and 73 + 16 its third value.
  const Case cases[] = {
      {"header missing", [](const Files& f) { KYRVision::RemoveAll(f.header()); }},
      {"header not json", [](const Files& f) { WriteText(f.header(), "{\"value0\": {"); }},
      {"header root is an array", [](const Files& f) { WriteText(f.header(), "[1, 2]"); }},
      {"header body not an object", [](const Files& f) { WriteText(f.header(), "{\"value0\": 5}"); }},
      {"header with 13 members", [](const Files& f) { ReplaceInFile(f.header(), ",\n        \"mDetectabilityScore\"", "}, \"x\": {\"y\""); }},
      {"name not a string", [](const Files& f) { ReplaceInFile(f.header(), "\"poster\"", "7"); }},
      {"size not a number", [](const Files& f) { ReplaceInFile(f.header(), ": 0.4", ": \"0.4\""); }},
      {"deeply nested value", [&](const Files& f) { ReplaceInFile(f.header(), ": 0.4", ": " + deep); }},
      {"image count 1.0", [](const Files& f) { ReplaceInFile(f.header(), "\"mImages.size()\": 1", "\"mImages.size()\": 1.0"); }},
      {"image count 0", [](const Files& f) { ReplaceInFile(f.header(), "\"mImages.size()\": 1", "\"mImages.size()\": 0"); }},
      {"image count -1", [](const Files& f) { ReplaceInFile(f.header(), "\"mImages.size()\": 1", "\"mImages.size()\": -1"); }},
      {"image count huge", [](const Files& f) { ReplaceInFile(f.header(), "\"mImages.size()\": 1", "\"mImages.size()\": 4000000000"); }},
      {"score beyond float", [](const Files& f) { ReplaceInFile(f.header(), "0.75", "1e300"); }},
      // The corners become the float bounds of the target's summary.
      {"left-top corner beyond float", [](const Files& f) { ReplaceInFile(f.header(), "\"mTargetLeftTopObjPoint(0)\": -0.2", "\"mTargetLeftTopObjPoint(0)\": -1e39"); }},
      {"right-bottom corner beyond float", [](const Files& f) { ReplaceInFile(f.header(), "\"mTargetRightBottomObjPoint(1)\": 0.15", "\"mTargetRightBottomObjPoint(1)\": 1e39"); }},
      {"keypoints missing", [](const Files& f) { KYRVision::RemoveAll(f.keypoints()); }},
      {"keypoints empty file", [](const Files& f) { Truncate(f.keypoints(), 0); }},
      {"keypoints bad flag", [](const Files& f) { Patch<std::uint8_t>(f.keypoints(), 0, 7); }},
      {"keypoints truncated", [](const Files& f) { Truncate(f.keypoints(), 9 + 6 * 112 - 1); }},
      {"keypoints count short", [](const Files& f) { Truncate(f.keypoints(), 5); }},
      {"keypoint count huge", [](const Files& f) { Patch<std::uint64_t>(f.keypoints(), 1, std::uint64_t(1) << 60); }},
      // Fits in memory but not in the file: only the check against the bytes left refuses it.
      {"keypoint count beyond the file", [](const Files& f) { Patch<std::uint64_t>(f.keypoints(), 1, std::uint64_t(1) << 26); }},
      {"keypoint count one more", [](const Files& f) { Patch<std::uint64_t>(f.keypoints(), 1, 7); }},
      {"keypoint block rows 3", [](const Files& f) { Patch<std::int32_t>(f.keypoints(), 9 + 112 + 24, 3); }},
      {"keypoint block cols 2", [](const Files& f) { Patch<std::int32_t>(f.keypoints(), 9 + 52, 2); }},
      {"keypoint block rows negative", [](const Files& f) { Patch<std::int32_t>(f.keypoints(), 9, -2); }},
      {"keypoint position nan", [&](const Files& f) { Patch<double>(f.keypoints(), 9 + 8, nan); }},
      {"image missing", [](const Files& f) { KYRVision::RemoveAll(f.image()); }},
      {"image truncated", [](const Files& f) { Truncate(f.image(), 1 + 32 + 100); }},
      {"image record header short", [](const Files& f) { Truncate(f.image(), 20); }},
      {"image three channels", [](const Files& f) { Patch<std::int32_t>(f.image(), 1, 3); }},
      {"image huge width", [](const Files& f) { Patch<std::int32_t>(f.image(), 17, 1 << 30); }},
      {"image pixel count huge", [](const Files& f) { Patch<std::uint64_t>(f.image(), 25, std::uint64_t(1) << 62); }},
      {"camera missing", [](const Files& f) { KYRVision::RemoveAll(f.camera()); }},
      {"camera truncated", [](const Files& f) { Truncate(f.camera(), 112); }},
      {"camera fx zero", [](const Files& f) { Patch<double>(f.camera(), 25, 0.0); }},
      {"camera fy nan", [&](const Files& f) { Patch<double>(f.camera(), 33, nan); }},
      {"camera fx infinite", [](const Files& f) { Patch<double>(f.camera(), 25, HUGE_VAL); }},
      {"camera width negative", [](const Files& f) { Patch<std::int32_t>(f.camera(), 9, -200); }},
      {"camera size block 3 x 1", [](const Files& f) { Patch<std::int32_t>(f.camera(), 1, 3); }},
      {"camera distortion block 4 x 1", [](const Files& f) { Patch<std::int32_t>(f.camera(), 65, 4); }},
      {"camera distortion nan", [&](const Files& f) { Patch<double>(f.camera(), 73 + 16, nan); }},
  };
  // Each case rewrites a clean target first, so the damage never stacks. The ceiling covers only
  // the load, and the largest single request it records must stay within 64 MiB.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KYRVision::RemoveAll(mFiles.folder);
    ASSERT_TRUE(saveImageTarget(mDir.path(), mSaved));
    c.corrupt(mFiles);
    ImageTargetDetectableData target;
    // A non-empty sentinel name shows that a refused load does not write even the name it was
    // asked for.
    target.mName = "sentinel";
    {
      const KYRTest::AllocationCeiling ceiling(kAllocationCeiling);
      EXPECT_FALSE(Load(target));
      EXPECT_LE(ceiling.largestRequest(), kAllocationCeiling);
    }
    EXPECT_EQ(target.mName, "sentinel");
    EXPECT_TRUE(target.mKeypoints.empty());
    EXPECT_TRUE(target.mImages.empty());
  }
}

// The lookup names must stay inside the data path. Here, data/TRACK_x exists but is empty, and a
// complete target x sits beside the data folder, so "x/../../TRACK_x" would resolve to it through
// data/TRACK_x/../../TRACK_x. The backslash form, the empty name and "/" must also fail. The final
// load from the parent folder shows that the target itself is valid.
TEST(ImageTargetFilesNames, NamesThatLeaveTheDataPathAreNeverRead) {
  KYRTest::TempDir dir;
  // A complete target beside the data path; "x/../../TRACK_x" would reach it
  // through the folder data/TRACK_x.
  const std::string dataPath = dir.file("data");
  KYRVision::CreateDirectories(dataPath + "/TRACK_x");
  ASSERT_TRUE(saveImageTarget(dir.path(), KYRTest::MakeImageTarget("x")));
  ImageTargetDetectableData target;
  for (const char* name : {"x/../../TRACK_x", "x\\..\\..\\TRACK_x", "", "/"})
    EXPECT_FALSE(loadImageTarget(dataPath, name, target)) << name;
  EXPECT_TRUE(loadImageTarget(dir.path(), "x", target));
}

}  // namespace
