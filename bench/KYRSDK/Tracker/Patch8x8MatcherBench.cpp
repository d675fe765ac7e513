/*
 * Times the 8x8 patch matcher on one photograph: the search alone at radius 3 or 5 on the scalar
 * and AVX2 paths, the warp alone, and a warp followed by a radius-5 search. The patch is sampled
 * at (240, 160) and searched for around (241.3, 158.6), about one and a half pixels away.
 */
#include <benchmark/benchmark.h>

#include <cmath>

#include "KYRSDK/ObjectTracker/Tracker/Patch8x8Matcher.h"
#include "KYRVision/Core/Simd.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "support/TestSupport.h"

namespace {

using namespace KYRSDK;
using KYRVision::ImageGray;

const ImageGray& Photo() {
  // Read once and shared by every benchmark.
  static const ImageGray photo = KYRVision::ReadImage<KYRVision::PixelGray>(KYRTest::PhotoPath());
  return photo;
}

// A slightly rotated and scaled patch warp, as the trackers sample them.
Eigen::Matrix<double, 2, 3> TrackerWarp(double x, double y) {
  const double angle = 0.1, scale = 1.05;
  Eigen::Matrix<double, 2, 3> warp;
  // A rotation by 0.1 radians scaled by 1.05, with the patch centre (x, y) as the translation.
  warp << scale * std::cos(angle), -scale * std::sin(angle), x, scale * std::sin(angle), scale * std::cos(angle), y;
  return warp;
}

// Arguments: radius, 1 for the AVX2 path.
void BM_Patch8x8Run(benchmark::State& state) {
  // Argument 1 asks for AVX2, so the run is skipped on CPUs without it.
  if (state.range(1) && !KYRVision::CpuHasAvx2()) {
    state.SkipWithError("no AVX2");
    return;
  }
  std::unique_ptr<KYRVision::ScopedScalarPath> scalar;
  // Kept alive for the whole function, so that every timed search takes the scalar path when
  // argument 1 is 0.
  if (!state.range(1)) scalar = std::make_unique<KYRVision::ScopedScalarPath>();
  Patch8x8Matcher matcher;
  matcher.setSearchRadius(std::uint8_t(state.range(0)));
  Patch8x8 patch;
  Patch8x8Matcher::warpPatch(patch, Photo(), TrackerWarp(240, 160));
  for (auto _ : state) benchmark::DoNotOptimize(matcher.run(patch, Photo(), 241.3, 158.6, 100));
}
BENCHMARK(BM_Patch8x8Run)->ArgsProduct({{3, 5}, {0, 1}})->Unit(benchmark::kNanosecond);

void BM_Patch8x8Warp(benchmark::State& state) {
  Patch8x8 patch;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Patch8x8Matcher::warpPatch(patch, Photo(), TrackerWarp(240, 160)));
    // Makes the writes into the patch count as observable, so the warp cannot be dropped.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Patch8x8Warp)->Unit(benchmark::kNanosecond);

// One tracked point: sample its patch, then search for it at radius 5.
void BM_Patch8x8WarpAndRun(benchmark::State& state) {
  Patch8x8Matcher matcher;
  matcher.setSearchRadius(5);
  Patch8x8 patch;
  for (auto _ : state) {
    Patch8x8Matcher::warpPatch(patch, Photo(), TrackerWarp(240, 160));
    benchmark::DoNotOptimize(matcher.run(patch, Photo(), 241.3, 158.6, 100));
  }
}
BENCHMARK(BM_Patch8x8WarpAndRun)->Unit(benchmark::kNanosecond);

}  // namespace
