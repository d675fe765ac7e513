/*
 * Times the feature stages on one synthetic 640 x 480 frame: a bare FAST pass, the full detector
 * under two configurations and two worker limits, rotated BRIEF descriptors by table against exact
 * rotation, and brute-force matching of random descriptors. BlobFrame uses a fixed seed, so every
 * benchmark works on the same image. Benchmarks that set a worker limit reset it to 0 after the
 * loop, so the benchmarks that follow run with every worker.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "KYRVision/Core/ParallelFor.h"
#include "KYRVision/Feature/FastCorner9.h"
#include "KYRVision/Feature/FastCornerDetector.h"
#include "KYRVision/Feature/Matching.h"
#include "KYRVision/Feature/RotatedBriefPattern.h"
#include "support/TestSupport.h"

using namespace KYRVision;

namespace {

// Overlapping flat blobs, slightly blurred: edges and corners like a
// man-made scene, with a few thousand FAST corners at threshold 25.
ImageGray BlobFrame(int width, int height) {
  std::mt19937 rng(2);
  ImageGray blobs(width, height, PixelGray{{110}});
  std::uniform_int_distribution<int> px(0, width - 1), py(0, height - 1), size(6, 60), grey(0, 255);
  // Later rectangles overwrite earlier ones; sizes run from 6 to 60 inclusive, the start corner is
  // always inside the frame, and the loops clip at the right and bottom edges.
  for (int i = 0; i < 600; ++i) {
    const int x0 = px(rng), y0 = py(rng), w = size(rng), h = size(rng);
    const auto value = std::uint8_t(grey(rng));
    for (int y = y0; y < std::min(height, y0 + h); ++y)
      for (int x = x0; x < std::min(width, x0 + w); ++x) blobs.at(x, y)[0] = value;
  }
  ImageGray frame(width, height);
  // A 2 x 2 box average that clamps to the last row and column, so the output keeps the frame
  // size; for example 100, 100, 200, 200 gives 150, and integer division truncates.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int sum = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) sum += blobs.at(std::min(x + dx, width - 1), std::min(y + dy, height - 1))[0];
      frame.at(x, y)[0] = std::uint8_t(sum / 4);
    }
  return frame;
}

void BM_FastPass640x480(benchmark::State& state) {
  const ImageGray frame = BlobFrame(640, 480);
  std::vector<RawCorner> corners;
  // The capacity survives clear(), so a pass with up to 65536 corners never reallocates inside the
  // timed loop.
  corners.reserve(1 << 16);
  for (auto _ : state) {
    corners.clear();
    // Threshold 25 matches the corner count that BlobFrame's comment describes.
    FastDetect9(frame, 0, 25, corners, true);
    benchmark::DoNotOptimize(corners.data());
  }
  state.counters["corners"] = double(corners.size());
}
BENCHMARK(BM_FastPass640x480)->Unit(benchmark::kMicrosecond);

// Full detect with descriptors on 640 x 480. Arguments: settings (0 image
// targets: 2 x 2 grid, 2500 corners, distance 2, one level; 1 SLAM: 3 x 2,
// 2000, 5, two levels) and worker limit (1, or 0 for all).
void BM_Detect640x480(benchmark::State& state) {
  const bool slam = state.range(0) == 1;
  const ImageGray frame = BlobFrame(640, 480);
  FastCornerDetector detector;
  detector.configure(slam ? 3 : 2, 2, slam ? 2000 : 2500, slam ? 5 : 2);
  detector.initialize(640, 480);
  SetParallelWorkerLimit(int(state.range(1)));
  for (auto _ : state) {
    // The level count follows the same slam switch as configure: 2 levels for SLAM, 1 for image
    // targets.
    detector.detect(frame, slam ? 2 : 1, false, nullptr, 0.5);
    benchmark::DoNotOptimize(detector.corners.data());
  }
  SetParallelWorkerLimit(0);
  state.counters["corners"] = double(detector.corners.size());
}
// ArgsProduct registers four runs, (0,1), (0,0), (1,1) and (1,0). UseRealTime is needed because
// Google Benchmark otherwise reports the main thread's CPU time, which leaves out the work done by
// other workers.
BENCHMARK(BM_Detect640x480)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->ArgNames({"slam", "workers"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Descriptors for 1000 corners; argument 1 = per-degree table, 0 = exact rotation.
void BM_Descriptors1000(benchmark::State& state) {
  const bool table = state.range(0) != 0;
  const ImageGray frame = BlobFrame(640, 480);
  const RotatedBriefPattern pattern(table);
  std::mt19937 rng(3);
  // Keeps every point at least 18 pixels from each border of the 640 x 480 frame.
  std::uniform_int_distribution<int> px(18, 640 - 19), py(18, 480 - 19);
  std::vector<std::pair<int, int>> points(1000);
  for (auto& p : points) p = {px(rng), py(rng)};
  std::vector<BinaryDescriptor> descriptors(points.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (table)
        pattern.computeFromTable(frame, points[i].first, points[i].second, descriptors[i]);
      else
        pattern.compute(frame, points[i].first, points[i].second, descriptors[i]);
    }
    benchmark::DoNotOptimize(descriptors.data());
  }
}
BENCHMARK(BM_Descriptors1000)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// 2500 x 2500 brute force; argument = worker limit (1, or 0 for all).
void BM_MatchBruteForce2500(benchmark::State& state) {
  std::mt19937 rng(5);
  std::vector<BinaryDescriptor> query(2500), train(2500);
  for (auto* list : {&query, &train})
    for (auto& d : *list)
      for (int w = 0; w < 32; ++w) d.mBytes[std::size_t(w)] = std::uint8_t(rng());
  SetParallelWorkerLimit(int(state.range(0)));
  std::vector<IndexMatch> matches;
  std::vector<bool> mask;
  for (auto _ : state) {
    // Between random 256-bit strings the Hamming distance averages 128 with a spread of about 8,
    // so a limit of 64 matches almost nothing; the cost measured is the comparisons themselves.
    MatchBruteForce(matches, query, train, mask, 64);
    benchmark::DoNotOptimize(matches.data());
  }
  SetParallelWorkerLimit(0);
  // kIsIterationInvariantRate multiplies the 2500 x 2500 = 6.25 million comparisons of one
  // iteration by the iteration count and divides by the time.
  state.counters["comparisons/s"] =
      benchmark::Counter(double(query.size()) * double(train.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MatchBruteForce2500)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
