/*
 * Checks the CAD steps of the detector and tracker nodes on a bench of three CAD targets, swapping
 * in fixed detector and tracker doubles that return preset results and record what the nodes hand
 * them. CADBench wires one TargetFrameState into both nodes. Each detect or track call advances
 * the frame, publishes a camera record under the new key, runs the node and reads its record back
 * by frame id. The tests cover which targets are searched or tracked, how a candidate map becomes
 * entries with composed poses sorted by score, which detections of what age reach the tracker, and
 * which frame's pyramid the tracker receives.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <memory>
#include <string>
#include <vector>

#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Detector/CAD/CADDetectorImpl.h"
#include "KYRSDK/ObjectTracker/Node/DetectorNode.h"
#include "KYRSDK/ObjectTracker/Node/TrackerNode.h"
#include "KYRSDK/ObjectTracker/Target/TargetManager.h"
#include "KYRSDK/ObjectTracker/Tracker/CAD/CADTargetTrackerImpl.h"
#include "KYRVision/Image/ImagePyramid.h"
#include "PipelineFixtures.h"
#include "support/TestSupport.h"

namespace {

using KYRSDK::CADDetectionCandidate;
using KYRSDK::FrameKey;

// Single-precision inputs composed in double stay well within this; ExpectPoseNear allows the
// rotation ten times as much.
constexpr double kFloatTolerance = 1e-6;

// Returns the same candidate map on every call and keeps the last set of names it was asked to
// search, so a test can check which targets the node left out.
class FixedCADDetector : public KYRSDK::CADDetector {
 public:
  explicit FixedCADDetector(KYRSDK::CADCandidateMap found) : mFound(std::move(found)) {}
  void initialize() override {}
  KYRSDK::CADCandidateMap detect(const KYRVision::ImageRGB&, const FrameKey&,
                                 const std::set<std::string>& names) override {
    mNames = names;
    return mFound;
  }
  KYRSDK::CADCandidateMap mFound;
  std::set<std::string> mNames;
};

// Stores each target's handed key and candidates, keeps the last names and pyramid passed to
// track, and reports mStates from states() exactly as the test set them.
class FixedCADTracker : public KYRSDK::CADTargetTracker {
 public:
  struct Handed {
    FrameKey key;
    std::vector<KYRSDK::CADCandidatePose> candidates;
  };
  void initialize() override {}
  void addTarget(const KYRSDK::CADTargetModelRecord&) override {}
  void setTargetCandidates(const std::string& name, const FrameKey& key,
                           const std::vector<KYRSDK::CADCandidatePose>& candidates) override {
    mHanded[name] = {key, candidates};
  }
  void track(const KYRVision::ImagePyramid* pyramid, const FrameKey&,
             const std::unordered_set<std::string>& names) override {
    mPyramid = pyramid;
    mTracked = names;
  }
  const States& states() const override { return mStates; }

  States mStates;
  std::map<std::string, Handed> mHanded;
  std::unordered_set<std::string> mTracked;
  const KYRVision::ImagePyramid* mPyramid = nullptr;  // the last one handed in
};

// CAD targets "C1", "C2" and "C3", both CAD steps on.
struct CADBench {
  // Both CAD steps are switched on in config before the manager is built from it. The manager and
  // camera are placed in the state before the nodes receive it and initialise.
  CADBench() {
    config.mDetectCADTargetEnabled.mValue = true;
    config.mTrackerCADTargetEnabled.mValue = true;
    auto manager = std::make_shared<KYRSDK::TargetManager>(config);
    for (const char* name : {"C1", "C2", "C3"}) {
      KYRTest::WriteCADTargetFolder(dir.path(), name);
      EXPECT_TRUE(manager->addCADTarget(name, dir.path()));
    }
    state.mTargetManager = manager;
    state.mCamera = KYRTest::MakePhotoCamera();
    detector.setFrameState(&state);
    tracker.setFrameState(&state);
    detector.initalize();
    tracker.initialize();
  }

  // Moves the shared current key forward and publishes a camera record under it with no pyramid,
  // which gives both nodes a new frame to claim.
  FrameKey newFrame() {
    const FrameKey key = KYRTest::AdvanceFrame(state);
    KYRSDK::CameraNodeData output;
    output.mKey = key;
    state.mCameraOutput.push(key, output);
    return key;
  }
  // Runs one detection on a fresh frame. The test fails unless the node saw new input and wrote a
  // record under that frame's id.
  KYRSDK::DetectorNodeData detect() {
    const FrameKey key = newFrame();
    EXPECT_TRUE(detector.hasNewInput());
    detector.process();
    KYRSDK::DetectorNodeData record;
    EXPECT_TRUE(state.mDetectorOutput.find(key.mFrameId, record));
    return record;
  }
  // Works the same way as detect, but for the tracker node and its output buffer.
  KYRSDK::TrackerNodeData track() {
    const FrameKey key = newFrame();
    EXPECT_TRUE(tracker.hasNewInput());
    tracker.process();
    KYRSDK::TrackerNodeData record;
    EXPECT_TRUE(state.mTrackerOutput.find(key.mFrameId, record));
    return record;
  }

  KYRTest::TempDir dir;
  KYRSDK::FrameworkConfig config;
  KYRSDK::TargetFrameState state;
  // Both nodes keep a pointer to config, which is declared above them so that it is built before
  // them and destroyed after them.
  KYRSDK::DetectorNode detector{"DetectorNode", false, &config};
  KYRSDK::TrackerNode tracker{"TrackerNode", false, &config};
};

// Both rigid transforms scale with angle, so candidates with different angles have distinct poses.
// The data bytes hold score times 100, cut to a byte, which tells candidates apart after sorting.
CADDetectionCandidate Candidate(float score, float angle) {
  CADDetectionCandidate c;
  c.mRotationA = Eigen::Quaternionf(Eigen::AngleAxisf(angle, Eigen::Vector3f(1, 2, 3).normalized()));
  c.mTranslationA = Eigen::Vector3f(0.1f, -0.2f, 0.3f) * angle;
  c.mRotationB = Eigen::Quaternionf(Eigen::AngleAxisf(0.5f * angle, Eigen::Vector3f::UnitY()));
  c.mTranslationB = Eigen::Vector3f(0.0f, 0.05f, 1.0f);
  c.mScore = score;
  c.mCandidateData.fill(std::uint8_t(score * 100));
  return c;
}

// B o A in double precision, for comparison.
KYRVision::SE3 Reference(const CADDetectionCandidate& c) {
  const Eigen::Quaterniond qa = c.mRotationA.cast<double>(), qb = c.mRotationB.cast<double>();
  return KYRVision::SE3(qb * qa, qb * c.mTranslationA.cast<double>() + c.mTranslationB.cast<double>());
}

void ExpectPoseNear(const KYRVision::SE3& actual, const KYRVision::SE3& expected) {
  EXPECT_LT(KYRVision::RotationAngleBetween(actual.mSO3, expected.mSO3), 10 * kFloatTolerance);
  EXPECT_LT((actual.mTranslation - expected.mTranslation).norm(), kFloatTolerance);
}

// After initialisation the nodes have their own CAD objects, yet on an empty frame neither of them
// writes an entry.
TEST(CADSteps, RealDetectorAndTrackerGiveNoEntries) {
  CADBench bench;
  ASSERT_NE(bench.detector.cadDetector(), nullptr);
  ASSERT_NE(bench.tracker.cadTracker(), nullptr);
  EXPECT_TRUE(bench.detect().mEntries.empty());
  EXPECT_TRUE(bench.track().mEntries.empty());
}

TEST(CADSteps, DetectorEntriesFromTheCandidateMap) {
  CADBench bench;
  const CADDetectionCandidate low = Candidate(0.4f, 0.3f), high = Candidate(0.9f, 1.1f);
  // The node reads C1 and C2 under the keys ":C1" and ":C2", so the plain key "C3" matches no
  // target.
  auto fake =
      std::make_unique<FixedCADDetector>(KYRSDK::CADCandidateMap{{":C1", {low, high}}, {":C2", {}}, {"C3", {high}}});
  FixedCADDetector* seen = fake.get();
  bench.detector.setCADDetector(std::move(fake));

  // C3 is tracked: not searched.
  KYRSDK::TrackerNodeData tracked;
  // A found entry in the latest tracker record keeps C3 out of the names handed to detect.
  tracked.mEntries["C3"].mStatus = KYRSDK::kTargetFound;
  bench.state.mTrackerOutput.push(FrameKey(0), tracked);

  const KYRSDK::DetectorNodeData record = bench.detect();
  // Only the untracked targets are searched, which is two of the three.
  EXPECT_EQ(seen->mNames, (std::set<std::string>{"C1", "C2"}));
  EXPECT_EQ(record.mEntries.count("C3"), 0u) << "no entry without its key";

  // An empty candidate list still yields an entry, marked not found, with the type value 3 the
  // node uses for CAD targets.
  const KYRSDK::DetectorTargetResult& empty = record.mEntries.at("C2");
  EXPECT_EQ(empty.mStatus, KYRSDK::kTargetNotFound);
  EXPECT_EQ(empty.mTargetType, 3);

  // The best entry is found, carries the record's key and no homography, and takes the pose of the
  // higher-scoring candidate even though that candidate was listed second.
  const KYRSDK::DetectorTargetResult& best = record.mEntries.at("C1");
  EXPECT_EQ(best.mStatus, KYRSDK::kTargetFound);
  EXPECT_EQ(best.mKey, record.mKey);
  EXPECT_TRUE(best.mHomography.isZero());
  ExpectPoseNear(best.mPose, Reference(high));
  // Every candidate is kept, highest score first, and each keeps its own composed pose and data
  // bytes.
  ASSERT_EQ(best.mCandidates.size(), 2u);
  EXPECT_DOUBLE_EQ(best.mCandidates[0].mScore, double(0.9f));
  EXPECT_DOUBLE_EQ(best.mCandidates[1].mScore, double(0.4f));
  ExpectPoseNear(best.mCandidates[1].mPose, Reference(low));
  EXPECT_EQ(best.mCandidates[0].mCandidateData, high.mCandidateData);
}

TEST(CADSteps, TrackerHandsOnDetectionsOfAnyAgeAndReportsCurrentStates) {
  CADBench bench;
  auto fake = std::make_unique<FixedCADTracker>();
  FixedCADTracker* tracker = fake.get();
  bench.tracker.setCADTracker(std::move(fake));

  // C1 detected five frames ago, C2 tracked in the last tracker record.
  KYRSDK::DetectorNodeData detected;
  // A detection this old is still handed to the tracker, with its own key and its one candidate.
  KYRSDK::DetectorTargetResult& c1 = detected.mEntries["C1"];
  c1.mTargetType = 3;
  c1.mStatus = KYRSDK::kTargetFound;
  c1.mKey = FrameKey(-4);
  c1.mCandidates.push_back({KYRVision::SE3(), 0.7, {}});
  bench.state.mDetectorOutput.push(FrameKey(-4), detected);
  KYRSDK::TrackerNodeData previous;
  // C2 has no new detection, but its found status in the last tracker record gets it handed on
  // with no candidates and the current key.
  previous.mEntries["C2"].mTargetType = 3;
  previous.mEntries["C2"].mStatus = KYRSDK::kTargetFound;
  bench.state.mTrackerOutput.push(FrameKey(-1), previous);

  // This is the key of the frame track() claims next, so states stamped with it count as current.
  const FrameKey next(bench.state.mCurrentKey.load().mFrameId + 1, 255);
  // C1's state carries a pose with w = 0, x = 1 and translation (1, 2, 3), which its entry must
  // report.
  tracker->mStates["C1"] = {next, true, Eigen::Quaternionf(0.0f, 1.0f, 0.0f, 0.0f), Eigen::Vector3f(1, 2, 3)};
  // C2 is stamped current but flagged false, so its entry reads not found.
  tracker->mStates["C2"] = {next, false};
  tracker->mStates["C3"] = {FrameKey(next.mFrameId - 1), true};  // an older frame: nothing

  const KYRSDK::TrackerNodeData record = bench.track();
  // C3 is neither detected nor tracked before, so it is not passed to track.
  EXPECT_EQ(tracker->mTracked, (std::unordered_set<std::string>{"C1", "C2"}));
  EXPECT_EQ(tracker->mHanded.at("C1").key, FrameKey(-4));
  EXPECT_EQ(tracker->mHanded.at("C1").candidates.size(), 1u);
  EXPECT_EQ(tracker->mHanded.at("C2").key, next);
  EXPECT_TRUE(tracker->mHanded.at("C2").candidates.empty());

  // The stale state of C3 gives no entry, which leaves exactly C1 and C2.
  ASSERT_EQ(record.mEntries.size(), 2u);
  EXPECT_EQ(record.mEntries.at("C1").mStatus, KYRSDK::kTargetFound);
  EXPECT_EQ(record.mEntries.at("C1").mTargetType, 3);
  EXPECT_EQ(record.mEntries.at("C1").mPose.mTranslation, Eigen::Vector3d(1, 2, 3));
  EXPECT_EQ(record.mEntries.at("C2").mStatus, KYRSDK::kTargetNotFound);
  EXPECT_EQ(record.mEntries.count("C3"), 0u);
}

// The claimed frame's pyramid, or none for a frame the camera node published
// nothing for (too small for it): never an earlier frame's, whose poses would
// be reported under this frame's key.
TEST(CADSteps, TrackerIsHandedOnlyTheClaimedFramesPyramid) {
  CADBench bench;
  auto fake = std::make_unique<FixedCADTracker>();
  FixedCADTracker* tracker = fake.get();
  bench.tracker.setCADTracker(std::move(fake));
  KYRSDK::DetectorNodeData detected;
  KYRSDK::DetectorTargetResult& c1 = detected.mEntries["C1"];
  c1.mTargetType = 3;
  c1.mStatus = KYRSDK::kTargetFound;
  // C1 is detected at frame 0, so every later frame has a target to track.
  c1.mKey = FrameKey(0);
  bench.state.mDetectorOutput.push(FrameKey(0), detected);

  // This frame gets a camera record with its own pyramid, and track must receive that very object.
  const FrameKey published = KYRTest::AdvanceFrame(bench.state);
  KYRSDK::CameraNodeData output;
  output.mKey = published;
  output.mPyramid = std::make_shared<KYRVision::ImagePyramid>(1, 0.5);
  bench.state.mCameraOutput.push(published, output);
  ASSERT_TRUE(bench.tracker.hasNewInput());
  bench.tracker.process();
  EXPECT_EQ(tracker->mPyramid, output.mPyramid.get());

  // Clearing the names here lets the next check prove that track ran again.
  tracker->mTracked.clear();
  // No camera record is published for this frame, so the tracker must receive null rather than the
  // earlier frame's pyramid.
  KYRTest::AdvanceFrame(bench.state);
  ASSERT_TRUE(bench.tracker.hasNewInput());
  bench.tracker.process();
  EXPECT_EQ(tracker->mTracked, (std::unordered_set<std::string>{"C1"}));
  EXPECT_EQ(tracker->mPyramid, nullptr);
}

// With no detections and no earlier tracks, the node makes no setTargetCandidates call and writes
// no entries, even though the double reports C1 found at frame 0.
TEST(CADSteps, NothingToTrackWritesNothing) {
  CADBench bench;
  auto fake = std::make_unique<FixedCADTracker>();
  FixedCADTracker* tracker = fake.get();
  bench.tracker.setCADTracker(std::move(fake));
  tracker->mStates["C1"] = {FrameKey(0), true};
  EXPECT_TRUE(bench.track().mEntries.empty());
  EXPECT_TRUE(tracker->mHanded.empty());
}

}  // namespace
