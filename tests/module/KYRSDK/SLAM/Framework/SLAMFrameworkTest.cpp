#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "KYRSDK/SLAM/Framework/MapperNode.h"
#include "KYRSDK/SLAM/Framework/SLAMFramework.h"
#include "KYRSDK/SLAM/Framework/TrackerNode.h"
#include "SLAM/SlamMapBuilder.h"
#include "SLAM/SlamScene.h"
#include "support/TestSupport.h"

namespace {

using KYRSDK::SLAMConfig;
using KYRSDK::SLAM::SLAMFramework;

std::vector<std::string> OrderNames(const SLAMFramework& framework) {
  std::vector<std::string> names;
  for (const KYRSDK::BaseNode* node : framework.getExecutionOrder()) names.push_back(node->getName());
  return names;
}

TEST(SLAMConfig, LoadsItsSwitchesFromAPropertyFileAndCopiesThem) {
  KYRTest::TempDir dir;
  std::ofstream(dir.file("slam.json")) << R"({"SLAM": {"Config.Mapper.RunOnBackground": false}, "Track.Enabled": false})";
  SLAMConfig config;
  EXPECT_TRUE(config.mConfigMapperRunOnBackground.mValue);
  ASSERT_TRUE(config.mRegistry.loadFromFile(dir.file("slam.json")));
  const SLAMConfig copy(config);
  config.mConfigEnabled.mValue = false;  // a later change stays in the original
  EXPECT_FALSE(copy.mConfigMapperRunOnBackground.mValue);
  EXPECT_FALSE(copy.mTrackEnabled.mValue);
  EXPECT_TRUE(copy.mConfigEnabled.mValue);
  EXPECT_TRUE(copy.mConfigMapperCreateKeyframeEnabled.mValue);
}

TEST(SLAMFramework, BuildsTrackerThenMapperWithTheMapperThreadedByDefault) {
  struct Case {
    bool background;
  };
  for (const Case c : {Case{true}, Case{false}}) {
    SLAMConfig config;
    config.mConfigMapperRunOnBackground.mValue = c.background;
    SLAMFramework framework(config);
    ASSERT_TRUE(framework.initialize());
    EXPECT_EQ(OrderNames(framework), (std::vector<std::string>{"SLAM Tracker Node", "SLAM Mapper Node"}));
    EXPECT_FALSE(framework.getTrackerNode()->isThreaded());
    EXPECT_EQ(framework.getMapperNode()->isThreaded(), c.background);
    // A second initialise replaces the nodes; the graph names only the new ones.
    ASSERT_TRUE(framework.initialize());
    EXPECT_EQ(framework.getExecutionOrder().size(), 2u);
    EXPECT_EQ(framework.getExecutionOrder().back(), framework.getMapperNode());
    // A run processes the graph and changes none of it: same nodes, same
    // shared frame state, the mapper's thread still up, the state still 0.
    const std::deque<KYRSDK::BaseNode*> order = framework.getExecutionOrder();
    for (int frame = 0; frame < 3; ++frame) {
      SCOPED_TRACE(frame);
      framework.run();
      EXPECT_TRUE(framework.isInitialized());
      EXPECT_EQ(framework.getState(), 0);
      EXPECT_EQ(framework.getExecutionOrder(), order);
      EXPECT_EQ(framework.getTrackerNode()->getFrameState(), framework.getFrameState().get());
      EXPECT_EQ(framework.getMapperNode()->getFrameState(), framework.getFrameState().get());
      EXPECT_TRUE(framework.getMapperNode()->isRunning());
    }
  }
}

TEST(SLAMFramework, WithoutTrackingItBuildsNothing) {
  SLAMConfig config;
  config.mTrackEnabled.mValue = false;
  SLAMFramework framework(config);
  EXPECT_FALSE(framework.initialize());
  EXPECT_FALSE(framework.isInitialized());
  EXPECT_EQ(framework.getMapperNode(), nullptr);
  EXPECT_TRUE(framework.getExecutionOrder().empty());
  framework.run();  // nothing to run, and nothing built by running
  EXPECT_FALSE(framework.isInitialized());
  EXPECT_EQ(framework.getTrackerNode(), nullptr);
  EXPECT_EQ(framework.getMapperNode(), nullptr);
  EXPECT_TRUE(framework.getExecutionOrder().empty());
  EXPECT_EQ(framework.getState(), 0);
}

TEST(SLAMFramework, StopEndsTheMapperThreadAndTheNextRunRestartsIt) {
  SLAMFramework framework{SLAMConfig()};
  ASSERT_TRUE(framework.initialize());
  framework.run();
  framework.stop();
  EXPECT_EQ(framework.getState(), SLAMFramework::kStopped);
  EXPECT_FALSE(framework.getMapperNode()->isRunning());
  // Frames after a stop get a mapper again: same nodes, a fresh thread, state 0.
  const KYRSDK::SLAM::MapperNode* mapper = framework.getMapperNode();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    framework.run();
    EXPECT_EQ(framework.getState(), 0);
    EXPECT_TRUE(framework.getMapperNode()->isRunning());
    EXPECT_EQ(framework.getMapperNode(), mapper);
    EXPECT_EQ(framework.getExecutionOrder().size(), 2u);
    EXPECT_TRUE(framework.isInitialized());
    framework.stop();
    EXPECT_FALSE(framework.getMapperNode()->isRunning());
  }
}

