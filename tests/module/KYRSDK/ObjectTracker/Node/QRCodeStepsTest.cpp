#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Node/DetectorNode.h"
#include "KYRSDK/ObjectTracker/Node/TrackerNode.h"
#include "KYRSDK/ObjectTracker/Target/QRCodeTargetFiles.h"
#include "KYRSDK/ObjectTracker/Target/TargetManager.h"
#include "KYRSDK/ObjectTracker/Tracker/QRCode/QRCodeTrackerImpl.h"
#include "KYRVision/Image/ImagePyramid.h"
#include "PipelineFixtures.h"
#include "SampleSymbol.h"
#include "QRCode/QRCodeFixtures.h"
#include "support/TestSupport.h"

namespace {

using KYRSDK::FrameKey;
using KYRTest::QRPoseAt;

constexpr double kWidthMetres = 0.05;
constexpr double kMaxRelativeTranslationError = 0.03;

// Printed symbols "QA" and "QB", and "QA2" with QA's symbol, 5 cm wide;
// both QR-code steps switched on, unthreaded nodes on the QR test camera.
class QRCodeSteps : public ::testing::Test {
 protected:
  QRCodeSteps() {
    for (const auto& [name, seed] : {std::pair<const char*, std::uint32_t>{"QA", 71}, {"QA2", 71}, {"QB", 72}}) {
      KYRSDK::QRCodeTargetDetectableData target;
      target.mName = name;
      target.mPixelPerBlock = KYRTest::kQRPixelPerBlock;
      target.mTargetPhysicalSize = Eigen::Vector3d(kWidthMetres, kWidthMetres, 0.0);
      target.mTargetImage = KYRSample::DrawSymbol(KYRSample::MakeSymbolModules(seed), KYRTest::kQRPixelPerBlock);
      EXPECT_TRUE(KYRSDK::saveQRCodeTarget(mDir.path(), target));
    }
    mConfig.mDetectQRCodeEnabled.mValue = true;
    mConfig.mTrackerQRCodeTargetEnabled.mValue = true;
    auto manager = std::make_shared<KYRSDK::TargetManager>(mConfig);
    for (const char* name : {"QA", "QA2", "QB"}) EXPECT_TRUE(manager->addQRCodeTarget(name, mDir.path()));
    mState.mTargetManager = manager;
    mState.mCamera = std::make_shared<KYRVision::Camera>(KYRTest::QRTestCamera());
    mDetector.setFrameState(&mState);
    mTracker.setFrameState(&mState);
    EXPECT_TRUE(mDetector.initalize());
    mTracker.initialize();
  }

  const KYRSDK::QRCodeTargetDetectableData& target(const std::string& name) const {
    return *mState.mTargetManager->qrCodeTargets().at(name);
  }

  // Publishes a frame of the symbols as the camera node would.
  FrameKey newFrame(const std::vector<std::pair<std::string, KYRVision::SE3>>& symbols) {
    std::vector<KYRSample::PlacedSymbol> placed;
    for (const auto& [name, pose] : symbols) placed.push_back(KYRTest::PlaceQRSymbol(target(name), pose));
    const FrameKey key = KYRTest::AdvanceFrame(mState);
    KYRSDK::CameraNodeData output;
    output.mKey = key;
    output.mGrayImage = placed.empty() ? KYRVision::ImageGray(640, 480, KYRVision::PixelGray{{128}})
                                       : KYRTest::RenderQRFrame(*mState.mCamera, placed, 0.6, 2.0);
    auto pyramid = std::make_shared<KYRVision::ImagePyramid>(4, 0.5);
    EXPECT_TRUE(pyramid->build(output.mGrayImage));
    output.mPyramid = pyramid;
    mState.mCameraOutput.push(key, output);
    return key;
  }

  KYRSDK::DetectorNodeData runDetector(const FrameKey& key) {
    EXPECT_TRUE(mDetector.hasNewInput());
    mDetector.process();
    KYRSDK::DetectorNodeData record;
    EXPECT_TRUE(mState.mDetectorOutput.find(key.mFrameId, record));
    return record;
  }
  KYRSDK::TrackerNodeData runTracker(const FrameKey& key) {
    EXPECT_TRUE(mTracker.hasNewInput());
    mTracker.process();
    KYRSDK::TrackerNodeData record;
    EXPECT_TRUE(mState.mTrackerOutput.find(key.mFrameId, record));
    return record;
  }

