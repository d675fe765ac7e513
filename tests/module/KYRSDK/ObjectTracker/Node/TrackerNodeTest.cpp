#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Node/TrackerNode.h"
#include "KYRSDK/ObjectTracker/Target/TargetManager.h"
#include "PipelineFixtures.h"
#include "support/TestSupport.h"

namespace {

using KYRSDK::FrameKey;
using KYRSDK::TrackerNodeData;

// A frame state holding image targets "A" and "B" and QR code "Q".
struct TrackerBench {
  TrackerBench() {
    KYRTest::WriteImageTargetFolder(dir.path(), "A");
    KYRTest::WriteImageTargetFolder(dir.path(), "B");
    KYRTest::WriteQRCodeTargetFolder(dir.path(), "Q");
    config.mTrackerImageTargetEnabled.mValue = true;
    auto manager = std::make_shared<KYRSDK::TargetManager>(config);
    EXPECT_TRUE(manager->addImageTarget("A", dir.path()));
    EXPECT_TRUE(manager->addImageTarget("B", dir.path()));
    EXPECT_TRUE(manager->addQRCodeTarget("Q", dir.path()));
    state.mTargetManager = manager;
    state.mCamera = KYRTest::MakePhotoCamera();
    node = std::make_unique<KYRSDK::TrackerNode>("TrackerNode", false, &config);
    node->setFrameState(&state);
    node->initialize();
  }

  void detect(std::int64_t frameId, const std::string& name, std::int32_t status) {
    KYRSDK::DetectorNodeData record;
    record.mKey = FrameKey(frameId);
    auto& entry = record.mEntries[name];
    entry.mName = name;
    entry.mKey = FrameKey(frameId);
    entry.mStatus = status;
    state.mDetectorOutput.push(record.mKey, record);
  }

  TrackerNodeData processFrame() {
    const FrameKey key = KYRTest::AdvanceFrame(state);
    EXPECT_TRUE(node->hasNewInput());
    node->process();
    TrackerNodeData record;
    EXPECT_TRUE(state.mTrackerOutput.find(key.mFrameId, record));
    return record;
  }

  KYRTest::TempDir dir;
  KYRSDK::FrameworkConfig config;
  KYRSDK::TargetFrameState state;
  std::unique_ptr<KYRSDK::TrackerNode> node;
};

std::set<std::string> NamesOf(const TrackerNodeData& record) {
  std::set<std::string> names;
  for (const auto& entry : record.mEntries) names.insert(entry.first);
  return names;
}

TEST(TrackerNode, TakesEachFrameOnce) {
  TrackerBench bench;
  const FrameKey key = KYRTest::AdvanceFrame(bench.state);
  EXPECT_TRUE(bench.node->hasNewInput());
  bench.node->process();
  EXPECT_FALSE(bench.node->hasNewInput());
  EXPECT_EQ(bench.state.mTrackerOutput.latest().mKey, key);
  EXPECT_EQ(bench.state.mTrackerOutput.size(), 1u);
}

TEST(TrackerNode, TakesUpDetectionsAtMostOneFrameOld) {
  struct Case {
    const char* label;
    int detectionAge;  // frames before the tracked frame
    std::int32_t status;
    bool switchedOff;
    bool selected;
  };
  const Case cases[] = {
      {"same frame", 0, KYRSDK::kTargetFound, false, true},
      {"one frame old", 1, KYRSDK::kTargetFound, false, true},
      {"two frames old", 2, KYRSDK::kTargetFound, false, false},
      {"not detected", 0, KYRSDK::kTargetNotFound, false, false},
      {"switched off", 0, KYRSDK::kTargetFound, true, false},
  };
  for (const Case& c : cases) {
    TrackerBench bench;
    bench.state.mCurrentKey.store(FrameKey(9));
    bench.detect(10 - c.detectionAge, "A", c.status);
    if (c.switchedOff) bench.state.mTargetManager->setTargetInformation({{"A", {"A", 1, {}, {}, false}}});
    bench.state.mCurrentKey.store(FrameKey(10));
    ASSERT_TRUE(bench.node->hasNewInput());
    std::map<std::string, KYRSDK::DetectorTargetResult> detections;
    const auto names = bench.node->selectImageTargets(detections);
    EXPECT_EQ(names.count("A"), c.selected ? 1u : 0u) << c.label;
    EXPECT_EQ(detections.count("A"), c.selected ? 1u : 0u) << c.label;
  }
}

TEST(TrackerNode, ReportsAllImageTargetsLostWhenNothingIsTrackedElseOnlyThoseWorkedOn) {
  TrackerBench bench;
  const TrackerNodeData idle = bench.processFrame();
  EXPECT_EQ(NamesOf(idle), (std::set<std::string>{"A", "B"}));

  // A fresh detection of B: only B is worked on (and, without an engine, lost).
  bench.detect(bench.state.mCurrentKey.load().mFrameId, "B", KYRSDK::kTargetFound);
  const TrackerNodeData working = bench.processFrame();
  EXPECT_EQ(NamesOf(working), (std::set<std::string>{"B"}));
  for (const auto& [name, entry] : working.mEntries) {
    EXPECT_EQ(entry.mStatus, KYRSDK::kTargetNotFound) << name;
    EXPECT_EQ(entry.mTargetType, 1) << name;
  }
}

TEST(TrackerNode, QRCodeStepReportsEveryCode) {
  TrackerBench bench;
  bench.config.mTrackerImageTargetEnabled.mValue = false;
  bench.config.mTrackerQRCodeTargetEnabled.mValue = true;
  bench.node->initialize();
  const TrackerNodeData record = bench.processFrame();
  ASSERT_EQ(NamesOf(record), (std::set<std::string>{"Q"}));
  EXPECT_EQ(record.mEntries.at("Q").mTargetType, 2);
}

}  // namespace