// Waits for the mapper thread's relocalisation of the frame.
bool RelocalisedWithin(const KYRSDK::SLAM::SLAMFrameState& state, std::int64_t frameId, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  KYRSDK::SLAM::MapTrackResult result;
  while (!state.mRelocalisationResults.find(frameId, result)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A map the tracker does not follow stays lost, so every mapper pass relocalises it.
TEST(SLAMFramework, AfterAStopTheMapperRelocalisesAgain) {
  KYRTest::SlamFrameOptions fast;
  fast.supersampling = 1;
  const KYRTest::SlamFrame keyframe = KYRTest::RenderSlamFrame(KYRTest::SlamScenePose({0.0, 0.0, -1.0}), fast);
  const KYRTest::SlamFrame frames[] = {
      KYRTest::RenderSlamFrame(KYRTest::SlamScenePose({0.03, -0.02, -0.98}, 1.0), fast),
      KYRTest::RenderSlamFrame(KYRTest::SlamScenePose({0.05, 0.0, -0.97}, 2.0), fast)};

  SLAMFramework framework{SLAMConfig()};
  KYRSDK::SLAM::SLAMFrameState& state = *framework.getFrameState();
  state.mCamera = std::make_shared<KYRVision::Camera>(KYRTest::SlamSceneCamera());
  ASSERT_TRUE(framework.initialize());
  auto map = KYRTest::BuildSlamMap("Scene", {&keyframe});
  {
    std::lock_guard<std::mutex> lock(state.mMapMutex);
    state.mMaps["Scene"] = map;
  }
  // A wake-up that finds the mapper holding its mutex is skipped, as for a busy
  // node; a thread just restarted holds it until it first waits. So the view
  // comes again under a new frame id until the mapper relocalises one of them.
  std::int64_t frameId = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool relocalised = false;
    while (!relocalised && std::chrono::steady_clock::now() < end) {
      KYRSDK::SLAM::SLAMFrameInput input;
      input.mKey = KYRSDK::FrameKey(++frameId);
      input.mPyramid = frames[round].mPyramid;
      state.mCurrentKey.store(input.mKey);
      state.mFrameInputs.push(input.mKey, input);
      framework.run();
      relocalised = RelocalisedWithin(state, frameId, std::chrono::seconds(5));
    }
    EXPECT_TRUE(relocalised);
    framework.stop();
  }
}

TEST(SLAMFramework, AccessorBuildsOnceAndResetDestroysItsFramework) {
  SLAMConfig first;
  first.mConfigMapperCreateKeyframeEnabled.mValue = false;
  SLAMFramework* framework = SLAMFramework::getInstance(first);
  ASSERT_NE(framework, nullptr);
  ASSERT_TRUE(framework->initialize());  // with a mapper thread, which the reset must end
  EXPECT_EQ(SLAMFramework::getInstance(SLAMConfig()), framework) << "the configuration counts only when building";
  EXPECT_FALSE(framework->getConfig().mConfigMapperCreateKeyframeEnabled.mValue);

  EXPECT_EQ(SLAMFramework::getInstance(SLAMConfig(), true), nullptr);
  SLAMFramework* rebuilt = SLAMFramework::getInstance(SLAMConfig());
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_TRUE(rebuilt->getConfig().mConfigMapperCreateKeyframeEnabled.mValue);
  EXPECT_FALSE(rebuilt->isInitialized());
  SLAMFramework::getInstance(SLAMConfig(), true);
}

}  // namespace