  KYRTest::TempDir mDir;
  KYRSDK::FrameworkConfig mConfig;
  KYRSDK::TargetFrameState mState;
  KYRSDK::DetectorNode mDetector{"DetectorNode", false, &mConfig};
  KYRSDK::TrackerNode mTracker{"TrackerNode", false, &mConfig};
};

TEST_F(QRCodeSteps, DetectorNodeWritesFoundAndDefaultEntries) {
  const KYRVision::SE3 truth = QRPoseAt(*mState.mCamera, {320, 240}, 5.0, 20, 30);
  const FrameKey key = newFrame({{"QA", truth}});
  const KYRSDK::DetectorNodeData record = runDetector(key);
  EXPECT_EQ(record.mKey, key);
  ASSERT_EQ(record.mEntries.size(), 3u);
  for (const char* name : {"QA", "QA2"}) {
    const KYRSDK::DetectorTargetResult& found = record.mEntries.at(name);
    EXPECT_EQ(found.mStatus, KYRSDK::kTargetFound) << name;
    EXPECT_EQ(found.mTargetType, 2);
    EXPECT_EQ(found.mKey, key);
    EXPECT_EQ(found.mInlierCount, 0u);
    EXPECT_GT(found.mRMSE, 0.0);
    EXPECT_LT(KYRTest::ComparePoses(found.mPose, truth).relativeTranslation, kMaxRelativeTranslationError);
  }
  const KYRSDK::DetectorTargetResult& missing = record.mEntries.at("QB");
  EXPECT_EQ(missing.mStatus, KYRSDK::kTargetNotFound);
  EXPECT_EQ(missing.mName, "QB");
  EXPECT_EQ(missing.mKey, FrameKey());
  EXPECT_TRUE(missing.mPose.mTranslation.isZero());
}

// A threaded detector claims a frame on the caller's thread and gets to it on
// its own thread, perhaps only after more frames have come than the camera
// buffer keeps. It still detects the claimed frame: the symbol is only there.
TEST_F(QRCodeSteps, DetectorNodeDetectsTheClaimedFrameHoweverLateItGetsToIt) {
  const KYRVision::SE3 truth = QRPoseAt(*mState.mCamera, {320, 240}, 5.0, 20, 30);
  for (const int framesBeforeProcess : {0, 4, 5, 8}) {
    SCOPED_TRACE(framesBeforeProcess);
    const FrameKey claimed = newFrame({{"QA", truth}});
    ASSERT_TRUE(mDetector.hasNewInput());
    for (int k = 0; k < framesBeforeProcess; ++k) newFrame({});
    mDetector.process();
    KYRSDK::DetectorNodeData record;
    ASSERT_TRUE(mState.mDetectorOutput.find(claimed.mFrameId, record)) << "no record for the claimed frame";
    EXPECT_EQ(record.mKey, claimed);
    const KYRSDK::DetectorTargetResult& found = record.mEntries.at("QA");
    EXPECT_EQ(found.mStatus, KYRSDK::kTargetFound);
    EXPECT_EQ(found.mKey, claimed);
    EXPECT_LT(KYRTest::ComparePoses(found.mPose, truth).relativeTranslation, kMaxRelativeTranslationError);
  }
}

// The tracker reports QA in metres; the detector must blank it where it is,
// not a twenty-times larger outline that would also hide QB.
TEST_F(QRCodeSteps, TrackedCodeIsBlankedAtItsMetricPose) {
  const KYRVision::SE3 poseA = QRPoseAt(*mState.mCamera, {180, 240}, 4.5, 15, 10);
  const KYRVision::SE3 poseB = QRPoseAt(*mState.mCamera, {460, 240}, 4.5, -15, 60);
  const FrameKey key = newFrame({{"QA", poseA}, {"QB", poseB}});
  KYRSDK::CameraNodeData published;
  ASSERT_TRUE(mState.mCameraOutput.find(key.mFrameId, published));
  const KYRVision::ImageGray before = published.mGrayImage.clone();

  KYRSDK::TrackerNodeData tracked;
  tracked.mKey = key;
  KYRSDK::TrackerTargetResult& entry = tracked.mEntries["QA"];
  entry.mTargetType = 2;
  entry.mStatus = KYRSDK::kTargetFound;
  entry.mPose = poseA;
  entry.mPose.mTranslation *= kWidthMetres;
  mState.mTrackerOutput.push(FrameKey(key.mFrameId - 1), tracked);

  const KYRSDK::DetectorNodeData record = runDetector(key);
  EXPECT_EQ(record.mEntries.count("QA"), 0u) << "a tracked code is not searched";
  EXPECT_EQ(record.mEntries.at("QA2").mStatus, KYRSDK::kTargetNotFound) << "QA's symbol was blanked";
  EXPECT_EQ(record.mEntries.at("QB").mStatus, KYRSDK::kTargetFound);
  for (int y = 0; y < before.height(); ++y)
    ASSERT_EQ(std::memcmp(published.mGrayImage.row(y), before.row(y), std::size_t(before.width())), 0) << y;
}

// Detection, hand-over and tracking: the tracker node reports the code in
// metres, the others lost, and follows it on without new detections.
TEST_F(QRCodeSteps, TrackerNodeTakesOverDetectionsAndReportsMetres) {
  const KYRSDK::TrackerNodeData idle = runTracker(newFrame({}));
  ASSERT_EQ(idle.mEntries.size(), 3u);
  for (const auto& [name, entry] : idle.mEntries) {
    EXPECT_EQ(entry.mStatus, KYRSDK::kTargetNotFound) << name;
    EXPECT_EQ(entry.mTargetType, 2) << name;
  }

  for (int frame = 0; frame < 4; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const KYRVision::SE3 truth = QRPoseAt(*mState.mCamera, {300.0 + 4 * frame, 240}, 5.0, 20 + 3 * frame, 30);
    const FrameKey key = newFrame({{"QB", truth}});
    if (frame == 0) {
      EXPECT_EQ(runDetector(key).mEntries.at("QB").mStatus, KYRSDK::kTargetFound);
    }
    const KYRSDK::TrackerNodeData record = runTracker(key);
    ASSERT_EQ(record.mEntries.size(), 3u);
    EXPECT_EQ(record.mEntries.at("QA").mStatus, KYRSDK::kTargetNotFound);
    const KYRSDK::TrackerTargetResult& entry = record.mEntries.at("QB");
    ASSERT_EQ(entry.mStatus, KYRSDK::kTargetFound);
    KYRVision::SE3 metric = truth;
    metric.mTranslation *= kWidthMetres;
    const KYRTest::PoseError error = KYRTest::ComparePoses(entry.mPose, metric);
    EXPECT_LT(error.relativeTranslation, kMaxRelativeTranslationError);
    EXPECT_LT(error.rotationDegrees, 2.0);
  }
}

// A frame the camera node published nothing for (too small for the pyramid):
// the code tracked before is lost there, not reported at its old pose, and
// the next frame's detection starts it again.
TEST_F(QRCodeSteps, TrackerNodeLosesTheCodeInAFrameWithoutACameraRecord) {
  const KYRVision::SE3 truth = QRPoseAt(*mState.mCamera, {300, 240}, 5.0, 20, 30);
  KYRVision::SE3 metric = truth;
  metric.mTranslation *= kWidthMetres;
  const FrameKey detectedKey = newFrame({{"QB", truth}});
  ASSERT_EQ(runDetector(detectedKey).mEntries.at("QB").mStatus, KYRSDK::kTargetFound);
  ASSERT_EQ(runTracker(detectedKey).mEntries.at("QB").mStatus, KYRSDK::kTargetFound);

  ASSERT_EQ(runTracker(KYRTest::AdvanceFrame(mState)).mEntries.at("QB").mStatus, KYRSDK::kTargetNotFound);

  const FrameKey key = newFrame({{"QB", truth}});
  ASSERT_EQ(runDetector(key).mEntries.at("QB").mStatus, KYRSDK::kTargetFound);
  const KYRSDK::TrackerTargetResult entry = runTracker(key).mEntries.at("QB");
  ASSERT_EQ(entry.mStatus, KYRSDK::kTargetFound);
  const KYRTest::PoseError error = KYRTest::ComparePoses(entry.mPose, metric);
  EXPECT_LT(error.relativeTranslation, kMaxRelativeTranslationError);
  EXPECT_LT(error.rotationDegrees, 2.0);
}

// A detection taken over three frames late: started from once, kept where its
// pose still fits, reported lost (not followed on a wrong pose) where the code
// has moved on. A detection older than the tracker's last search is ignored.
TEST_F(QRCodeSteps, TrackerNodeStartsFromAStaleDetectionOnceAndIgnoresOlderOnes) {
  struct Case {
    const char* label;
    double shiftPixels;  // how far the code moved between its detection and the take-over
    bool tracked;
  };
  const Case cases[] = {{"moved 6 pixels", 6.0, true}, {"moved 60 pixels", 60.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    mState.mDetectorOutput.clear();
    mState.mTrackerOutput.clear();
    mTracker.initialize();
    const FrameKey detectionKey = newFrame({{"QB", QRPoseAt(*mState.mCamera, {300, 240}, 5.0, 20, 30)}});
    ASSERT_EQ(runDetector(detectionKey).mEntries.at("QB").mStatus, KYRSDK::kTargetFound);
    newFrame({});
    newFrame({});

    const KYRVision::SE3 truth = QRPoseAt(*mState.mCamera, {300 + c.shiftPixels, 240}, 5.0, 20, 30);
    KYRVision::SE3 metric = truth;
    metric.mTranslation *= kWidthMetres;
    const FrameKey startKey = newFrame({{"QB", truth}});
    const KYRSDK::TrackerTargetResult started = runTracker(startKey).mEntries.at("QB");
    EXPECT_EQ(started.mStatus, c.tracked ? KYRSDK::kTargetFound : KYRSDK::kTargetNotFound);
    if (started.mStatus == KYRSDK::kTargetFound) {
      const KYRTest::PoseError error = KYRTest::ComparePoses(started.mPose, metric);
      EXPECT_LT(error.relativeTranslation, kMaxRelativeTranslationError);
      EXPECT_LT(error.rotationDegrees, 2.0);
    }

    // A detection of the frame before the start, far off, lands late.
    KYRSDK::DetectorNodeData older;
    older.mKey = FrameKey(startKey.mFrameId - 1);
    KYRSDK::DetectorTargetResult& entry = older.mEntries["QB"];
    entry.mTargetType = 2;
    entry.mName = "QB";
    entry.mKey = older.mKey;
    entry.mPose = QRPoseAt(*mState.mCamera, {420, 300}, 5.0, 20, 30);
    entry.mStatus = KYRSDK::kTargetFound;
    mState.mDetectorOutput.push(older.mKey, older);

    const FrameKey nextKey = newFrame({{"QB", truth}});
    const KYRSDK::TrackerTargetResult next = runTracker(nextKey).mEntries.at("QB");
    const KYRSDK::QRCodeTrackingTarget& target = mTracker.qrCodeTracker()->targets().at("QB");
    EXPECT_EQ(target.frameKey, detectionKey);
    EXPECT_EQ(next.mStatus, c.tracked ? KYRSDK::kTargetFound : KYRSDK::kTargetNotFound);
    if (next.mStatus == KYRSDK::kTargetFound) {
      const KYRTest::PoseError error = KYRTest::ComparePoses(next.mPose, metric);
      EXPECT_LT(error.relativeTranslation, kMaxRelativeTranslationError);
      EXPECT_LT(error.rotationDegrees, 2.0);
    }
    // Lost, it is not searched again: the detection was handed in once.
    EXPECT_EQ(target.searchedKey, c.tracked ? nextKey : startKey);
  }
}

}  // namespace
