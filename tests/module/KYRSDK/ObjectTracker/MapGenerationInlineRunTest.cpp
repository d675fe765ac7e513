#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "FrameworkProbe.h"
#include "ImageTarget/PhotoTarget.h"
#include "KYRSDK/ObjectTracker/Framework/TrackerNodeData.h"
#include "KYRSDK/ObjectTracker/Node/SLAMNode.h"
#include "KYRSDK/SLAM/Framework/SLAMFramework.h"
#include "KYRVision/Image/ColorConversion.h"
#include "SLAM/SlamScene.h"
#include "SLAM/WalkFigures.h"
#include "support/TestSupport.h"

// Map targets with every node on the caller's thread (inline detection, the
// mapper inline through the SLAM property file): two runs over the same
// rendered walk give the same map and the same poses, bit for bit; and the
// map-target walk of the interface suite, generated, saved and reloaded, is
// tracked within its accuracy bounds whatever the machine's load.

namespace {

constexpr const char* kMapName = "Room";

struct RunRecord {
  std::vector<std::int32_t> statuses;
  std::vector<KYRVision::SE3> poses;
  std::uint64_t version = 0;
  std::size_t keyframes = 0, mapPoints = 0;
  std::vector<KYRSDK::MapPointSample> sampledPoints;  // every 10th
};

const std::vector<KYRTest::SlamFrame>& Walk() {
  static const std::vector<KYRTest::SlamFrame> frames = KYRTest::RenderSlamWalk(16, 0.0, 1.0 / 40);
  return frames;
}

// Detection and the mapper on the caller's thread, the SLAM settings in `dir`.
KYRSDK::FrameworkConfig InlineConfig(const KYRTest::TempDir& dir, const std::string& targetPath,
                                     const std::vector<std::string>& names) {
  std::ofstream(dir.file("slam.json")) << R"({"Config.Mapper.RunOnBackground": false})";
  KYRSDK::FrameworkConfig config = KYRTest::ImageTargetConfig(targetPath, names);
  config.mDetectThreadedMode.mValue = false;
  config.mConfigExtendedTrackerConfigFile.mValue = dir.file("slam.json");
  return config;
}

// Runs the walk through an initialised framework: per frame the map's status
// and pose in the tracker node's record; then the map's version and points.
RunRecord RunWalk(KYRTest::FrameworkProbe& framework, const std::vector<KYRTest::SlamFrame>& walk) {
  RunRecord record;
  EXPECT_FALSE(framework.getSLAMNode()->getSLAMConfig().mConfigMapperRunOnBackground.mValue);
  KYRSDK::TargetFrameState& state = *framework.getFrameState();
  for (const KYRTest::SlamFrame& frame : walk) {
    KYRSDK::FrameRecord input;
    input.mGrayImage = frame.mImage;
    input.mColorImage = KYRVision::ConvertGrayToRGB(frame.mImage);
    const std::int64_t id = framework.pushFrame(input);
    framework.run();
    KYRSDK::TrackerNodeData data;
    state.mTrackerOutput.find(id, data);
    const auto entry = data.mEntries.find(kMapName);
    record.statuses.push_back(entry == data.mEntries.end() ? -1 : entry->second.mStatus);
    record.poses.push_back(entry == data.mEntries.end() ? KYRVision::SE3() : entry->second.mPose);
  }
  record.version = framework.getMapVersion(kMapName);
  record.mapPoints = framework.getMapPoints(kMapName, 1).size();
  record.sampledPoints = framework.getMapPoints(kMapName, 10);
  auto* slam = KYRSDK::SLAM::SLAMFramework::getInstance(framework.getSLAMNode()->getSLAMConfig());
  std::lock_guard<std::mutex> lock(slam->getFrameState()->mMapMutex);
  record.keyframes = slam->getFrameState()->mMaps.at(kMapName)->mKeyframes.size();
  return record;
}

// Generates the map from the photograph target over the walk; saves it into
// `mapsPath` when one is given.
RunRecord GenerateMap(const std::vector<KYRTest::SlamFrame>& walk, const std::string& mapsPath = "") {
  KYRTest::TempDir dir;
  EXPECT_TRUE(KYRTest::WritePhotoTarget(dir.path(), "Photo"));
  KYRSDK::FrameworkConfig config = InlineConfig(dir, dir.path(), {"Photo"});
  config.mConfigMapTargetCreatorEnabled.mValue = true;
  config.mConfigMapTargetCreatorTargetName.mValue = kMapName;
  config.mConfigMapTargetCreatorOutputPath.mValue = mapsPath.empty() ? dir.file("maps") : mapsPath;
  KYRTest::FrameworkProbe framework(config);
  framework.writesFiles = true;
  framework.getFrameState()->mCamera = std::make_shared<KYRVision::Camera>(KYRTest::SlamSceneCamera());
  if (!framework.initialize()) {
    ADD_FAILURE() << "initialize";
    return {};
  }
  RunRecord record = RunWalk(framework, walk);
  if (!mapsPath.empty()) {
    EXPECT_TRUE(framework.runMapTargetCreator());
  }
  return record;
}

// Tracks the map saved in `mapsPath` over the walk, relocalising it first.
RunRecord TrackSavedMap(const std::vector<KYRTest::SlamFrame>& walk, const std::string& mapsPath) {
  KYRTest::TempDir dir;
  KYRSDK::FrameworkConfig config = InlineConfig(dir, mapsPath, {kMapName});
  config.mDetectImageTargetEnabled.mValue = false;
  config.mTrackerImageTargetEnabled.mValue = false;
  config.mConfigExtendedTrackerEnabled.mValue = true;
  config.mConfigMapTargetTrackerEnabled.mValue = true;
  KYRTest::FrameworkProbe framework(config);
  framework.getFrameState()->mCamera = std::make_shared<KYRVision::Camera>(KYRTest::SlamSceneCamera());
  if (!framework.initialize()) {
    ADD_FAILURE() << "initialize";
    return {};
  }
  return RunWalk(framework, walk);
}

// Errors of the tracked frames from `first` on; frames before it are not counted.
KYRTest::WalkFigures FiguresOf(const RunRecord& record, const std::vector<KYRTest::SlamFrame>& walk,
                               std::size_t first) {
  KYRTest::WalkFigures figures;
  for (std::size_t k = first; k < record.statuses.size(); ++k) {
    ++figures.frames;
    if (record.statuses[k] != KYRSDK::kTargetFound) continue;
    ++figures.tracked;
    const KYRVision::SE3& truth = walk[k].mCameraFromWorld;
    figures.percent.push_back(100.0 * (record.poses[k].mTranslation - truth.mTranslation).norm() /
                              truth.mTranslation.norm());
    figures.degrees.push_back(KYRVision::RotationAngleBetween(record.poses[k].mSO3, truth.mSO3) * 180.0 / KYRTest::kPi);
  }
  return figures;
}

TEST(MapGenerationInline, TwoRunsGiveTheSameMapAndPoses) {
  const RunRecord first = GenerateMap(Walk());
  const RunRecord second = GenerateMap(Walk());
  std::printf("version %llu, %zu keyframes, %zu map points\n", (unsigned long long)first.version, first.keyframes,
              first.mapPoints);
  // Built in the first frame (the tracker node's record of that frame is kept),
  // tracked by SLAM from the next.
  ASSERT_EQ(first.statuses.size(), Walk().size());
  EXPECT_EQ(first.statuses[0], -1);
  for (std::size_t k = 1; k < first.statuses.size(); ++k) EXPECT_EQ(first.statuses[k], KYRSDK::kTargetFound) << k;
  // The counts of the measured run: keyframes made and adjusted, points triangulated.
  EXPECT_EQ(first.version, 3u);
  EXPECT_EQ(first.keyframes, 3u);
  EXPECT_EQ(first.mapPoints, 838u);

  EXPECT_EQ(second.statuses, first.statuses);
  EXPECT_EQ(second.version, first.version);
  EXPECT_EQ(second.keyframes, first.keyframes);
  EXPECT_EQ(second.mapPoints, first.mapPoints);
  for (std::size_t k = 0; k < first.poses.size(); ++k) {
    EXPECT_EQ(second.poses[k].mTranslation, first.poses[k].mTranslation) << k;
    EXPECT_EQ(second.poses[k].mSO3.coeffs(), first.poses[k].mSO3.coeffs()) << k;
  }
}

// The interface suite's map-target walk with the mapper inline, so that every
// keyframe the tracker asks for is made before the next frame: the pose
// bounds hold on any machine. Measured: generation median 0.31, maximum 0.88
// degrees and 0.12 / 0.37 % of the viewing distance; reload 0.31 / 0.60
// degrees and 0.10 / 0.22 %; map points 95% within 10.3 mm of the scene.
TEST(MapGenerationInline, WalkIsTrackedWithinTheBoundsAfterReloading) {
  constexpr double kMedianTranslationPercent = 0.5, kMaxTranslationPercent = 1.0;
  constexpr double kMedianRotationDegrees = 0.5, kMaxRotationDegrees = 1.0;
  constexpr double kPlaneDistanceP95Mm = 15.0;
  const auto expectWithinBounds = [&](const char* name, const KYRTest::WalkFigures& figures) {
    SCOPED_TRACE(name);
    KYRTest::PrintWalkFigures(name, figures);
    EXPECT_GE(figures.tracked, figures.frames * 9 / 10);
    EXPECT_LT(KYRTest::Quantile(figures.percent, 0.5), kMedianTranslationPercent);
    EXPECT_LT(KYRTest::Quantile(figures.percent, 1.0), kMaxTranslationPercent);
    EXPECT_LT(KYRTest::Quantile(figures.degrees, 0.5), kMedianRotationDegrees);
    EXPECT_LT(KYRTest::Quantile(figures.degrees, 1.0), kMaxRotationDegrees);
  };
  KYRTest::TempDir maps;
  const std::vector<KYRTest::SlamFrame> walk = KYRTest::RenderSlamWalk(40, 0.0, 1.0 / 40);
  const RunRecord generated = GenerateMap(walk, maps.path());
  ASSERT_EQ(generated.statuses.size(), walk.size());
  // Built in the first frame, tracked by SLAM from the next.
  expectWithinBounds("generation", FiguresOf(generated, walk, 1));
  std::vector<double> planeMm;
  for (const KYRSDK::MapPointSample& point : generated.sampledPoints)
    planeMm.push_back(1000.0 * KYRTest::DistanceToSlamScenePlanes({point.mX, point.mY, point.mZ}));
  std::printf("%zu keyframes, %zu map points; sampled, off the planes (mm) median %.2f p95 %.2f\n",
              generated.keyframes, generated.mapPoints, KYRTest::Quantile(planeMm, 0.5),
              KYRTest::Quantile(planeMm, 0.95));
  EXPECT_LT(KYRTest::Quantile(planeMm, 0.95), kPlaneDistanceP95Mm);

  // A walk that starts elsewhere: relocalised within 10 frames, then tracked.
  const std::vector<KYRTest::SlamFrame> second = KYRTest::RenderSlamWalk(30, 0.3, 1.0 / 30);
  const RunRecord reloaded = TrackSavedMap(second, maps.path());
  ASSERT_EQ(reloaded.statuses.size(), second.size());
  const auto firstTracked = std::find(reloaded.statuses.begin(), reloaded.statuses.end(), KYRSDK::kTargetFound);
  ASSERT_NE(firstTracked, reloaded.statuses.end());
  const std::size_t relocalised = std::size_t(firstTracked - reloaded.statuses.begin());
  std::printf("relocalised in frame %zu\n", relocalised);
  EXPECT_LT(relocalised, 10u);
  expectWithinBounds("reload", FiguresOf(reloaded, second, relocalised));
}

}  // namespace
