#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include "CountingAllocator.h"
#include "HALVORN/Tools.h"
#include "HALVORN/TrackingFramework.h"
#include "KYRVision/Core/ParallelFor.h"
#include "KYRVision/Image/IO/ImageFile.h"

// The README samples (the QR code and the printed photograph, 60 frames of
// 640 x 480 each) played through TrackingFramework::process at 30 frames per
// second, the frames decoded beforehand. The time is that of process alone;
// the counters give its median and 95th percentile per frame, over all frames
// and over the frames whose target is tracked, the median CPU time of the
// calling thread per frame, and the allocations process makes on the
// caller's thread per frame of steady tracking (the target tracked before and
// after the frame, past the first frames). For one core run it under
// `taskset -c <core>`; the worker pool is limited to the caller here.
// KYR_BENCH_FRAME_TIMES=1 prints every frame's time and allocations.

namespace {

const std::string kSample = KYR_SAMPLE_DIR;
constexpr double kFramesPerSecond = 30.0;
// The first frames fill the buffers that keep the last few frames and the
// storage that is reused after them; their allocations are not steady ones.
constexpr std::size_t kWarmUpFrames = 10;

std::vector<HALVORN::Image<3>> DecodeFrames(const std::string& folder) {
  std::vector<std::string> paths;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.path().extension() == ".jpg") paths.push_back(entry.path().string());
  std::sort(paths.begin(), paths.end());
  std::vector<HALVORN::Image<3>> frames;
  for (const std::string& path : paths) {
    const KYRVision::ImageRGB decoded = KYRVision::ReadImage<KYRVision::PixelRGB>(path);
    if (decoded.empty()) return {};
    HALVORN::Image<3> frame;
    frame.mWidth = decoded.width();
    frame.mHeight = decoded.height();
    frame.mStride = decoded.width() * 3;
    frame.mData.resize(std::size_t(frame.mStride) * std::size_t(frame.mHeight));
    for (int y = 0; y < decoded.height(); ++y)
      std::memcpy(frame.mData.data() + std::size_t(y) * std::size_t(frame.mStride), decoded.row(y),
                  std::size_t(frame.mStride));
    frames.push_back(std::move(frame));
  }
  return frames;
}

// CPU time of the calling thread: on a shared machine it leaves out the
// time the thread waited for the core.
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0.0;
  const std::size_t index = std::min(values.size() - 1, std::size_t(share * double(values.size() - 1) + 0.5));
  std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(index), values.end());
  return values[index];
}

void PlaySample(benchmark::State& state, const std::string& targetName, const std::string& framesFolder) {
  KYRVision::SetParallelWorkerLimit(1);
  const std::vector<HALVORN::Image<3>> frames = DecodeFrames(kSample + "/" + framesFolder);
  HALVORN::CameraCalibration calibration;
  if (frames.empty() || !HALVORN::TOOLS::readCalibrationFile(kSample + "/calibration.json", calibration)) {
    state.SkipWithError("build the target halvorn_sample");
    return;
  }
  HALVORN::TrackingFramework framework;
  framework.setCameraCalibration(calibration);
  framework.setTargetDataPath(kSample + "/targets");
  framework.setTargetNames({targetName});
  if (!framework.initialize()) {
    state.SkipWithError("initialize");
    return;
  }
  const bool printFrames = std::getenv("KYR_BENCH_FRAME_TIMES") != nullptr;

  // Paced like a camera: detection runs on its own thread and the tracker
  // takes over only fresh detections.
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(1.0 / kFramesPerSecond));
  std::vector<double> allMs, trackedMs, cpuMs;
  std::size_t steadyFrames = 0, steadyAllocations = 0, steadyFramesAllocating = 0;
  std::size_t framesPlayed = 0;
  for (auto _ : state) {
    double iterationSeconds = 0.0;
    bool trackedBefore = false;
    auto due = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < frames.size(); ++i) {
      KYRBench::BeginCountingAllocations();
      const double cpuStart = ThreadSeconds();
      const auto start = std::chrono::steady_clock::now();
      const bool processed = framework.process(frames[i]);
      const auto end = std::chrono::steady_clock::now();
      cpuMs.push_back(1e3 * (ThreadSeconds() - cpuStart));
      const std::size_t allocations = KYRBench::EndCountingAllocations();
      if (!processed) {
        state.SkipWithError("process refused a frame");
        return;
      }
      const double seconds = std::chrono::duration<double>(end - start).count();
      iterationSeconds += seconds;
      const auto results = framework.getTrackingResult();
      const auto found = results.find(targetName);
      const bool tracked = found != results.end() && found->second.mTracked != 0;
      allMs.push_back(1e3 * seconds);
      if (tracked) trackedMs.push_back(1e3 * seconds);
      const bool warm = ++framesPlayed > kWarmUpFrames;
      if (tracked && trackedBefore && warm) {
        ++steadyFrames;
        steadyAllocations += allocations;
        if (allocations > 0) ++steadyFramesAllocating;
      }
      if (printFrames)
        std::fprintf(stderr, "%s frame %zu: %.3f ms (%.3f ms CPU), %zu allocations, %s\n", targetName.c_str(), i,
                     1e3 * seconds, cpuMs.back(), allocations, tracked ? "tracked" : "not tracked");
      trackedBefore = tracked;
      due += period;
      std::this_thread::sleep_until(due);
    }
    state.SetIterationTime(iterationSeconds);
  }
  state.counters["median_ms"] = Percentile(allMs, 0.5);
  state.counters["p95_ms"] = Percentile(allMs, 0.95);
  state.counters["tracked_median_ms"] = Percentile(trackedMs, 0.5);
  state.counters["tracked_p95_ms"] = Percentile(trackedMs, 0.95);
  state.counters["cpu_median_ms"] = Percentile(cpuMs, 0.5);
  state.counters["cpu_p95_ms"] = Percentile(cpuMs, 0.95);
  state.counters["tracked_share"] = allMs.empty() ? 0.0 : double(trackedMs.size()) / double(allMs.size());
  state.counters["steady_allocs_per_frame"] = steadyFrames ? double(steadyAllocations) / double(steadyFrames) : 0.0;
  state.counters["steady_frames_allocating"] = double(steadyFramesAllocating);
}

void QRCodeSample(benchmark::State& state) { PlaySample(state, "SampleQR", "frames"); }
void PhotoSample(benchmark::State& state) { PlaySample(state, "SamplePhoto", "photo_frames"); }

BENCHMARK(QRCodeSample)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PhotoSample)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
