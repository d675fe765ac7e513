/*
 * Checks the target base classes and the on-disk folder rules: the default values and type codes
 * seen through Target, which names may become a folder, how the data path is joined to a folder
 * name, and how detectTargetType picks a type from the files present. Folders are filled with
 * empty files because detection only looks at which names exist. The type codes used are 0 for
 * none, 1 image, 2 QR code, 3 CAD and 4 map.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "KYRSDK/ObjectTracker/Target/CADTargetDetectableData.h"
#include "KYRSDK/ObjectTracker/Target/ImageTargetDetectableData.h"
#include "KYRSDK/ObjectTracker/Target/MapTargetDetectableData.h"
#include "KYRSDK/ObjectTracker/Target/QRCodeTargetDetectableData.h"
#include "KYRSDK/ObjectTracker/Target/TargetFileNames.h"
#include "KYRSDK/ObjectTracker/Target/TargetTypeDetection.h"
#include "KYRVision/File/FileSystem.h"
#include "support/TestSupport.h"

using namespace KYRSDK;

namespace {

// Only the full set of four counts as an image target; the first three alone give type 0.
const std::vector<std::string> kImageFiles = {"TRACK_IMG_TARGET_CAM.cam", "TRACK_IMG_TARGET_IMG.dat",
                                              "TRACK_IMG_TARGET_KPT.dat", "TRACK_IMG_TARGET_CONFIG.json"};
// Both files are needed: the header alone gives type 0.
const std::vector<std::string> kQRFiles = {"TRACK_QRCODE_TARGET_IMG.png", "TRACK_QRCODE_TARGET_CONFIG.json"};
const std::vector<std::string> kCADFiles = {"TRACK_CAD_TARGET_CAD_MODEL.obj", "TRACK_CAD_TARGET_TEMPLATE.dat"};
const std::vector<std::string> kMapFiles = {"TRACK_MAP_TARGET_DATA.dat", "TRACK_MAP_TARGET_CONFIG.json"};

// Type detection only looks at which files exist, so empty files do.
void Touch(const std::string& folder, const std::vector<std::string>& files) {
  KYRVision::CreateDirectories(folder);
  // The temporary stream creates the file or empties an existing one, and writing "" leaves it
  // empty.
  for (const std::string& file : files) std::ofstream(folder + "/" + file) << "";
}

}  // namespace

// Expected codes are the vector indices, so the push order fixes which class must report which
// code.
TEST(TargetClasses, TypeCodesAndDefaultsThroughTheBase) {
  std::vector<std::unique_ptr<Target>> targets;
  targets.push_back(std::make_unique<Target>());
  targets.push_back(std::make_unique<ImageTargetDetectableData>());
  targets.push_back(std::make_unique<QRCodeTargetDetectableData>());
  targets.push_back(std::make_unique<CADTargetDetectableData>());
  targets.push_back(std::make_unique<MapTargetDetectableData>());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    EXPECT_EQ(targets[i]->getType(), static_cast<std::int32_t>(i));
    EXPECT_EQ(targets[i]->mName, "unknown");
    EXPECT_TRUE(targets[i]->mTargetPhysicalSize.isZero());
  }

  const ImageTargetDetectableData image;
  EXPECT_TRUE(image.mKeypoints.empty());
  EXPECT_TRUE(image.mImages.empty());
  // A default camera has identity intrinsics.
  EXPECT_TRUE(image.mCamera.intrinsicMatrix().isIdentity());
  const ImageTargetKeypoint keypoint;
  // -1 marks a keypoint with no level or position yet.
  EXPECT_EQ(keypoint.mLevel, -1);
  EXPECT_EQ(keypoint.mPos, Eigen::Vector2d(-1, -1));

  const MapTargetDetectableData map;
  EXPECT_EQ(map.mTargetName, "KYRMAP_Default");
  EXPECT_EQ(map.mAxisSize, 0.1);
  EXPECT_EQ(map.mVersion.load(), 0u);

  const QRCodeTargetDetectableData qr;
  EXPECT_EQ(qr.mPixelPerBlock, 15);
  EXPECT_EQ(qr.mModel, nullptr);

  const CADTargetDetectableData cad;
  EXPECT_EQ(cad.mBoundsMin, Eigen::Vector3f(-1, -1, -1));
  EXPECT_EQ(cad.mBoundsMax, Eigen::Vector3f(1, 1, 1));
}

// ".." passes as a plain name, while an empty name, any slash or backslash and an embedded NUL are
// refused; an empty folder path marks a refused name, and detection gives 0 for every case here.
TEST(TargetFolder, OnlyPlainNamesHaveAFolder) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"poster", true},   {"..", true},           {"a.b-c_d", true},   {"", false},
      {"../x", false},    {"a/b", false},         {"/etc", false},     {"a\\b", false},
      {"..\\x", false},   {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidTargetName(c.name), c.valid) << c.name;
    EXPECT_EQ(TargetFolderPath("/data", c.name).empty(), !c.valid) << c.name;
    EXPECT_EQ(detectTargetType("/data", c.name), 0) << c.name;
  }
}

// A trailing slash on the data path is not doubled, and an empty data path gives an empty folder
// path, as a refused name does.
TEST(TargetFolder, JoinsTheDataPathWithOneSeparator) {
  EXPECT_EQ(TargetFolderPath("/data", "poster"), "/data/TRACK_poster");
  EXPECT_EQ(TargetFolderPath("/data/", "poster"), "/data/TRACK_poster");
  EXPECT_EQ(TargetFolderPath("", "poster"), "");
  // The file name is the stem, suffix and extension joined together.
  EXPECT_EQ(TargetFilePath("/data/TRACK_poster", TargetFileNames::kImageTargetStem, TargetFileNames::kKeypointSuffix,
                           TargetFileNames::kDataExtension),
            "/data/TRACK_poster/TRACK_IMG_TARGET_KPT.dat");
}

// Image wins over QR code, and CAD over map; a partial set of a higher kind does not hide a
// complete lower one, and partial sets alone give 0.
TEST(TargetFolder, TypeFollowsTheFilesPresentInOrderOfPrecedence) {
  struct Case {
    const char* label;
    std::vector<std::vector<std::string>> fileSets;
    std::int32_t type;
  };
  // The first three names leave out the config file.
  const std::vector<std::string> threeImageFiles(kImageFiles.begin(), kImageFiles.begin() + 3);
  const Case cases[] = {
      {"image", {kImageFiles}, 1},
      {"qr", {kQRFiles}, 2},
      {"cad", {kCADFiles}, 3},
      {"map", {kMapFiles}, 4},
      {"image and qr", {kImageFiles, kQRFiles}, 1},
      {"three image files and qr", {threeImageFiles, kQRFiles}, 2},
      {"three image files", {threeImageFiles}, 0},
      {"qr header only", {{kQRFiles[1]}}, 0},
      {"cad and map", {kMapFiles, kCADFiles}, 3},
      {"nothing", {}, 0},
  };
  KYRTest::TempDir dir;
  for (const Case& c : cases) {
    // The case index (&c - cases) gives each case its own folder t_0, t_1 and so on, so files from
    // one case never reach the next.
    const std::string name = std::string("t_") + std::to_string(&c - cases);
    // Created up front so the "nothing" case still has an existing, empty folder.
    KYRVision::CreateDirectories(TargetFolderPath(dir.path(), name));
    for (const auto& files : c.fileSets) Touch(TargetFolderPath(dir.path(), name), files);
    EXPECT_EQ(detectTargetType(dir.path(), name), c.type) << c.label;
  }
}

// Results are not kept between calls: each query reflects the folder as it is now and the data
// path it was given.
TEST(TargetFolder, ChangedFoldersAndOtherDataPathsAreSeenAfresh) {
  KYRTest::TempDir first, second;
  const std::string folder = TargetFolderPath(first.path(), "poster");
  EXPECT_EQ(detectTargetType(first.path(), "poster"), 0);
  Touch(folder, kImageFiles);
  EXPECT_EQ(detectTargetType(first.path(), "poster"), 1);
  // Asking twice gives the same answer while the files stay unchanged.
  EXPECT_EQ(detectTargetType(first.path(), "poster"), 1);
  // The same name under another data path is another folder.
  EXPECT_EQ(detectTargetType(second.path(), "poster"), 0);
  Touch(TargetFolderPath(second.path(), "poster"), kMapFiles);
  EXPECT_EQ(detectTargetType(second.path(), "poster"), 4);

  // After removal the same name finds nothing again.
  KYRVision::RemoveAll(folder);
  EXPECT_EQ(detectTargetType(first.path(), "poster"), 0);
  Touch(folder, kQRFiles);
  EXPECT_EQ(detectTargetType(first.path(), "poster"), 2);
  // Files of a kind that takes precedence, added later, decide from then on.
  Touch(folder, kImageFiles);
  EXPECT_EQ(detectTargetType(first.path(), "poster"), 1);
}
