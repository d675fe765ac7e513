/*
 * Checks the relocation hand-off between the tracker and detector nodes. A bench saves the
 * photograph target, loads it through a TargetManager and initializes one Relocator that both
 * unthreaded nodes share. Tests then drive the nodes by pushing camera and detector records into
 * the shared TargetFrameState. Each step calls newFrame first, then optionally detectedAt with the
 * same key, then trackFrame. The tests show that the tracker buffers only frames with a tracked
 * target. They also show that the detector, given a lost-tracker frame, writes the relocator's
 * restored pose instead of running its image detector.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ImageTarget/PhotoFrames.h"
#include "ImageTarget/PhotoTarget.h"
#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Detector/Relocator/Relocator.h"
#include "KYRSDK/ObjectTracker/Framework/TargetTypeCodes.h"
#include "KYRSDK/ObjectTracker/Node/DetectorNode.h"
#include "KYRSDK/ObjectTracker/Node/TrackerNode.h"
#include "KYRSDK/ObjectTracker/Target/TargetManager.h"
#include "KYRVision/Image/ImagePyramid.h"
#include "Node/PipelineFixtures.h"
#include "support/TestSupport.h"

namespace {

using KYRSDK::FrameKey;
using KYRTest::kPhotoTargetName;

// Builds a four-level pyramid at scale 0.5 from one frame of the shared photo sequence; `frame`
// must index an existing frame, since it is only cast and not checked.
std::shared_ptr<const KYRVision::ImagePyramid> SequencePyramid(int frame) {
  auto pyramid = std::make_shared<KYRVision::ImagePyramid>(4, 0.5);
  pyramid->build(KYRTest::SharedPhotoSequence().frames[std::size_t(frame)]);
  return pyramid;
}

// The photograph target loaded through the target manager, with a relocator
// shared by a detector node and a tracker node, both unthreaded.
struct RelocationBench {
  // The steps run in a fixed order. The target files must exist before addImageTarget reads them.
  // Both target-type flags are set before the manager is built from the config. The relocator is
  // initialized from the manager's tracking models and the camera before either node receives it.
  // Both nodes are given the state before they initialize.
  RelocationBench() {
    EXPECT_TRUE(KYRTest::WritePhotoTarget(dir.path(), kPhotoTargetName));
    config.mDetectImageTargetEnabled.mValue = true;
    config.mTrackerImageTargetEnabled.mValue = true;
    auto manager = std::make_shared<KYRSDK::TargetManager>(config);
    EXPECT_TRUE(manager->addImageTarget(kPhotoTargetName, dir.path()));
    state.mTargetManager = manager;
    state.mCamera = std::make_shared<KYRVision::Camera>(KYRTest::PhotoFrameCamera());

    relocator = std::make_shared<KYRSDK::Relocator>(KYRSDK::MakeRelocatorParameters());
    relocator->initialize(manager->imageTrackingModels(), state.mCamera, 0.5);
    detector = std::make_unique<KYRSDK::DetectorNode>("DetectorNode", false, &config);
    detector->setFrameState(&state);
    EXPECT_TRUE(detector->initalize());
    detector->setRelocator(relocator);
    tracker = std::make_unique<KYRSDK::TrackerNode>("TrackerNode", false, &config);
    tracker->setFrameState(&state);
    tracker->initialize();
    tracker->setRelocator(relocator);
  }

  // The next frame shows sequence frame `frame`, as the camera node publishes it.
  FrameKey newFrame(int frame) {
    // AdvanceFrame yields the key that the camera record is pushed under, and nodes look the
    // record up by that key.
    const FrameKey key = KYRTest::AdvanceFrame(state);
    KYRSDK::CameraNodeData output;
    output.mKey = key;
    output.mPyramid = SequencePyramid(frame);
    state.mCameraOutput.push(key, output);
    return key;
  }

  // The detector found the target at its true pose in sequence frame `frame`.
  void detectedAt(const FrameKey& key, int frame) {
    // Stands in for a detector result: the record and its entry carry the same key, and the entry
    // holds the sequence's ground-truth pose with found status.
    KYRSDK::DetectorNodeData record;
    record.mKey = key;
    KYRSDK::DetectorTargetResult& entry = record.mEntries[kPhotoTargetName];
    entry.mTargetType = KYRSDK::kImageTargetType;
    entry.mKey = key;
    entry.mPose = KYRTest::SharedPhotoSequence().poses[std::size_t(frame)];
    entry.mStatus = KYRSDK::kTargetFound;
    state.mDetectorOutput.push(key, record);
  }

  // Requires pending tracker input, runs one unthreaded process step and returns the newest record
  // it published.
  KYRSDK::TrackerNodeData trackFrame() {
    EXPECT_TRUE(tracker->hasNewInput());
    tracker->process();
    return state.mTrackerOutput.latest();
  }

  // Declaration order matters at destruction: the nodes hold raw pointers to config and state, and
  // they are declared last, so they are destroyed before those members.
  KYRTest::TempDir dir;
  KYRSDK::FrameworkConfig config;
  KYRSDK::TargetFrameState state;
  std::shared_ptr<KYRSDK::Relocator> relocator;
  std::unique_ptr<KYRSDK::DetectorNode> detector;
  std::unique_ptr<KYRSDK::TrackerNode> tracker;
};

// Frame 0 gets no detection, so the tracker reports not found and buffers nothing. Frame 1 gets a
// detection, so it is tracked and buffered once under its own key, together with the tracker's
// per-target point states.
TEST(RelocationSteps, TrackerNodeBuffersOnlyFramesWithTrackedImageTargets) {
  RelocationBench bench;
  // Nothing tracked or detected: the frame does not reach the relocator.
  bench.newFrame(0);
  EXPECT_EQ(bench.trackFrame().mEntries.at(kPhotoTargetName).mStatus, KYRSDK::kTargetNotFound);
  EXPECT_EQ(bench.relocator->bufferedFrameCount(), 0u);

  const FrameKey detected = bench.newFrame(1);
  bench.detectedAt(detected, 1);
  ASSERT_EQ(bench.trackFrame().mEntries.at(kPhotoTargetName).mStatus, KYRSDK::kTargetFound);
  ASSERT_EQ(bench.relocator->bufferedKeys().size(), 1u);
  EXPECT_EQ(bench.relocator->bufferedKeys().front(), detected);
  const auto frame = bench.relocator->findBufferedFrame(detected.mFrameId);
  ASSERT_TRUE(frame);
  EXPECT_FALSE(frame->mResults.at(kPhotoTargetName).mPoints.empty()) << "the tracker's point states are kept";
}

// Tracks frames 0 to 14 from one detection, then pushes a not-found tracker record by hand for a
// later frame. The detector must answer for that claimed frame from the relocator's buffer and
// skip its own image detector.
TEST(RelocationSteps, DetectorNodeWritesRestoredTargetsAndSkipsTheDetector) {
  RelocationBench bench;
  // Tracked from a detection over frames 0 to 14, then lost.
  bench.detectedAt(bench.newFrame(0), 0);
  // On k = 0 the frame and detection already exist; later frames carry no detection, so tracking
  // continues from the previous pose.
  for (int k = 0; k < 15; ++k) {
    if (k > 0) bench.newFrame(k);
    ASSERT_EQ(bench.trackFrame().mEntries.at(kPhotoTargetName).mStatus, KYRSDK::kTargetFound) << k;
  }
  ASSERT_GT(bench.relocator->bufferedFrameCount(), 1u);
  KYRSDK::TrackerNodeData lost;
  lost.mEntries[kPhotoTargetName].mStatus = KYRSDK::kTargetNotFound;
  // Uses sequence frame 16 under the next frame key; the tracker output for it is pushed directly,
  // so the tracker node never processes this frame.
  const FrameKey claimed = bench.newFrame(16);
  bench.state.mTrackerOutput.push(claimed, lost);

  ASSERT_TRUE(bench.detector->hasNewInput());
  // Publishing frame 20 before process() checks that the detector keeps working on the key it
  // claimed rather than switching to the newest camera frame.
  bench.newFrame(20);  // a newer frame arrives while the detector works on the claimed one
  bench.detector->process();
  KYRSDK::DetectorNodeData record;
  ASSERT_TRUE(bench.state.mDetectorOutput.find(claimed.mFrameId, record));
  ASSERT_EQ(record.mEntries.size(), 1u);
  const KYRSDK::DetectorTargetResult& entry = record.mEntries.at(kPhotoTargetName);
  EXPECT_EQ(entry.mStatus, KYRSDK::kTargetFound);
  EXPECT_EQ(entry.mTargetType, KYRSDK::kImageTargetType);
  EXPECT_EQ(entry.mKey, claimed);
  // The pose is that of the claimed frame (16), not of the newest one.
  const KYRVision::SE3& truth = KYRTest::SharedPhotoSequence().poses[16];
  // Compares translation only, within 0.004 of frame 16's ground truth; a pose taken from frame 20
  // would be expected to fall outside it.
  EXPECT_LT((entry.mPose.mTranslation - truth.mTranslation).norm(), 0.004);
  EXPECT_TRUE(bench.detector->getImageDetector()->results().empty()) << "the detector was not called";
  EXPECT_EQ(bench.relocator->statistics().mRestorations, 1);
  EXPECT_EQ(bench.relocator->lastRestoredFrameId(), claimed.mFrameId);
}

}  // namespace
