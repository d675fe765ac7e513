#include <gtest/gtest.h>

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

// Map generation with every node on the caller's thread (inline detection,
// the mapper inline through the SLAM property file): two runs over the same
// rendered walk give the same map and the same poses, bit for bit.

namespace {

constexpr const char* kMapName = "Room";

struct RunRecord {
  std::vector<std::int32_t> statuses;
  std::vector<KYRVision::SE3> poses;
  std::uint64_t version = 0;
  std::size_t keyframes = 0, mapPoints = 0;
};

const std::vector<KYRTest::SlamFrame>& Walk() {
  static const std::vector<KYRTest::SlamFrame> frames = KYRTest::RenderSlamWalk(16, 0.0, 1.0 / 40);
  return frames;
}

RunRecord GenerateMap() {
  KYRTest::TempDir dir;
  EXPECT_TRUE(KYRTest::WritePhotoTarget(dir.path(), "Photo"));
  std::ofstream(dir.file("slam.json")) << R"({"Config.Mapper.RunOnBackground": false})";
  KYRSDK::FrameworkConfig config = KYRTest::ImageTargetConfig(dir.path(), {"Photo"});
  config.mDetectThreadedMode.mValue = false;
  config.mConfigMapTargetCreatorEnabled.mValue = true;
  config.mConfigMapTargetCreatorTargetName.mValue = kMapName;
  config.mConfigMapTargetCreatorOutputPath.mValue = dir.file("maps");
  config.mConfigExtendedTrackerConfigFile.mValue = dir.file("slam.json");
  KYRTest::FrameworkProbe framework(config);
  framework.getFrameState()->mCamera = std::make_shared<KYRVision::Camera>(KYRTest::SlamSceneCamera());
  RunRecord record;
  if (!framework.initialize()) {
    ADD_FAILURE() << "initialize";
    return record;
  }
  EXPECT_FALSE(framework.getSLAMNode()->getSLAMConfig().mConfigMapperRunOnBackground.mValue);
  KYRSDK::TargetFrameState& state = *framework.getFrameState();
  for (const KYRTest::SlamFrame& frame : Walk()) {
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
  auto* slam = KYRSDK::SLAM::SLAMFramework::getInstance(framework.getSLAMNode()->getSLAMConfig());
  std::lock_guard<std::mutex> lock(slam->getFrameState()->mMapMutex);
  record.keyframes = slam->getFrameState()->mMaps.at(kMapName)->mKeyframes.size();
  return record;
}

TEST(MapGenerationInline, TwoRunsGiveTheSameMapAndPoses) {
  const RunRecord first = GenerateMap();
  const RunRecord second = GenerateMap();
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

}  // namespace
