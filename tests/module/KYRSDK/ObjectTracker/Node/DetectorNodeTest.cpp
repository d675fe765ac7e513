#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Node/DetectorNode.h"
#include "KYRSDK/ObjectTracker/Target/TargetManager.h"
#include "KYRVision/Image/ImageRecycler.h"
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

  // A new frame whose camera output exists, as after the camera node's pass;
  // the output shares the pixels of `gray`.
  FrameKey newFrame(const KYRVision::ImageGray& gray = {}) {
    const FrameKey key = KYRTest::AdvanceFrame(state);
    KYRSDK::CameraNodeData output;
    output.mKey = key;
    output.mGrayImage = gray;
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

// The claim before took a frame with a camera record: neither its flag nor its
// copy of that record may carry over to a frame the camera node published
// nothing for, or the node would publish a record for that frame, or keep the
// earlier frame's pixels from being written again.
TEST(DetectorNode, FrameWithoutCameraOutputYieldsNoRecordAndEndsTheClaim) {
  DetectorBench bench;
  KYRVision::ImageGray pixels(64, 48, KYRVision::PixelGray{{128}});
  const FrameKey held = bench.newFrame(pixels);
  ASSERT_TRUE(bench.node->hasNewInput());
  bench.node->process();
  DetectorNodeData record;
  ASSERT_TRUE(bench.state.mDetectorOutput.find(held.mFrameId, record));

  const FrameKey bare = KYRTest::AdvanceFrame(bench.state);  // the camera node published nothing
  ASSERT_TRUE(bench.node->hasNewInput());
  bench.node->process();
  EXPECT_FALSE(bench.node->isBusy());
  EXPECT_FALSE(bench.state.mDetectorOutput.find(bare.mFrameId, record));
  EXPECT_EQ(bench.state.mDetectorOutput.size(), 1u);
  // Once the camera buffer lets the earlier frame go, nothing but this test holds its pixels.
  bench.state.mCameraOutput.clear();
  EXPECT_TRUE(KYRVision::IsRewritableAs(pixels, pixels.size()));
}

// The image candidates are the lost targets that are not switched off; a
// frame without a pyramid gives the detector nothing to find, so only the
// QR code's entry is written.
TEST(DetectorNode, SearchesLostTargetsOnly) {
  DetectorBench bench;
  bench.config.mDetectQRCodeEnabled.mValue = true;
  ASSERT_TRUE(bench.node->initalize());
  const FrameKey previous = bench.newFrame();
  bench.reportTracked(previous, "A", KYRSDK::kTargetFound);  // tracked: not searched
  bench.reportTracked(previous, "B", KYRSDK::kTargetNotFound);
  bench.state.mTargetManager->setTargetInformation({{"C", {"C", 1, {}, {}, false}}});  // switched off

  const FrameKey key = bench.newFrame();
  EXPECT_EQ(bench.node->selectImageTargetCandidates(), (std::unordered_set<std::string>{"B"}));
  ASSERT_TRUE(bench.node->initalize());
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
  EXPECT_EQ(names, (std::vector<std::string>{"Q"}));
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

// Every configurable detection key reaches the image-target detector; the
// fixed parameters keep their values.
TEST(DetectorNode, ApplyConfigCopiesTheDetectionKeys) {
  DetectorBench bench;
  KYRSDK::FrameworkConfig& c = bench.config;
  c.mDetectImageTargetWriteImageEnabled.mValue = true;
  c.mDetectImageTargetGuidedMatchingEnabled.mValue = true;
  c.mDetectImageTargetDescriptorMinDist.mValue = 55;
  c.mDetectImageTargetHomographyErrThreshold.mValue = 2.5;
  c.mDetectImageTargetHomographyMinIter.mValue = 321;
  c.mDetectImageTargetFASTThreshold.mValue = 17;
  c.mDetectImageTargetMinInlierForGoodDetect.mValue = 21;
  c.mDetectImageTargetHomographyMethod.mValue = 0;
  c.mDetectImageTargetHomographyNormalizationEnabled.mValue = true;
  c.mDetectImageTargetFASTExpectedRawCorners.mValue = 1800;
  c.mDetectImageTargetFASTGridBinSize.mValue = {4, 3};
  c.mDetectImageTargetMinDistanceBetweenCorners.mValue = 5;
  c.mConfigDebugOutputPath.mValue = "debug/here/";
  ASSERT_TRUE(bench.node->initalize());
  ASSERT_NE(bench.node->getImageDetector(), nullptr);
  const KYRSDK::DetectorParameters& p = bench.node->getImageDetector()->getParameters();
  EXPECT_TRUE(p.writeImage);
  EXPECT_TRUE(p.guidedMatching);
  EXPECT_EQ(p.descriptorMinDist, 55);
  EXPECT_EQ(p.homographyErrThreshold, 2.5);
  EXPECT_EQ(p.homographyMinIter, 321u);
  EXPECT_EQ(p.fastThreshold, 17);
  EXPECT_EQ(p.minInlierForGoodDetect, 21u);
  EXPECT_EQ(p.homographyMethod, 0);
  EXPECT_TRUE(p.homographyNormalization);
  EXPECT_EQ(p.fastExpectedRawCorners, 1800u);
  EXPECT_EQ(p.fastGridBinSizeColumns, 4);
  EXPECT_EQ(p.fastGridBinSizeRows, 3);
  EXPECT_EQ(p.minDistanceBetweenCorners, 5);
  EXPECT_EQ(p.debugOutputPath, "debug/here/");
  EXPECT_EQ(p.maxCandidates, 100);
  EXPECT_EQ(p.maskSquareSize, 11);
  EXPECT_EQ(p.minMatchesPerTarget, 15);
  EXPECT_EQ(p.lastTargetCounter, 6);
  EXPECT_EQ(bench.node->getImageDetector()->targetCount(), 3u) << "every image target registered";
}

}  // namespace
