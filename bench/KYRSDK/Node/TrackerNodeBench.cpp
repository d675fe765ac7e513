#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Node/TrackerNode.h"
#include "KYRSDK/ObjectTracker/Target/TargetManager.h"
#include "KYRVision/Image/ImagePyramid.h"
#include "support/TestSupport.h"
#include "support/TrackingScene.h"

// The tracker node per 640 x 480 frame with 10 image targets of 300 points
// each, all in view: selection, tracking, and the per-target record copies
// (pose, results and point map) pushed into the tracker buffer; and that push
// alone.

namespace {

constexpr int kTargets = 10;
constexpr std::size_t kPoints = 300;
constexpr int kFrames = 12;

void TrackerNodeFrame(benchmark::State& state) {
  KYRTest::TempDir dir;
  KYRSDK::FrameworkConfig config;
  config.mTrackerImageTargetEnabled.mValue = true;
  auto manager = std::make_shared<KYRSDK::TargetManager>(config);
  for (int t = 0; t < kTargets; ++t) {
    const std::string name = "photo" + std::to_string(t);
    if (!KYRTest::WritePhotoTargetFolder(dir.path(), name, kPoints) || !manager->addImageTarget(name, dir.path())) {
      state.SkipWithError("target folder");
      return;
    }
  }
  KYRSDK::TargetFrameState frameState;
  frameState.mTargetManager = manager;
  frameState.mCamera = std::make_shared<KYRVision::Camera>(KYRTest::FrameCamera(false));
  KYRSDK::TrackerNode node("TrackerNode", false, &config);
  node.setFrameState(&frameState);
  node.initialize();

  const auto model = KYRTest::MakePhotoModel("photo");
  std::vector<std::shared_ptr<const KYRVision::ImagePyramid>> frames;
  const KYRTest::ViewRenderer renderer(*model, *frameState.mCamera);
  for (int k = 0; k < kFrames; ++k) {
    auto pyramid = std::make_shared<KYRVision::ImagePyramid>(4, 0.5);
    pyramid->build(renderer.render(KYRTest::SequencePose(k)));
    frames.push_back(pyramid);
  }

  // Every target detected in the first frame; later frames keep them tracked.
  KYRSDK::DetectorNodeData detections;
  detections.mKey = KYRSDK::FrameKey(0);
  for (int t = 0; t < kTargets; ++t) {
    auto& entry = detections.mEntries["photo" + std::to_string(t)];
    entry.mKey = detections.mKey;
    entry.mPose = KYRTest::SequencePose(0);
    entry.mStatus = KYRSDK::kTargetFound;
  }
  frameState.mDetectorOutput.push(detections.mKey, detections);

  std::int64_t id = 0, found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const int period = 2 * (kFrames - 1), phase = int(id % period);
    KYRSDK::CameraNodeData camera;
    camera.mKey = KYRSDK::FrameKey(id);
    camera.mPyramid = frames[phase < kFrames ? phase : period - phase];
    frameState.mCameraOutput.push(camera.mKey, camera);
    frameState.mCurrentKey.store(camera.mKey);
    state.ResumeTiming();

    node.hasNewInput();
    node.process();

    state.PauseTiming();
    for (const auto& [name, entry] : frameState.mTrackerOutput.latest().mEntries) found += entry.mStatus != 0;
    ++id;
    state.ResumeTiming();
  }
  state.counters["tracked_share"] = double(found) / double(id * kTargets);
}
BENCHMARK(TrackerNodeFrame)->Unit(benchmark::kMillisecond);

// What the node copies per frame besides tracking: its record of 10 entries
// with 300 point states each, pushed into the tracker buffer.
void TrackerRecordPush(benchmark::State& state) {
  KYRSDK::TrackerNodeData record;
  for (int t = 0; t < kTargets; ++t) {
    KYRSDK::TrackerTargetResult& entry = record.mEntries["photo" + std::to_string(t)];
    for (std::uint64_t id = 0; id < kPoints; ++id) entry.mPoints[id].mState[0] = KYRSDK::TargetPointState::kInlier;
  }
  KYRSDK::FrameDataBuffer<KYRSDK::TrackerNodeData> buffer;
  std::int64_t id = 0;
  for (auto _ : state) {
    record.mKey = KYRSDK::FrameKey(id++);
    buffer.push(record.mKey, record);
  }
}
BENCHMARK(TrackerRecordPush)->Unit(benchmark::kMicrosecond);

}  // namespace
