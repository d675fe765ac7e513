#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>

#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Node/TrackerNode.h"
#include "KYRSDK/ObjectTracker/Target/TargetManager.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "KYRVision/Image/ImagePyramid.h"
#include "PipelineFixtures.h"
#include "support/TestSupport.h"
#include "support/TrackingScene.h"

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

// The tracker starts "A" from a detection in frame 10 and loses it there (no
// camera record); the detector's newest record in frame 13 decides.
TEST(TrackerNode, TakesOverEachDetectionOnceWhenNewerThanTheLastSearch) {
  struct Case {
    const char* label;
    std::int64_t startedFrom;  // frame of the detection "A" was started from in frame 10
    const char* name;
    std::int64_t detectedFrame;
    std::int32_t status;
    bool switchedOff;
    bool selected;
  };
  const Case cases[] = {
      {"newer than the last search, however old", 8, "A", 11, KYRSDK::kTargetFound, false, true},
      {"of the frame whose search lost it", 8, "A", 10, KYRSDK::kTargetFound, false, true},
      {"older than the last search", 8, "A", 9, KYRSDK::kTargetFound, false, false},
      {"the detection already started from", 10, "A", 10, KYRSDK::kTargetFound, false, false},
      {"a target never searched, twelve frames old", 8, "B", 1, KYRSDK::kTargetFound, false, true},
      {"not detected", 8, "A", 12, KYRSDK::kTargetNotFound, false, false},
      {"switched off", 8, "A", 12, KYRSDK::kTargetFound, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TrackerBench bench;
    bench.state.mCurrentKey.store(FrameKey(9));
    bench.detect(c.startedFrom, "A", KYRSDK::kTargetFound);
    const TrackerNodeData started = bench.processFrame();
    ASSERT_EQ(started.mKey, FrameKey(10));
    ASSERT_EQ(NamesOf(started), (std::set<std::string>{"A"}));

    bench.state.mDetectorOutput.clear();  // the case's record is the newest
    bench.detect(c.detectedFrame, c.name, c.status);
    if (c.switchedOff) bench.state.mTargetManager->setTargetInformation({{"A", {"A", 1, {}, {}, false}}});
    bench.state.mCurrentKey.store(FrameKey(13));
    ASSERT_TRUE(bench.node->hasNewInput());
    std::map<std::string, KYRSDK::DetectorTargetResult> detections;
    // The set is rewritten in place: an earlier frame's name does not stay.
    std::unordered_set<std::string> names{"left from an earlier frame"};
    bench.node->selectImageTargets(detections, names);
    EXPECT_EQ(names.count("left from an earlier frame"), 0u);
    EXPECT_EQ(names.count(c.name), c.selected ? 1u : 0u);
    EXPECT_EQ(detections.count(c.name), c.selected ? 1u : 0u);
  }
}

// Records are handed on and taken back in exchange for the buffer's oldest:
// after six idle frames the node holds the first one's again.
TEST(TrackerNode, ReportsAllImageTargetsLostWhenNothingIsTrackedElseOnlyThoseWorkedOn) {
  TrackerBench bench;
  for (int k = 0; k < 6; ++k) {
    const TrackerNodeData idle = bench.processFrame();
    EXPECT_EQ(NamesOf(idle), (std::set<std::string>{"A", "B"})) << k;
  }

  // A fresh detection of B: only B is worked on (and, without a camera record,
  // lost); nothing of an idle frame's record is left.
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

// The photograph target on frames rendered under known poses.
struct SceneBench {
  SceneBench() {
    EXPECT_TRUE(KYRTest::WritePhotoTargetFolder(dir.path(), "photo"));
    config.mTrackerImageTargetEnabled.mValue = true;
    auto manager = std::make_shared<KYRSDK::TargetManager>(config);
    EXPECT_TRUE(manager->addImageTarget("photo", dir.path()));
    state.mTargetManager = manager;
    state.mCamera = std::make_shared<KYRVision::Camera>(KYRTest::FrameCamera(false));
    node = std::make_unique<KYRSDK::TrackerNode>("TrackerNode", false, &config);
    node->setFrameState(&state);
    node->initialize();
  }

  // Frame `frame` of the sequence becomes the current frame, with its camera
  // record and, when given, a detection of that frame with the pose.
  KYRSDK::FrameKey showFrame(int frame, const KYRVision::SE3* detected = nullptr) {
    return showPose(KYRTest::SequencePose(frame), detected);
  }
  KYRSDK::FrameKey showPose(const KYRVision::SE3& truth, const KYRVision::SE3* detected = nullptr) {
    const KYRSDK::FrameKey key = KYRTest::AdvanceFrame(state);
    KYRSDK::CameraNodeData camera;
    camera.mKey = key;
    auto pyramid = std::make_shared<KYRVision::ImagePyramid>(4, 0.5);
    pyramid->build(KYRTest::RenderView(*model, *state.mCamera, truth));
    camera.mPyramid = pyramid;
    state.mCameraOutput.push(key, camera);
    if (detected) detect(key, *detected);
    return key;
  }

  // The detector's record of frame `key` with the photograph found at the pose.
  void detect(const KYRSDK::FrameKey& key, const KYRVision::SE3& pose) {
    KYRSDK::DetectorNodeData record;
    record.mKey = key;
    auto& entry = record.mEntries["photo"];
    entry.mName = "photo";
    entry.mKey = key;
    entry.mPose = pose;
    entry.mStatus = KYRSDK::kTargetFound;
    state.mDetectorOutput.push(key, record);
  }

  TrackerNodeData process(const KYRSDK::FrameKey& key) {
    EXPECT_TRUE(node->hasNewInput());
    node->process();
    TrackerNodeData record;
    EXPECT_TRUE(state.mTrackerOutput.find(key.mFrameId, record));
    return record;
  }

  const std::unique_ptr<KYRSDK::ImageTargetTrackingModel> model = KYRTest::MakePhotoModel("photo");
  KYRTest::TempDir dir;
  KYRSDK::FrameworkConfig config;
  KYRSDK::TargetFrameState state;
  std::unique_ptr<KYRSDK::TrackerNode> node;
};

KYRVision::SE3 Shifted(KYRVision::SE3 pose, double metres) {
  pose.mTranslation += Eigen::Vector3d(metres, -metres, 0.0);
  return pose;
}

TEST(TrackerNode, CopiesTheTrackerKeysAfterInitialising) {
  SceneBench bench;
  bench.config.mTrackerImageTargetNCCSearchRange.mValue = {2, 4, 4, 4, 4, 9};
  bench.config.mTrackerImageTargetMaxPointsToTrack.mValue = {150};
  bench.config.mTrackerImageTargetNCCMinThreshold.mValue = 0.8;
  bench.config.mTrackerImageTargetMotionPredictionEnabled.mValue = false;
  bench.node->initialize();
  const KYRSDK::ImageTargetTrackerParameters& parameters = bench.node->imageTracker()->mParameters;
  EXPECT_EQ(parameters.mSearchRadius, (std::array<std::uint8_t, 5>{2, 4, 4, 4, 4}));
  EXPECT_EQ(parameters.mMaxPoints, (std::array<std::int32_t, 5>{150, 50, 50, 50, 0}));
  EXPECT_EQ(parameters.mMinInliers, (std::array<std::int32_t, 5>{50, 20, 20, 20, 0}));
  EXPECT_EQ(parameters.mNCCThreshold, 0.8);
  EXPECT_FALSE(parameters.mMotionPrediction);
  EXPECT_EQ(parameters.mTopLevel, 2);
  EXPECT_NE(bench.node->imageTracker()->findTarget("photo"), nullptr);
}

TEST(TrackerNode, TracksAFreshDetectionInItsOwnFrame) {
  SceneBench bench;
  const KYRVision::SE3 truth = KYRTest::SequencePose(0);
  const KYRVision::SE3 detected = Shifted(truth, 0.003);
  const KYRSDK::FrameKey key = bench.showFrame(0, &detected);
  const TrackerNodeData record = bench.process(key);
  ASSERT_EQ(NamesOf(record), (std::set<std::string>{"photo"}));
  const KYRSDK::TrackerTargetResult& entry = record.mEntries.at("photo");
  EXPECT_EQ(entry.mStatus, KYRSDK::kTargetFound);
  EXPECT_EQ(entry.mTargetType, 1);
  EXPECT_GT(entry.mInlierCount, 100u);
  EXPECT_LT(entry.mRMSE, 1.5 / 600);
  EXPECT_FALSE(entry.mPoints.empty());
  EXPECT_LT(KYRTest::RotationErrorDegrees(entry.mPose, truth), 0.5);
  EXPECT_LT(KYRTest::RelativeTranslationError(entry.mPose, truth), 0.01);
  // Tracked at level 0 in the detection's own frame.
  const KYRSDK::TargetRuntimeData& state = *bench.node->imageTracker()->findTarget("photo");
  EXPECT_EQ(state.mFrameKey, key);
  EXPECT_TRUE(state.mLevelTracked[0]);
}

TEST(TrackerNode, ATrackedTargetDetectedAgainIsTrackedOnceAndKeepsTheDetection) {
  SceneBench bench;
  const KYRVision::SE3 first = KYRTest::SequencePose(0);
  bench.process(bench.showFrame(0, &first));

  const KYRVision::SE3 again = Shifted(KYRTest::SequencePose(1), 0.002);
  const KYRSDK::FrameKey key = bench.showFrame(1, &again);
  const TrackerNodeData record = bench.process(key);
  ASSERT_EQ(record.mEntries.size(), 1u);
  EXPECT_EQ(record.mEntries.at("photo").mStatus, KYRSDK::kTargetFound);
  const KYRSDK::TargetRuntimeData& state = *bench.node->imageTracker()->findTarget("photo");
  EXPECT_EQ(state.mExternalKey, key);
  EXPECT_TRUE(state.mExternalPose.mTranslation.isApprox(again.mTranslation));
  EXPECT_LT(KYRTest::RotationErrorDegrees(state.mPose, KYRTest::SequencePose(1)), 0.5);

  // Without new detections the target stays tracked from its own pose.
  for (int frame = 2; frame < 5; ++frame) {
    const TrackerNodeData next = bench.process(bench.showFrame(frame));
    EXPECT_EQ(next.mEntries.at("photo").mStatus, KYRSDK::kTargetFound) << frame;
  }
}

// The camera node publishes nothing for a frame too small for the pyramid:
// the target tracked before is lost in that frame, not reported at the
// earlier frame's pose under this frame's key, and the next detection
// starts it again.
TEST(TrackerNode, LosesTheTargetInAFrameWithoutACameraRecord) {
  SceneBench bench;
  const KYRVision::SE3 first = KYRTest::SequencePose(0);
  bench.process(bench.showFrame(0, &first));
  ASSERT_EQ(bench.process(bench.showFrame(1)).mEntries.at("photo").mStatus, KYRSDK::kTargetFound);

  const TrackerNodeData unpublished = bench.process(KYRTest::AdvanceFrame(bench.state));
  ASSERT_EQ(NamesOf(unpublished), (std::set<std::string>{"photo"}));
  EXPECT_EQ(unpublished.mEntries.at("photo").mStatus, KYRSDK::kTargetNotFound);

  const KYRVision::SE3 truth = KYRTest::SequencePose(3);
  const KYRVision::SE3 detected = Shifted(truth, 0.002);
  const TrackerNodeData again = bench.process(bench.showFrame(3, &detected));
  const KYRSDK::TrackerTargetResult& entry = again.mEntries.at("photo");
  ASSERT_EQ(entry.mStatus, KYRSDK::kTargetFound);
  EXPECT_LT(KYRTest::RotationErrorDegrees(entry.mPose, truth), 0.5);
  EXPECT_LT(KYRTest::RelativeTranslationError(entry.mPose, truth), 0.01);
}

// The detector's record of a frame the tracker kept the target in lands a
// frame late: it says nothing newer, so the tracker goes on from its own pose.
TEST(TrackerNode, IgnoresADetectionOfAFrameItKeptTheTargetIn) {
  SceneBench bench;
  const KYRVision::SE3 first = KYRTest::SequencePose(0);
  const KYRSDK::FrameKey firstKey = bench.showFrame(0, &first);
  bench.process(firstKey);
  const KYRSDK::FrameKey keptKey = bench.showFrame(1);
  ASSERT_EQ(bench.process(keptKey).mEntries.at("photo").mStatus, KYRSDK::kTargetFound);

  bench.detect(keptKey, Shifted(KYRTest::SequencePose(1), 0.03));
  const KYRSDK::FrameKey key = bench.showFrame(2);
  ASSERT_TRUE(bench.node->hasNewInput());
  std::map<std::string, KYRSDK::DetectorTargetResult> detections;
  std::unordered_set<std::string> names;
  bench.node->selectImageTargets(detections, names);
  EXPECT_EQ(names.count("photo"), 1u);
  EXPECT_TRUE(detections.empty());
  bench.node->process();
  TrackerNodeData record;
  ASSERT_TRUE(bench.state.mTrackerOutput.find(key.mFrameId, record));
  EXPECT_EQ(record.mEntries.at("photo").mStatus, KYRSDK::kTargetFound);
  EXPECT_EQ(bench.node->imageTracker()->findTarget("photo")->mExternalKey, firstKey);
}

// A detection taken over three frames late: the tracker starts from its
// pose once, keeps the target where that pose still fits and reports it lost
// where the target has moved on, and is not handed the detection again.
TEST(TrackerNode, StartsFromAStaleDetectionOnceAndKeepsItOnlyWhereItStillFits) {
  struct Case {
    const char* label;
    KYRVision::SE3 truth;  // the target's pose when the detection is taken over
    bool tracked;
  };
  const Case cases[] = {
      {"moved a little", KYRTest::SequencePose(1), true},
      {"moved on by 4 cm", Shifted(KYRTest::SequencePose(3), 0.04), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SceneBench bench;
    const KYRVision::SE3 detected = KYRTest::SequencePose(0);
    const KYRSDK::FrameKey detectionKey = bench.showFrame(0, &detected);
    bench.showFrame(1);
    bench.showFrame(2);
    const KYRSDK::FrameKey startKey = bench.showPose(c.truth);
    const TrackerNodeData started = bench.process(startKey);
    ASSERT_EQ(NamesOf(started), (std::set<std::string>{"photo"}));
    const KYRSDK::TrackerTargetResult& entry = started.mEntries.at("photo");
    EXPECT_EQ(entry.mStatus, c.tracked ? KYRSDK::kTargetFound : KYRSDK::kTargetNotFound);
    if (entry.mStatus == KYRSDK::kTargetFound) {
      EXPECT_LT(KYRTest::RotationErrorDegrees(entry.mPose, c.truth), 0.5);
      EXPECT_LT(KYRTest::RelativeTranslationError(entry.mPose, c.truth), 0.01);
    }

    // The next frame: still the same newest detection, not handed in again.
    const KYRSDK::FrameKey nextKey = bench.showPose(c.truth);
    const TrackerNodeData next = bench.process(nextKey);
    const KYRSDK::TargetRuntimeData& state = *bench.node->imageTracker()->findTarget("photo");
    EXPECT_EQ(state.mExternalKey, detectionKey);
    EXPECT_EQ(next.mEntries.at("photo").mStatus, c.tracked ? KYRSDK::kTargetFound : KYRSDK::kTargetNotFound);
    // Lost, it is not searched again until the detector finds it anew.
    EXPECT_EQ(state.mFrameKey, c.tracked ? nextKey : startKey);
  }
}

// A detection four frames late of a target moving 5 mm a frame is followed
// through the buffered frames and tracked in this one; from the detection
// alone, the 2 cm jump is beyond the search's reach.
TEST(TrackerNode, LateStartFollowsTheTargetThroughTheBufferedFrames) {
  constexpr int kFramesLate = 4;
  const auto poseAt = [](int step) { return Shifted(KYRTest::SequencePose(3), 0.005 * step); };
  SceneBench bench;
  const KYRVision::SE3 detected = poseAt(0);
  bench.showPose(detected, &detected);
  for (int step = 1; step < kFramesLate; ++step) bench.showPose(poseAt(step));
  const TrackerNodeData started = bench.process(bench.showPose(poseAt(kFramesLate)));
  const KYRSDK::TrackerTargetResult& entry = started.mEntries.at("photo");
  ASSERT_EQ(entry.mStatus, KYRSDK::kTargetFound);
  EXPECT_LT(KYRTest::RotationErrorDegrees(entry.mPose, poseAt(kFramesLate)), 0.5);
  EXPECT_LT(KYRTest::RelativeTranslationError(entry.mPose, poseAt(kFramesLate)), 0.005);
}

// Detections of the moving photograph taken over 4 to 10 frames after their
// frame: each start is kept with the tracker's accuracy in its first frame.
// Started from the late pose at the finer levels, such starts were lost;
// refined in one coarse-to-fine pass, they were kept up to 28 degrees off.
TEST(TrackerNode, LateStartsAreKeptWithTheTrackersAccuracy) {
  struct Case {
    int detectedFrame, framesLate;
    double detectionOffset;  // metres
  };
  const Case cases[] = {{3, 4, -0.002}, {18, 5, -0.002}, {37, 6, 0.0}, {2, 7, 0.002},
                        {25, 8, 0.0},   {53, 9, 0.002},  {32, 10, 0.002}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "frame " << c.detectedFrame << ", " << c.framesLate << " frames late");
    SceneBench bench;
    const KYRVision::SE3 detected = Shifted(KYRTest::SequencePose(c.detectedFrame), c.detectionOffset);
    bench.showFrame(c.detectedFrame, &detected);
    for (int i = 1; i < c.framesLate; ++i) KYRTest::AdvanceFrame(bench.state);
    const int frame = c.detectedFrame + c.framesLate;
    const TrackerNodeData started = bench.process(bench.showFrame(frame));
    const KYRSDK::TrackerTargetResult& entry = started.mEntries.at("photo");
    ASSERT_EQ(entry.mStatus, KYRSDK::kTargetFound);
    EXPECT_LT(KYRTest::RotationErrorDegrees(entry.mPose, KYRTest::SequencePose(frame)), 0.5);
    EXPECT_LT(KYRTest::RelativeTranslationError(entry.mPose, KYRTest::SequencePose(frame)), 0.005);
  }
}

}  // namespace
