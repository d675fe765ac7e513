#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <memory>
#include <string>

#include "ImageTarget/PhotoFrames.h"
#include "ImageTarget/PhotoTarget.h"
#include "KYRSDK/ObjectTracker/Detector/Relocator/Relocator.h"
#include "KYRVision/Image/ImagePyramid.h"

// The relocator's per-frame costs on a 640 x 480 frame of the photograph
// target with one tracked target of 1000 points: buffering a frame (kept or
// not) and the memory a full buffer holds.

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

}  // namespace
