#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "KYRVision/Core/ParallelFor.h"
#include "KYRVision/Feature/FastCorner9.h"
#include "KYRVision/Feature/Matching.h"
#include "KYRVision/Feature/RotatedBriefPattern.h"
#include "support/TestSupport.h"

using namespace KYRVision;

namespace {

// Smoothed noise: textured like a frame, with a realistic share of corners.
ImageGray TexturedFrame(int width, int height) {
  const ImageGray noise = KYRTest::RandomImage<PixelGray>(width, height, 1);
  ImageGray frame(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int sum = 0;
      for (int d = 0; d < 3; ++d) sum += noise.at(std::min(x + d, width - 1), std::min(y + d, height - 1))[0];
      frame.at(x, y)[0] = std::uint8_t(sum / 3);
    }
  return frame;
}

void BM_FastPass640x480(benchmark::State& state) {
  const ImageGray frame = TexturedFrame(640, 480);
  std::vector<RawCorner> corners;
  corners.reserve(1 << 16);
  for (auto _ : state) {
    corners.clear();
    FastDetect9(frame, 0, 25, corners, true);
    benchmark::DoNotOptimize(corners.data());
  }
  state.counters["corners"] = double(corners.size());
}
BENCHMARK(BM_FastPass640x480)->Unit(benchmark::kMicrosecond);

// Descriptors for 1000 corners; argument 1 = per-degree table, 0 = exact rotation.
void BM_Descriptors1000(benchmark::State& state) {
  const bool table = state.range(0) != 0;
  const ImageGray frame = TexturedFrame(640, 480);
  const RotatedBriefPattern pattern(table);
  std::mt19937 rng(3);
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
    MatchBruteForce(matches, query, train, mask, 64);
    benchmark::DoNotOptimize(matches.data());
  }
  SetParallelWorkerLimit(0);
  state.counters["comparisons/s"] =
      benchmark::Counter(double(query.size()) * double(train.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MatchBruteForce2500)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
