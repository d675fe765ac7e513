/*
 * Drives the object tracker framework through FrameworkProbe: frame ids and the frame buffer,
 * inline and threaded detector passes, restarting after stop, merging detector and tracker outputs
 * into per-target results, pose smoothing, and the map-generation path where SLAM takes over and
 * map targets are saved. RunBench and GenerationBench build an initialised framework over target
 * folders in a temporary directory. A pass pushes one frame and then runs the nodes. Results are
 * read back through framework getters or the shared TargetFrameState.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FrameworkProbe.h"
#include "KYRSDK/ObjectTracker/Node/DetectorNode.h"
#include "KYRSDK/ObjectTracker/Node/SLAMNode.h"
#include "KYRSDK/ObjectTracker/Node/TrackerNode.h"
#include "KYRSDK/SLAM/Framework/SLAMFramework.h"

namespace {

using KYRSDK::FrameKey;
using KYRSDK::TargetFrameState;
using KYRTest::FrameworkProbe;

// The rotation is the identity and only x varies. In the merge tests x = 1 marks a pose from the
// detector and x = 2 one from the tracker.
KYRVision::SE3 Pose(double x) { return KYRVision::SE3(Eigen::Quaterniond::Identity(), Eigen::Vector3d(x, 0.0, 1.0)); }

// An initialised framework over image targets "A" and "B".
struct RunBench {
  // adjust runs after the defaults are set and before FrameworkProbe is built from config, so its
  // changes reach the framework.
  explicit RunBench(bool threaded, void (*adjust)(KYRSDK::FrameworkConfig&) = nullptr) {
    KYRTest::WriteImageTargetFolder(dir.path(), "A");
    KYRTest::WriteImageTargetFolder(dir.path(), "B");
    config = KYRTest::ImageTargetConfig(dir.path(), {"A", "B"});
    config.mDetectThreadedMode.mValue = threaded;
    if (adjust) adjust(config);
    framework = std::make_unique<FrameworkProbe>(config);
    // The camera is placed in the frame state before initialize.
    framework->getFrameState()->mCamera = KYRTest::MakePhotoCamera();
    EXPECT_TRUE(framework->initialize());
  }

  TargetFrameState& state() { return *framework->getFrameState(); }

  std::int64_t push() { return framework->pushFrame(frame); }
  // Results for the pushed frame appear only after run; between the two calls the previous frame's
  // results are still returned.
  void pass() {
    push();
    framework->run();
  }

  KYRTest::TempDir dir;
  KYRSDK::FrameworkConfig config;
  KYRSDK::FrameRecord frame = KYRTest::MakePhotoFrame();
  std::unique_ptr<FrameworkProbe> framework;
};

// Seven pushes get ids 0 to 6, each with second key part 255. The frame buffer holds five, so ids
// 0 and 1 are gone and 2 is the oldest kept.
TEST(ObjectTrackerRun, PushFrameStampsConsecutiveIdsAndKeepsFiveFrames) {
  RunBench bench(false);
  for (std::int64_t expected = 0; expected < 7; ++expected) {
    KYRSDK::FrameRecord record = KYRTest::MakePhotoFrame();
    EXPECT_EQ(bench.framework->pushFrame(record), expected);
    EXPECT_EQ(record.mKey, FrameKey(expected, 255));
  }
  KYRSDK::FrameRecord kept;
  EXPECT_FALSE(bench.state().mFrames.find(1, kept));
  EXPECT_TRUE(bench.state().mFrames.find(2, kept));
  EXPECT_EQ(bench.state().mFrames.size(), 5u);
}

// Inline mode: three passes leave one camera, detector and tracker record per frame. Both targets
// are reported not found under the last frame's key, 2.
TEST(ObjectTrackerRun, InlinePassesRunEveryNodeAndReportEveryTargetNotFound) {
  RunBench bench(false);
  EXPECT_TRUE(bench.framework->getTrackingResults().empty()) << "before any pass";
  for (int i = 0; i < 3; ++i) bench.pass();
  const auto results = bench.framework->getTrackingResults();
  ASSERT_EQ(results.size(), 2u);
  for (const char* name : {"A", "B"}) {
    const KYRSDK::TargetResult& result = results.at(name);
    EXPECT_EQ(result.mStatus, KYRSDK::kTargetNotFound) << name;
    EXPECT_EQ(result.mType, 1) << name;
    EXPECT_EQ(result.mKey, FrameKey(2)) << name;
    EXPECT_EQ(result.mSummary.mName, name);
  }
  KYRSDK::CameraNodeData camera;
  ASSERT_TRUE(bench.state().mCameraOutput.find(2, camera));
  ASSERT_NE(camera.mPyramid, nullptr);
  EXPECT_EQ(bench.state().mDetectorOutput.size(), 3u);
  EXPECT_EQ(bench.state().mTrackerOutput.size(), 3u);

  // Between push and run the caller still gets the previous frame's results.
  bench.push();
  EXPECT_EQ(bench.framework->getTrackingResults().at("A").mKey, FrameKey(2));
}

TEST(ObjectTrackerRun, ThreadedDetectorTakesFramesOnItsOwnThread) {
  RunBench bench(true);
  // Frames go on back to back while the detector works: it skips those that
  // arrive meanwhile, but each frame it claims is detected, however late.
  ASSERT_TRUE(KYRTest::Eventually([&] {
    // Each evaluation of the condition pushes and runs one more frame, so frames keep arriving
    // while the detector thread is busy.
    bench.pass();
    return bench.state().mDetectorOutput.size() > 0;
  }));
  // Once the detector is idle, the next frame is taken and detected.
  ASSERT_TRUE(KYRTest::Eventually([&] { return !bench.framework->getDetectorNode()->isBusy(); }));
  bench.pass();
  // This frame was pushed after the detector went idle, so it must be the one the detector takes
  // and answers.
  const std::int64_t last = bench.state().mCurrentKey.load().mFrameId;
  KYRSDK::DetectorNodeData record;
  ASSERT_TRUE(KYRTest::Eventually([&] { return bench.state().mDetectorOutput.find(last, record); }));
  EXPECT_EQ(record.mKey.mFrameId, last);
  // The targets' few random descriptors match nothing in the photograph.
  EXPECT_TRUE(record.mEntries.empty());
  // The tracker ran inline on every frame.
  EXPECT_EQ(bench.state().mTrackerOutput.latest().mKey.mFrameId, last);
}

TEST(ObjectTrackerRun, FramesAfterStopAreDetectedAgain) {
  RunBench bench(true);
  for (int i = 0; i < 3; ++i) bench.pass();
  bench.framework->stop();
  EXPECT_EQ(bench.framework->getState(), HALVORN::FrameworkState::Stopped);
  EXPECT_FALSE(bench.framework->getDetectorNode()->isRunning());
  // Only a detection with a frame id above this one proves the restarted worker served new frames.
  const std::int64_t stoppedAt = bench.state().mCurrentKey.load().mFrameId;

  bench.framework->setState(HALVORN::FrameworkState::Running);
  auto detectedAfterStop = [&] {
    KYRSDK::DetectorNodeData latest = bench.state().mDetectorOutput.latest();
    // The kNoFrame check keeps an empty detector buffer from counting as a detection.
    return latest.mKey.mFrameId != FrameKey::kNoFrame && latest.mKey.mFrameId > stoppedAt;
  };
  // Keep feeding frames: the detector skips those that arrive while it works.
  ASSERT_TRUE(KYRTest::Eventually([&] {
    bench.pass();
    return detectedAfterStop();
  }));
  EXPECT_TRUE(bench.framework->getDetectorNode()->isRunning());
}

// A frame claimed just before the stop was never served by the old worker;
// its claim must not keep the new worker from taking frames.
TEST(ObjectTrackerRun, ClaimLeftByAStoppedWorkerIsReleasedOnRestart) {
  RunBench bench(true);
  bench.pass();
  ASSERT_TRUE(KYRTest::Eventually([&] { return !bench.framework->getDetectorNode()->isBusy(); }));
  bench.framework->stop();
  bench.push();
  // Asking for new input here claims the pushed frame while the worker is stopped.
  ASSERT_TRUE(bench.framework->getDetectorNode()->hasNewInput());
  const std::int64_t claimed = bench.state().mCurrentKey.load().mFrameId;

  ASSERT_TRUE(KYRTest::Eventually([&] {
    bench.pass();
    // Success needs output for a frame later than the claimed one, so a claim left hanging would
    // fail this.
    return bench.state().mDetectorOutput.latest().mKey.mFrameId > claimed;
  }));
}

TEST(ObjectTrackerRun, TrackerResultsOverrideDetectorResultsFieldByField) {
  struct Case {
    const char* label;
    std::optional<std::int32_t> detector, tracker;  // status of each entry, if any
    bool reported;
    std::int32_t status;
    double poseX;  // 1 from the detector, 2 from the tracker
  };
  // Where a tracker entry exists, its status and pose replace the detector's, and point states
  // come only from the tracker. Status 3 is kTargetFound and 0 is kTargetNotFound. In the
  // "neither" case only the stale frame-0 record exists, so "A" must not be reported.
  const Case cases[] = {
      {"detected only", KYRSDK::kTargetFound, std::nullopt, true, 3, 1.0},
      {"tracked only", std::nullopt, KYRSDK::kTargetFound, true, 3, 2.0},
      {"detected, then lost by the tracker", KYRSDK::kTargetFound, KYRSDK::kTargetNotFound, true, 0, 2.0},
      {"not detected, tracked", KYRSDK::kTargetNotFound, KYRSDK::kTargetFound, true, 3, 2.0},
      {"neither", std::nullopt, std::nullopt, false, 0, 0.0},
  };
  for (const Case& c : cases) {
    KYRTest::TempDir dir;
    KYRTest::WriteImageTargetFolder(dir.path(), "A");
    const auto config = KYRTest::ImageTargetConfig(dir.path(), {"A"});
    FrameworkProbe framework(config);
    // Only the targets are loaded; no nodes run, and collectResults is called directly on
    // hand-pushed outputs.
    ASSERT_TRUE(framework.loadTargets());
    TargetFrameState& state = *framework.getFrameState();
    KYRSDK::FrameRecord frame;
    framework.pushFrame(frame);
    // The second push makes this frame 1, leaving frame 0 for the stale record.
    const FrameKey key(framework.pushFrame(frame));

    // An output of the previous frame must not leak into this frame's merge.
    KYRSDK::DetectorNodeData stale;
    stale.mEntries["A"].mStatus = KYRSDK::kTargetFound;
    state.mDetectorOutput.push(FrameKey(0), stale);
    if (c.detector) {
      KYRSDK::DetectorNodeData detected;
      auto& entry = detected.mEntries["A"];
      entry.mName = "A";
      entry.mStatus = *c.detector;
      entry.mPose = Pose(1.0);
      state.mDetectorOutput.push(key, detected);
    }
    if (c.tracker) {
      KYRSDK::TrackerNodeData tracked;
      auto& entry = tracked.mEntries["A"];
      entry.mStatus = *c.tracker;
      entry.mPose = Pose(2.0);
      entry.mPoints[5] = KYRSDK::TargetPointState();
      state.mTrackerOutput.push(key, tracked);
    }
    framework.collectResults();
    const auto results = framework.getTrackingResults();
    ASSERT_EQ(results.count("A"), c.reported ? 1u : 0u) << c.label;
    if (!c.reported) continue;
    const KYRSDK::TargetResult& result = results.at("A");
    EXPECT_EQ(result.mStatus, c.status) << c.label;
    EXPECT_EQ(result.mPose.mTranslation.x(), c.poseX) << c.label;
    EXPECT_EQ(result.mPoints.size(), c.tracker ? 1u : 0u) << c.label;
    EXPECT_EQ(result.mKey, key) << c.label;
    EXPECT_EQ(result.mName, "A");
    EXPECT_EQ(result.mSummary.mType, 1);
    // The summary corner comes from the target folder, not from either node output.
    EXPECT_EQ(result.mSummary.mMaxCorner, Eigen::Vector3f(0.2f, 0.15f, 0.0f)) << c.label;
  }
}

// One frame whose tracker output holds the given entries, merged.
KYRSDK::TargetResultMap MergeTracked(FrameworkProbe& framework, const KYRSDK::TrackerNodeData& tracked) {
  // No run happens here: the tracker output is pushed by hand, so only the merge and the smoother
  // act on it.
  KYRSDK::FrameRecord frame;
  const FrameKey key(framework.pushFrame(frame));
  framework.getFrameState()->mTrackerOutput.push(key, tracked);
  framework.collectResults();
  return framework.getTrackingResults();
}

TEST(ObjectTrackerRun, MovingAverageRestartsAfterALossAndMapTargetsAreNeverSmoothed) {
  RunBench bench(false, [](KYRSDK::FrameworkConfig& config) {
    config.mTrackerPoseSmootherEnabled.mValue = true;
    config.mTrackerPoseSmootherMethod.mValue = "MA";
    config.mTrackerPoseSmootherWindowSizeMA.mValue = 5;
  });
  auto trackedAt = [](double x, std::int32_t status) {
    KYRSDK::TrackerNodeData tracked;
    tracked.mEntries["A"].mStatus = status;
    tracked.mEntries["A"].mPose = Pose(x);
    auto& map = tracked.mEntries["B"];  // an entry of type 4 is never smoothed
    map.mTargetType = 4;
    map.mStatus = KYRSDK::kTargetFound;
    map.mPose = Pose(10 * x);
    return tracked;
  };
  // The first four poses pass unchanged, the fifth is the mean of five.
  for (int i = 1; i <= 4; ++i) {
    // With window 5, the first four poses pass through unchanged.
    const auto results = MergeTracked(*bench.framework, trackedAt(i, KYRSDK::kTargetFound));
    EXPECT_DOUBLE_EQ(results.at("A").mPose.mTranslation.x(), i);
  }
  auto results = MergeTracked(*bench.framework, trackedAt(5, KYRSDK::kTargetFound));
  // (1 + 2 + 3 + 4 + 5) / 5 = 3 for "A". "B", of type 4, keeps 10 × 5 = 50.
  EXPECT_DOUBLE_EQ(results.at("A").mPose.mTranslation.x(), 3.0);
  EXPECT_DOUBLE_EQ(results.at("B").mPose.mTranslation.x(), 50.0);
  KYRSDK::TrackerNodeData unsmoothed;
  ASSERT_TRUE(bench.state().mTrackerOutput.find(bench.state().mCurrentKey.load().mFrameId, unsmoothed));
  // Smoothing changes only the returned result; the tracker output in the frame state keeps x = 5.
  EXPECT_DOUBLE_EQ(unsmoothed.mEntries.at("A").mPose.mTranslation.x(), 5.0) << "the frame state keeps the raw pose";

  // Lost once: the window starts again.
  results = MergeTracked(*bench.framework, trackedAt(100, KYRSDK::kTargetNotFound));
  EXPECT_EQ(results.at("A").mStatus, KYRSDK::kTargetNotFound);
  // A not-found status makes the smoother inactive. The next poses 21 to 24 refill the window and
  // pass unchanged.
  EXPECT_FALSE(bench.framework->getSmoother("A")->isActive());
  for (int i = 1; i <= 4; ++i) {
    results = MergeTracked(*bench.framework, trackedAt(20 + i, KYRSDK::kTargetFound));
    EXPECT_DOUBLE_EQ(results.at("A").mPose.mTranslation.x(), 20 + i);
  }
}

// Map generation from image target "A", with the tracker switched off so the
// test decides when "A" counts as tracked.
struct GenerationBench {
  GenerationBench() {
    KYRTest::WriteImageTargetFolder(dir.path(), "A");
    config = KYRTest::ImageTargetConfig(dir.path(), {"A"});
    // With the tracker off, only pass(true) puts a found "A" into the tracker output.
    config.mTrackerImageTargetEnabled.mValue = false;
    config.mConfigMapTargetCreatorEnabled.mValue = true;
    config.mConfigMapTargetCreatorTargetName.mValue = "Office";
    config.mConfigMapTargetCreatorOutputPath.mValue = dir.file("maps");
    framework = std::make_unique<FrameworkProbe>(config);
    framework->getFrameState()->mCamera = KYRTest::MakePhotoCamera();
    EXPECT_TRUE(framework->initialize());
  }

  // Pushing the tracker entry before run lets the SLAM node see "A" found in that frame.
  void pass(bool referenceTracked) {
    const FrameKey key(framework->pushFrame(frame));
    if (referenceTracked) {
      KYRSDK::TrackerNodeData tracked;
      tracked.mEntries["A"].mStatus = KYRSDK::kTargetFound;
      framework->getFrameState()->mTrackerOutput.push(key, tracked);
    }
    framework->run();
  }

  TargetFrameState& state() { return *framework->getFrameState(); }

  std::shared_ptr<KYRSDK::SLAM::Map> slamMap(const std::string& name) {
    auto* slam = KYRSDK::SLAM::SLAMFramework::getInstance(framework->getSLAMNode()->getSLAMConfig());
    // The map is looked up under the SLAM frame state's map mutex. The returned shared_ptr keeps
    // the map alive after the lock is released.
    std::lock_guard<std::mutex> lock(slam->getFrameState()->mMapMutex);
    const auto it = slam->getFrameState()->mMaps.find(name);
    return it == slam->getFrameState()->mMaps.end() ? nullptr : it->second;
  }

  KYRTest::TempDir dir;
  KYRSDK::FrameworkConfig config;
  KYRSDK::FrameRecord frame = KYRTest::MakePhotoFrame();
  std::unique_ptr<FrameworkProbe> framework;
};

TEST(ObjectTrackerRun, SLAMTakesOverOnceTheGeneratedMapIsBuilt) {
  GenerationBench bench;
  const KYRSDK::SLAMNode& slamNode = *bench.framework->getSLAMNode();
  EXPECT_EQ(slamNode.getReferenceTargetName(), "A");
  EXPECT_EQ(slamNode.getMapTargetName(), "Office");

  bench.pass(false);
  EXPECT_FALSE(slamNode.isMapReady());
  EXPECT_EQ(bench.slamMap("Office"), nullptr);
  EXPECT_TRUE(bench.framework->getDetectorNode()->isEnabled());

  // Once "A" is seen tracked, the map is built, and the detector and tracker nodes are switched
  // off.
  bench.pass(true);
  EXPECT_TRUE(slamNode.isMapReady());
  ASSERT_NE(bench.slamMap("Office"), nullptr);
  EXPECT_FALSE(bench.framework->getDetectorNode()->isEnabled());
  EXPECT_FALSE(bench.framework->getTrackerNode()->isEnabled());

  // From now on the camera and SLAM nodes alone run.
  const std::size_t detections = bench.state().mDetectorOutput.size();
  bench.pass(false);
  EXPECT_EQ(bench.state().mDetectorOutput.size(), detections);
  KYRSDK::TrackerNodeData slamRecord;
  // The tracker output of the new frame comes from the SLAM node, since the tracker is disabled.
  EXPECT_TRUE(bench.state().mTrackerOutput.find(bench.state().mCurrentKey.load().mFrameId, slamRecord));
  KYRSDK::CameraNodeData camera;
  EXPECT_TRUE(bench.state().mCameraOutput.find(bench.state().mCurrentKey.load().mFrameId, camera));
}

TEST(ObjectTrackerRun, MapQueriesReadTheSLAMMap) {
  GenerationBench bench;
  EXPECT_EQ(bench.framework->getMapVersion("Office"), 0u);
  EXPECT_TRUE(bench.framework->getMapPoints("Office", 10).empty());
  bench.pass(true);
  auto map = bench.slamMap("Office");
  ASSERT_NE(map, nullptr);
  // Points have ids 0 to 25, with y = -id and z = 0.5 × id.
  for (std::int64_t id = 0; id <= 25; ++id) {
    KYRSDK::SLAM::MapPoint point;
    point.mID = KYRSDK::MapElementId{id, 0};
    point.mPos = Eigen::Vector3d(id, -id, 0.5 * id);
    map->mMapPoints.emplace(point.mID, point);
  }
  map->mVersion = 4;
  EXPECT_EQ(bench.framework->getMapVersion("Office"), 4u);
  // An unknown map name reports version 0.
  EXPECT_EQ(bench.framework->getMapVersion("Elsewhere"), 0u);

  auto points = bench.framework->getMapPoints("Office", 10);
  std::sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.mId < b.mId; });
  // Step 10 keeps ids 0, 10 and 20; step 1 keeps all 26; a step of 0 or below returns nothing.
  ASSERT_EQ(points.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(points[i].mId, std::int64_t(10 * i));
    EXPECT_EQ(points[i].mY, -double(10 * i));
    EXPECT_EQ(points[i].mZ, 5.0 * i);
  }
  EXPECT_EQ(bench.framework->getMapPoints("Office", 1).size(), 26u);
  for (const std::int64_t step : {0, -10}) EXPECT_TRUE(bench.framework->getMapPoints("Office", step).empty()) << step;
}

TEST(ObjectTrackerRun, MapTargetIsSavedOncePerVersionAndAFailedWriteIsRetried) {
  GenerationBench bench;
  FrameworkProbe& framework = *bench.framework;
  EXPECT_FALSE(framework.runMapTargetCreator()) << "no map yet";
  bench.pass(true);
  auto map = bench.slamMap("Office");
  ASSERT_NE(map, nullptr);
  // A map still at version 0 is not saved and no write is attempted.
  EXPECT_FALSE(framework.runMapTargetCreator()) << "a map still at version 0 is not saved";
  EXPECT_TRUE(framework.writes.empty());

  map->mMapPoints.emplace(KYRSDK::MapElementId{1, 0}, KYRSDK::SLAM::MapPoint{});
  map->mVersion = 3;
  EXPECT_TRUE(framework.runMapTargetCreator());
  ASSERT_EQ(framework.writes.size(), 1u);
  const FrameworkProbe::Write& write = framework.writes.back();
  EXPECT_EQ(write.folder, bench.dir.file("maps"));
  EXPECT_EQ(write.targetName, "Office");
  EXPECT_EQ(write.baseName, "unknown");
  EXPECT_EQ(write.mapName, "Office");
  EXPECT_EQ(write.mapPoints, 1u);
  EXPECT_EQ(write.mapVersion, 3u);
  EXPECT_EQ(write.targetVersion, 0u);
  EXPECT_EQ(write.axisSize, 0.1);
  // The probe records whether the map mutex was free during the write.
  EXPECT_TRUE(write.mapMutexFree) << "the copy is written after the map mutex is released";
  EXPECT_FALSE(framework.runMapTargetCreator()) << "version 3 is saved already";
  EXPECT_EQ(framework.writes.size(), 1u);

  map->mVersion = 4;
  framework.writeSucceeds = false;
  EXPECT_FALSE(framework.runMapTargetCreator());
  EXPECT_FALSE(framework.runMapTargetCreator());
  // One successful write plus two failed attempts make three. A failed version stays unsaved, so
  // every call tries again.
  EXPECT_EQ(framework.writes.size(), 3u) << "a failed write is tried again";
  framework.writeSucceeds = true;
  EXPECT_TRUE(framework.runMapTargetCreator());

  // What one framework saved does not stop another.
  FrameworkProbe other(bench.config);
  // The other probe keeps its own record of saved versions, so the first probe's save does not
  // block this one.
  EXPECT_TRUE(other.saveMapTarget(*map, "Copy", bench.dir.path()));
  EXPECT_EQ(other.writes.size(), 1u);
}

TEST(ObjectTrackerRun, WithoutMapTargetsTheMapOperationsFindNothing) {
  RunBench bench(false);
  bench.pass();
  // With no map creator configured, no map exists: nothing is saved, the version is 0 and the
  // point list is empty.
  EXPECT_FALSE(bench.framework->runMapTargetCreator());
  EXPECT_EQ(bench.framework->getMapVersion("Default_Map_Target"), 0u);
  EXPECT_TRUE(bench.framework->getMapPoints("Default_Map_Target", 10).empty());
  EXPECT_TRUE(bench.framework->writes.empty());
}

}  // namespace
