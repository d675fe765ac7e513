#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Node/DetectorNode.h"
#include "KYRSDK/ObjectTracker/Target/TargetManager.h"
#include "PipelineFixtures.h"
#include "support/TestSupport.h"

namespace {

using KYRSDK::DetectorNodeData;
using KYRSDK::FrameKey;

// A frame state holding image targets "A", "B" and "C" and QR code "Q".
struct DetectorBench {
  DetectorBench() {
    for (const char* name : {"A", "B", "C"}) KYRTest::WriteImageTargetFolder(dir.path(), name);
    KYRTest::WriteQRCodeTargetFolder(dir.path(), "Q");
    config.mDetectImageTargetEnabled.mValue = true;
    auto manager = std::make_shared<KYRSDK::TargetManager>(config);
    for (const char* name : {"A", "B", "C"}) EXPECT_TRUE(manager->addImageTarget(name, dir.path()));
    EXPECT_TRUE(manager->addQRCodeTarget("Q", dir.path()));
    state.mTargetManager = manager;
    state.mCamera = KYRTest::MakePhotoCamera();
    node = std::make_unique<KYRSDK::DetectorNode>("DetectorNode", false, &config);
    node->setFrameState(&state);
  }

  // A new frame whose camera output exists, as after the camera node's pass.
  FrameKey newFrame() {
    const FrameKey key = KYRTest::AdvanceFrame(state);
    KYRSDK::CameraNodeData output;
    output.mKey = key;
    state.mCameraOutput.push(key, output);
    return key;
  }

  void reportTracked(const FrameKey& key, const std::string& name, std::int32_t status) {
    KYRSDK::TrackerNodeData record;
    record.mKey = key;
    record.mEntries[name].mStatus = status;
    state.mTrackerOutput.push(key, record);
  }

  KYRTest::TempDir dir;
  KYRSDK::FrameworkConfig config;
  KYRSDK::TargetFrameState state;
  std::unique_ptr<KYRSDK::DetectorNode> node;
};

TEST(DetectorNode, ClaimsEachFrameOnceAndRefusesFramesWhileBusy) {
  DetectorBench bench;
  const FrameKey first = bench.newFrame();
  ASSERT_TRUE(bench.node->hasNewInput());
  EXPECT_TRUE(bench.node->isBusy());
  // Busy: a newer frame is refused until the claimed one is processed.
  bench.newFrame();
  EXPECT_FALSE(bench.node->hasNewInput());
  bench.node->process();
  EXPECT_FALSE(bench.node->isBusy());

  DetectorNodeData record;
  EXPECT_TRUE(bench.state.mDetectorOutput.find(first.mFrameId, record));
  // The frame that arrived while busy was skipped; the newest is taken next.
  ASSERT_TRUE(bench.node->hasNewInput());
  bench.node->process();
  EXPECT_FALSE(bench.node->hasNewInput()) << "the same frame is taken only once";
  EXPECT_EQ(bench.state.mDetectorOutput.size(), 2u);
}

TEST(DetectorNode, FrameWithoutCameraOutputYieldsNoRecordAndEndsTheClaim) {
  DetectorBench bench;
  KYRTest::AdvanceFrame(bench.state);  // the camera node published nothing
  ASSERT_TRUE(bench.node->hasNewInput());
  bench.node->process();
  EXPECT_FALSE(bench.node->isBusy());
  EXPECT_EQ(bench.state.mDetectorOutput.size(), 0u);
}

TEST(DetectorNode, SearchesLostTargetsOnlyAndReportsThemNotFound) {
  DetectorBench bench;
  bench.config.mDetectQRCodeEnabled.mValue = true;
  ASSERT_TRUE(bench.node->initalize());
  const FrameKey previous = bench.newFrame();
  bench.reportTracked(previous, "A", KYRSDK::kTargetFound);  // tracked: not searched
  bench.reportTracked(previous, "B", KYRSDK::kTargetNotFound);
  bench.state.mTargetManager->setTargetInformation({{"C", {"C", 1, {}, {}, false}}});  // switched off

  const FrameKey key = bench.newFrame();
  ASSERT_TRUE(bench.node->hasNewInput());
  bench.node->process();
  DetectorNodeData record;
  ASSERT_TRUE(bench.state.mDetectorOutput.find(key.mFrameId, record));
  EXPECT_EQ(record.mKey, key);
  std::vector<std::string> names;
  for (const auto& [name, entry] : record.mEntries) {
    names.push_back(name);
    EXPECT_EQ(entry.mStatus, KYRSDK::kTargetNotFound) << name;
    // A code not found carries the detector's empty key, an image target the frame's.
    EXPECT_EQ(entry.mKey, name == "Q" ? FrameKey() : key) << name;
    EXPECT_EQ(entry.mTargetType, name == "Q" ? 2 : 1) << name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"B", "Q"}));
}

TEST(DetectorNode, InitializeSucceedsOnlyWithSomethingToDetect) {
  struct Case {
    const char* label;
    bool withManager, imageDetection, qrDetection, mapTracking;
    int keypoints;
    bool expected;
  };
  const Case cases[] = {
      {"image targets with keypoints", true, true, false, false, 6, true},
      {"image targets without keypoints", true, true, false, false, 0, false},
      {"image detection off", true, false, false, false, 6, false},
      {"QR codes only", true, false, true, false, 6, true},
      {"map targets tracked", true, false, false, true, 6, true},
      {"no target manager", false, true, true, false, 6, false},
      {"no target manager, map targets tracked", false, false, false, true, 6, true},
  };
  for (const Case& c : cases) {
    KYRTest::TempDir dir;
    KYRTest::WriteImageTargetFolder(dir.path(), "A", c.keypoints);
    KYRTest::WriteQRCodeTargetFolder(dir.path(), "Q");
    KYRSDK::FrameworkConfig config;
    config.mDetectImageTargetEnabled.mValue = c.imageDetection;
    config.mDetectQRCodeEnabled.mValue = c.qrDetection;
    config.mConfigMapTargetTrackerEnabled.mValue = c.mapTracking;
    KYRSDK::TargetFrameState state;
    if (c.withManager) {
      auto manager = std::make_shared<KYRSDK::TargetManager>(config);
      ASSERT_TRUE(manager->addImageTarget("A", dir.path()));
      if (c.qrDetection) {
        ASSERT_TRUE(manager->addQRCodeTarget("Q", dir.path()));
      }
      state.mTargetManager = manager;
    }
    KYRSDK::DetectorNode node("DetectorNode", false, &config);
    node.setFrameState(&state);
    EXPECT_EQ(node.initalize(), c.expected) << c.label;
  }
}

}  // namespace
