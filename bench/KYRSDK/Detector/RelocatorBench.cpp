#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <memory>
#include <string>

#include "ImageTarget/PhotoFrames.h"
#include "ImageTarget/PhotoTarget.h"
#include "KYRSDK/ObjectTracker/Detector/Relocator/Relocator.h"
#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "KYRVision/Image/ImagePyramid.h"

// The relocator's costs on 640 x 480 frames of the photograph target:
// buffering a frame (kept or not) with one tracked target of 1000 points,
// the memory a full buffer holds, and a restoration from a full buffer.

namespace {

constexpr int kPoints = 1000;

std::shared_ptr<KYRVision::ImagePyramid> FramePyramid() {
  auto pyramid = std::make_shared<KYRVision::ImagePyramid>(4, 0.5);
  pyramid->build(KYRTest::RenderPhotoFrame(KYRTest::PhotoTargetPose(0.4, 10.0, 5.0)));
  return pyramid;
}

// The tracker's entry of the target, `x` metres to the side.
KYRSDK::Relocator::TargetResults TrackedResults(double x) {
  KYRSDK::TrackerTargetResult result;
  result.mStatus = KYRSDK::kTargetFound;
  result.mInlierCount = 400;
  result.mPose = KYRVision::SE3(Eigen::Quaterniond::Identity(), Eigen::Vector3d(x, 0.0, 0.4));
  for (std::uint64_t id = 0; id < kPoints; ++id) {
    KYRSDK::TargetPointState& point = result.mPoints[id];
    point.mState.fill(KYRSDK::TargetPointState::kInlier);
    point.mNCCScore.fill(0.9);
  }
  return {{KYRTest::kPhotoTargetName, result}};
}

// Every frame moves the target by 0.03: each one is kept, the oldest dropped.
void BM_BufferKept(benchmark::State& state) {
  const auto pyramid = FramePyramid();
  const KYRSDK::Relocator::TargetResults moving[2] = {TrackedResults(0.0), TrackedResults(0.03)};
  KYRSDK::Relocator relocator(KYRSDK::MakeRelocatorParameters());
  std::int64_t id = 0;
  for (auto _ : state) {
    relocator.buffer(KYRSDK::FrameKey(id), *pyramid, moving[id % 2], false);
    ++id;
  }
  state.counters["buffered"] = double(relocator.bufferedFrameCount());
}
BENCHMARK(BM_BufferKept)->Unit(benchmark::kMicrosecond);

// A steady view: thumbnail and comparison only.
void BM_BufferSteady(benchmark::State& state) {
  const auto pyramid = FramePyramid();
  const KYRSDK::Relocator::TargetResults steady = TrackedResults(0.0);
  KYRSDK::Relocator relocator(KYRSDK::MakeRelocatorParameters());
  std::int64_t id = 0;
  for (auto _ : state) relocator.buffer(KYRSDK::FrameKey(id++), *pyramid, steady, false);
  state.counters["buffered"] = double(relocator.bufferedFrameCount());
}
BENCHMARK(BM_BufferSteady)->Unit(benchmark::kMicrosecond);

// Heap bytes held by 150 buffered frames of one 1000-point target.
void BM_BufferMemoryAt150Frames(benchmark::State& state) {
  const auto pyramid = FramePyramid();
  const KYRSDK::Relocator::TargetResults results = TrackedResults(0.0);
  double bytes = 0.0;
  for (auto _ : state) {
    const std::size_t before = mallinfo2().uordblks;
    auto relocator = std::make_unique<KYRSDK::Relocator>(KYRSDK::MakeRelocatorParameters());
    for (std::int64_t id = 0; id < std::int64_t(KYRSDK::Relocator::kBufferCapacity); ++id)
      relocator->buffer(KYRSDK::FrameKey(id), *pyramid, results, true);
    bytes = double(mallinfo2().uordblks - before);
    benchmark::DoNotOptimize(relocator);
  }
  state.counters["MB_per_target"] = bytes / (1024.0 * 1024.0);
  state.counters["kB_per_frame"] = bytes / 1024.0 / double(KYRSDK::Relocator::kBufferCapacity);
}
BENCHMARK(BM_BufferMemoryAt150Frames)->Unit(benchmark::kMillisecond)->Iterations(3);

// restorePosition with a full buffer of the photograph target (tracked
// point maps of its ~1000 keypoints) and one candidate: 150 thumbnails
// compared, then one validation by tracking from the most similar frame.
void BM_RestorePosition(benchmark::State& state) {
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  auto model = std::make_unique<KYRSDK::ImageTargetTrackingModel>(4, 0.5);
  KYRSDK::fillImageTrackingModel(*model, KYRTest::PhotoTarget());
  KYRSDK::Relocator::TrackingModelTable models;
  models.emplace(model->mName, std::move(model));

  // The buffered view and, 5 mm and a degree away, the current one.
  const KYRVision::SE3 bufferedPose = KYRTest::PhotoTargetPose(0.4, 10.0, 5.0);
  const KYRVision::SE3 currentPose = KYRTest::PhotoTargetPose(0.4, 11.0, 5.0, Eigen::Vector2d(0.005, 0.0));
  auto buffered = std::make_shared<KYRVision::ImagePyramid>(4, 0.5);
  buffered->build(KYRTest::RenderPhotoFrame(bufferedPose));
  KYRSDK::CameraNodeData current;
  current.mKey = KYRSDK::FrameKey(1000);
  auto currentPyramid = std::make_shared<KYRVision::ImagePyramid>(4, 0.5);
  currentPyramid->build(KYRTest::RenderPhotoFrame(currentPose));
  current.mPyramid = currentPyramid;

  // The point states a tracked frame carries, from a tracker of the same model.
  KYRSDK::ImageTargetTrackerImpl tracker(&camera);
  tracker.addTarget(models.begin()->second.get());
  tracker.initialize(0.5);
  tracker.setTargetPose(KYRTest::kPhotoTargetName, KYRSDK::FrameKey(0), bufferedPose);
  tracker.track(*buffered, KYRSDK::FrameKey(0), {KYRTest::kPhotoTargetName});
  KYRSDK::TrackerTargetResult result;
  result.mStatus = KYRSDK::kTargetFound;
  result.mPose = bufferedPose;
  result.mPoints = tracker.findTarget(KYRTest::kPhotoTargetName)->mPoints;

  KYRSDK::Relocator relocator(KYRSDK::MakeRelocatorParameters());
  relocator.initialize(models, std::make_shared<KYRVision::Camera>(camera), 0.5);
  for (std::int64_t id = 0; id < std::int64_t(KYRSDK::Relocator::kBufferCapacity); ++id)
    relocator.buffer(KYRSDK::FrameKey(id), *buffered, {{KYRTest::kPhotoTargetName, result}}, true);

  std::size_t restored = 0;
  for (auto _ : state) {
    current.mKey.mFrameId += 2;  // never right after a restoration
    restored += relocator.restorePosition(current, {KYRTest::kPhotoTargetName}).mResults.size();
  }
  state.counters["restored"] = double(restored) / double(state.iterations());
  state.counters["points"] = double(result.mPoints.size());
}
BENCHMARK(BM_RestorePosition)->Unit(benchmark::kMillisecond);

}  // namespace
