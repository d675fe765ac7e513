/*
 * Exercises TargetManager against a temporary data path that SetUp fills with real target folders.
 * The tests cover what each add puts into the target, model and summary tables, the boxes reported
 * by getTargetInformation, failed loads leaving no entries, a repeated name keeping the first
 * target, and pyramid settings taken from FrameworkConfig. They also cover switching targets off
 * and on by name and type, including while another thread reads. Each test builds its own manager
 * from mConfig or from a changed config.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <string>
#include <thread>

#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Target/ImageTargetFiles.h"
#include "KYRSDK/ObjectTracker/Target/TargetFileNames.h"
#include "KYRSDK/ObjectTracker/Target/TargetManager.h"
#include "KYRSDK/ObjectTracker/Target/TargetTypeDetection.h"
#include "KYRVision/File/FileSystem.h"
#include "TargetFixtures.h"
#include "module/KYRVision/Model/MeshFixtures.h"
#include "support/TestSupport.h"

using namespace KYRSDK;

namespace {

using Info = HALVORN::TargetInformation;

// The stored name differs from the folder name so tests can tell the requested name from the
// header's; width 0.2 and height 0.3 give the half-size box of 0.1 by 0.15, and 8 pixels per block
// matches RenderQRSymbol(8, ...).
std::string QRHeader(const std::string& storedName) {
  return KYRTest::QRHeaderText({"\"Version\": 2", "\"Target Name\": \"" + storedName + "\"",
                                "\"Target Width (m)\": 0.2", "\"Target Height (m)\": 0.3", "\"Pixel per Block\": 8"});
}

// A data path holding an image target "poster" (header name "Poster Print"),
// a QR-code target "marker", a map-target folder "room" and a corrupt image
// target "broken".
class TargetManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    ImageTargetDetectableData image = KYRTest::MakeImageTarget("poster");
    // Saved first so the header exists; only then is its name rewritten.
    ASSERT_TRUE(saveImageTarget(mDir.path(), image));
    const std::string header = TargetFolderPath(mDir.path(), "poster") + "/TRACK_IMG_TARGET_CONFIG.json";
    std::vector<std::uint8_t> bytes = KYRTest::ReadBytes(header);
    std::string text(bytes.begin(), bytes.end());
    // 8 is the length of "\"poster\"" with both quotes, and only the first occurrence is replaced.
    text.replace(text.find("\"poster\""), 8, "\"Poster Print\"");
    KYRTest::WriteText(header, text);

    // Seed 3; a later test redraws with seed 4 to change the symbol.
    KYRTest::WriteQRCodeTarget(mDir.path(), "marker", QRHeader("Marker One"), KYRTest::RenderQRSymbol(8, 3).image);

    const std::string room = TargetFolderPath(mDir.path(), "room");
    KYRVision::CreateDirectories(room);
    // A minimal map folder: detection sees type 4, but addMapTarget is expected to fail.
    KYRTest::WriteText(room + "/TRACK_MAP_TARGET_CONFIG.json", "{\"value0\": {}}");
    KYRTest::WriteText(room + "/TRACK_MAP_TARGET_DATA.dat", "\x01");

    // Reuses the saved image data under a new folder, then overwrites its camera file with a few
    // bytes so that loading it fails.
    image.mName = "broken";
    ASSERT_TRUE(saveImageTarget(mDir.path(), image));
    KYRTest::WriteText(TargetFolderPath(mDir.path(), "broken") + "/TRACK_IMG_TARGET_CAM.cam", "\x01short");
  }

  KYRTest::TempDir mDir;
  FrameworkConfig mConfig;
};


TEST_F(TargetManagerTest, FoldersAreRecognisedByTheirFiles) {
  EXPECT_EQ(detectTargetType(mDir.path(), "poster"), 1);
  EXPECT_EQ(detectTargetType(mDir.path(), "marker"), 2);
  EXPECT_EQ(detectTargetType(mDir.path(), "room"), 4);
  EXPECT_EQ(detectTargetType(mDir.path(), "missing"), 0);
}

// mName and every table key are the requested name, while mStoredName keeps the name from the
// header.
TEST_F(TargetManagerTest, EveryTableUsesTheRequestedName) {
  TargetManager manager(mConfig);
  ASSERT_TRUE(manager.addImageTarget("poster", mDir.path()));
  ASSERT_TRUE(manager.addQRCodeTarget("marker", mDir.path()));

  const ImageTargetDetectableData& image = *manager.imageTargets().at("poster");
  EXPECT_EQ(image.mName, "poster");
  EXPECT_EQ(image.mStoredName, "Poster Print");
  EXPECT_EQ(image.mKeypoints.size(), 6u);
  EXPECT_EQ(manager.imageTrackingModels().at("poster")->mName, "poster");
  EXPECT_EQ(manager.imageTrackingModels().at("poster")->mPoints.size(), 3u);

  const QRCodeTargetDetectableData& qr = *manager.qrCodeTargets().at("marker");
  EXPECT_EQ(qr.mStoredName, "Marker One");
  const QRCodeTargetTrackingModel& qrModel = *manager.qrCodeTrackingModels().at("marker");
  EXPECT_EQ(qrModel.mName, "marker");
  // The tracking model shares the target's symbol model rather than holding its own.
  EXPECT_EQ(qrModel.mSymbolModel.get(), qr.mModel.get());

  ASSERT_EQ(manager.summaries().size(), 2u);
  const TargetSummary& posterSummary = manager.summaries().at("poster");
  EXPECT_EQ(posterSummary.mType, 1);
  // The image summary box comes from the object-space corners set in MakeImageTarget, plus and
  // minus 0.2 by 0.15.
  EXPECT_EQ(posterSummary.mMinCorner, Eigen::Vector3f(-0.2f, -0.15f, 0));
  EXPECT_EQ(posterSummary.mMaxCorner, Eigen::Vector3f(0.2f, 0.15f, 0));

  const TargetManager::InformationTable info = manager.getTargetInformation();
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info.at("poster").mName, "poster");
  EXPECT_EQ(info.at("poster").mType, 1);
  EXPECT_EQ(info.at("poster").mMin, (std::array<double, 3>{-0.2, -0.15, 0}));
  EXPECT_EQ(info.at("marker").mName, "marker");
  EXPECT_TRUE(info.at("marker").mEnabled);
}

// The summary box is half of mDetectQRCodePhysicalLength on each side (the default gives plus and
// minus 0.5, 0.1 gives 0.05), while the information box uses the header's printed width and height
// halved.
TEST_F(TargetManagerTest, QRCodeBoxesFollowConfigurationAndPrintedSize) {
  TargetManager manager(mConfig);
  ASSERT_TRUE(manager.addQRCodeTarget("marker", mDir.path()));
  EXPECT_EQ(manager.summaries().at("marker").mMinCorner, Eigen::Vector3f(-0.5f, -0.5f, 0));
  EXPECT_EQ(manager.summaries().at("marker").mMaxCorner, Eigen::Vector3f(0.5f, 0.5f, 0));
  const Info info = manager.getTargetInformation().at("marker");
  EXPECT_EQ(info.mType, 2);
  EXPECT_DOUBLE_EQ(info.mMin[0], -0.1);
  EXPECT_DOUBLE_EQ(info.mMin[1], -0.15);
  EXPECT_DOUBLE_EQ(info.mMax[1], 0.15);

  FrameworkConfig small;
  small.mDetectQRCodePhysicalLength.mValue = 0.1;
  TargetManager other(small);
  ASSERT_TRUE(other.addQRCodeTarget("marker", mDir.path()));
  EXPECT_EQ(other.summaries().at("marker").mMaxCorner, Eigen::Vector3f(0.05f, 0.05f, 0));
}

// Covered: a corrupt file, a missing folder, an empty data path, a name with a separator, a QR
// load of an image folder and a map folder. None leaves an entry in any table.
TEST_F(TargetManagerTest, TargetsThatCannotLoadLeaveNothingBehind) {
  TargetManager manager(mConfig);
  EXPECT_FALSE(manager.addImageTarget("broken", mDir.path()));
  EXPECT_FALSE(manager.addImageTarget("missing", mDir.path()));
  EXPECT_FALSE(manager.addImageTarget("poster", ""));
  EXPECT_FALSE(manager.addImageTarget("../poster", mDir.path()));
  EXPECT_FALSE(manager.addQRCodeTarget("poster", mDir.path()));
  EXPECT_FALSE(manager.addQRCodeTarget("marker", ""));
  // Map targets wait for the map implementation: their folder is recognised, loading fails.
  EXPECT_FALSE(manager.addMapTarget("room", mDir.path()));
  EXPECT_FALSE(manager.addMapTarget("room", ""));
  EXPECT_TRUE(manager.imageTargets().empty());
  EXPECT_TRUE(manager.imageTrackingModels().empty());
  EXPECT_TRUE(manager.qrCodeTargets().empty());
  EXPECT_TRUE(manager.qrCodeTrackingModels().empty());
  EXPECT_TRUE(manager.mapTargets().empty());
  EXPECT_TRUE(manager.summaries().empty());
  EXPECT_TRUE(manager.getTargetInformation().empty());
}

// The second add reports success but keeps the first object, so the "Replaced" header written in
// between is never read.
TEST_F(TargetManagerTest, SecondAddOfANameKeepsTheFirstTarget) {
  TargetManager manager(mConfig);
  ASSERT_TRUE(manager.addQRCodeTarget("marker", mDir.path()));
  const QRCodeTargetDetectableData* first = manager.qrCodeTargets().at("marker").get();
  KYRTest::WriteQRCodeTarget(mDir.path(), "marker", QRHeader("Replaced"), KYRTest::RenderQRSymbol(8, 4).image);
  EXPECT_TRUE(manager.addQRCodeTarget("marker", mDir.path()));
  EXPECT_EQ(manager.qrCodeTargets().size(), 1u);
  EXPECT_EQ(manager.qrCodeTargets().at("marker").get(), first);
  EXPECT_EQ(first->mStoredName, "Marker One");
}

// The cases expect the configured level count kept within 1..4 (260 gives 4, 0 gives 1), the
// factor passed through unchanged, and the QR-code model given the same level count.
TEST_F(TargetManagerTest, ModelsTakeLevelsAndFactorFromTheConfiguration) {
  struct Case {
    int configured;
    double factor;
    std::size_t levels;
  };
  const Case cases[] = {{4, 0.5, 4}, {260, 0.5, 4}, {0, 0.5, 1}, {3, 0.6, 3}};
  for (const Case& c : cases) {
    FrameworkConfig config;
    config.mTrackerImageTargetPyramidLevel.mValue = c.configured;
    config.mTrackerImageTargetPyramidDownScale.mValue = c.factor;
    TargetManager manager(config);
    ASSERT_TRUE(manager.addImageTarget("poster", mDir.path()));
    ASSERT_TRUE(manager.addQRCodeTarget("marker", mDir.path()));
    const ImageTargetTrackingModel& model = *manager.imageTrackingModels().at("poster");
    EXPECT_EQ(model.mLevels, c.levels) << c.configured;
    EXPECT_EQ(model.mFactor, c.factor);
    EXPECT_EQ(model.mScaleTables.mScales.size(), c.levels);
    EXPECT_EQ(model.mPyramid.size(), c.levels);
    EXPECT_EQ(manager.qrCodeTrackingModels().at("marker")->mLevels, c.levels);
  }
}

// The cube spans -20..80, 10..110 and 30..130 mm, and a scale of 0.001 turns that into the metre
// box checked below.
TEST_F(TargetManagerTest, CADTargetsCarryTheirMeshBoxAndACompleteModelRecord) {
  // A 100 mm cube from (-20, 10, 30) mm; "ghost" has no folder, so no mesh.
  const std::string folder = TargetFolderPath(mDir.path(), "engine");
  ASSERT_TRUE(KYRVision::CreateDirectories(folder));
  KYRTest::WriteText(folder + "/TRACK_CAD_TARGET_CAD_MODEL.obj", KYRTest::CubeObjText(Eigen::Vector3f(-20, 10, 30), 100));
  KYRTest::WriteText(folder + "/TRACK_CAD_TARGET_TEMPLATE.dat", "");

  TargetManager manager(mConfig);
  EXPECT_TRUE(manager.addCADTarget("engine", mDir.path()));
  // Adding "engine" again still succeeds and adds nothing, so the table ends with engine and
  // ghost.
  EXPECT_TRUE(manager.addCADTarget("engine", mDir.path()));
  EXPECT_TRUE(manager.addCADTarget("ghost", mDir.path()));
  EXPECT_FALSE(manager.addCADTarget("a/b", mDir.path()));
  ASSERT_EQ(manager.cadTargets().size(), 2u);

  const Info info = manager.getTargetInformation().at("engine");
  EXPECT_EQ(info.mName, "engine");
  EXPECT_EQ(info.mType, 3);
  const std::array<double, 3> lo = {-0.02, 0.01, 0.03}, hi = {0.08, 0.11, 0.13};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(info.mMin[i], lo[i], 1e-6) << i;
    EXPECT_NEAR(info.mMax[i], hi[i], 1e-6) << i;
  }
  // With no mesh the box stays inverted, from float max down to minus float max.
  const double big = std::numeric_limits<float>::max();
  EXPECT_EQ(manager.getTargetInformation().at("ghost").mMin, (std::array<double, 3>{big, big, big}));
  EXPECT_EQ(manager.getTargetInformation().at("ghost").mMax, (std::array<double, 3>{-big, -big, -big}));

  const CADTargetDetectableData& target = *manager.cadTargets().at("engine");
  const CADTargetModelRecord& record = manager.cadModelRecords().at("engine");
  EXPECT_EQ(record.mType, 3);
  EXPECT_EQ(record.mName, "engine");
  ASSERT_NE(record.mObjectModel, nullptr);
  EXPECT_EQ(record.mObjectModel, target.mObjectModel);
  EXPECT_EQ(record.mObjectModel->name(), "engine");
  EXPECT_EQ(record.mObjectModel->modelPath(), folder + "/TRACK_CAD_TARGET_CAD_MODEL.obj");
  EXPECT_TRUE(record.mObjectModel->auxiliaryPath().empty());
  // A new record gets these fixed parameter values and empty record lists.
  const std::array<float, 6> values = {0, 1, 0, 0, 0, 1};
  EXPECT_EQ(record.mParameters.mValues, values);
  EXPECT_TRUE(record.mParameters.mFirstRecords.empty());
  EXPECT_TRUE(record.mParameters.mSecondRecords.empty());
  EXPECT_EQ(record.mParameters.mValue, 0u);
  EXPECT_EQ(record.mParameters.mScale, 0.001f);
  EXPECT_EQ(manager.cadModelRecords().count("ghost"), 1u);

  // The box was read without keeping the mesh; asking again reads it anew.
  const auto first = target.mObjectModel->getMeshModel(false);
  EXPECT_TRUE(first->mLoaded);
  EXPECT_NE(target.mObjectModel->getMeshModel(false), first);
}

// mBounds is read as x min, x max, y min, y max, z min, z max; e.g. {-1, 2, -3, 4, -5, 6} gives
// min (-1, -3, -5) and max (2, 4, 6).
TEST_F(TargetManagerTest, MapTargetInformationReportsTheMapBounds) {
  TargetManager manager(mConfig);
  MapTargetDetectableData map;
  map.mName = "room";
  map.mBounds = {-1, 2, -3, 4, -5, 6};
  const Info info = manager.toTargetInformation(map);
  EXPECT_EQ(info.mName, "room");
  EXPECT_EQ(info.mType, 4);
  EXPECT_EQ(info.mMin, (std::array<double, 3>{-1, -3, -5}));
  EXPECT_EQ(info.mMax, (std::array<double, 3>{2, 4, 6}));
  // A plain Target reports a zero box.
  EXPECT_EQ(manager.toTargetInformation(Target()).mMax, (std::array<double, 3>{0, 0, 0}));
}

// Steps run in order on one manager, so each expects the state left by the one before. An entry
// changes a target only when both name and type match, and setTargetInformation still returns true
// when entries are skipped. isTargetActive is expected to equal the Off flag, and mEnabled its
// opposite.
TEST_F(TargetManagerTest, CallerSwitchesTargetsOffAndOnByNameAndType) {
  TargetManager manager(mConfig);
  ASSERT_TRUE(manager.addImageTarget("poster", mDir.path()));
  ASSERT_TRUE(manager.addQRCodeTarget("marker", mDir.path()));
  auto entry = [](std::int32_t type, bool enabled) {
    Info info;
    info.mType = type;
    info.mEnabled = enabled;
    return info;
  };
  struct Step {
    const char* label;
    TargetManager::InformationTable entries;
    bool posterOff, markerOff;
  };
  const Step steps[] = {
      {"poster off", {{"poster", entry(1, false)}}, true, false},
      {"off again changes nothing", {{"poster", entry(1, false)}}, true, false},
      {"wrong type is skipped", {{"marker", entry(1, false)}}, true, false},
      {"unknown name is skipped", {{"nothing", entry(2, false)}, {"marker", entry(7, false)}}, true, false},
      {"marker off", {{"marker", entry(2, false)}}, true, true},
      {"poster on once is on", {{"poster", entry(1, true)}}, false, true},
      {"both on", {{"poster", entry(1, true)}, {"marker", entry(2, true)}}, false, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    EXPECT_TRUE(manager.setTargetInformation(step.entries));
    EXPECT_EQ(manager.isTargetActive("poster"), step.posterOff);
    EXPECT_EQ(manager.isTargetActive("marker"), step.markerOff);
    const TargetManager::InformationTable info = manager.getTargetInformation();
    EXPECT_EQ(info.at("poster").mEnabled, !step.posterOff);
    EXPECT_EQ(info.at("marker").mEnabled, !step.markerOff);
  }
}

// One thread keeps polling while this one toggles the target 2000 times. The last pass (i = 1999)
// enables it, so the final isTargetActive is false, matching the pairing in the test above.
TEST_F(TargetManagerTest, SwitchingWhileNodesReadIsSafe) {
  TargetManager manager(mConfig);
  ASSERT_TRUE(manager.addQRCodeTarget("marker", mDir.path()));
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) (void)manager.isTargetActive("marker");
  });
  for (int i = 0; i < 2000; ++i) {
    Info info;
    info.mType = 2;
    info.mEnabled = i % 2 == 1;
    manager.setTargetInformation({{"marker", info}});
  }
  // The atomic flag is what ends the reader loop before join.
  done = true;
  reader.join();
  EXPECT_FALSE(manager.isTargetActive("marker"));
}

}  // namespace
