/*
 * Times camera unprojection over every pixel of a distorted VGA camera, with and without the
 * precomputed unprojection table, and also times the table build itself and applying an SE3 to
 * 10000 random points. The per-pixel and per-point counts go to SetItemsProcessed, so the results
 * come out per item and the two unprojection paths can be compared directly.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Geometry/SE3.h"

using namespace KYRVision;

namespace {

Camera DistortedVga() { return Camera(640, 480, 520.0, 515.0, 318.5, 242.25, RadTanModel(-0.28, 0.07, 0.001, 0.0015, 0.0)); }

// Every pixel of a 640 x 480 frame, at its centre, so the table path takes its Newton step.
void UnprojectAllPixels(benchmark::State& state, bool withTable) {
  Camera camera = DistortedVga();
  if (withTable) {
    // The table is built and then marked ready, both before the timed loop, so only unprojection
    // is timed on this path.
    camera.buildUnprojectionTable();
    camera.setUnprojectionTableReady(true);
  }
  for (auto _ : state) {
    // The results are summed and the sum is passed to DoNotOptimize, so none of the unproject
    // calls can be dropped.
    Eigen::Vector2d sum = Eigen::Vector2d::Zero();
    for (int y = 0; y < camera.height(); ++y)
      for (int x = 0; x < camera.width(); ++x) sum += camera.unproject(Eigen::Vector2d(x + 0.5, y + 0.5));
    benchmark::DoNotOptimize(sum);
  }
  // That is 640 x 480 = 307200 pixels per iteration.
  state.SetItemsProcessed(state.iterations() * camera.width() * camera.height());
}

void BM_UnprojectIterative(benchmark::State& state) { UnprojectAllPixels(state, false); }
void BM_UnprojectWithTable(benchmark::State& state) { UnprojectAllPixels(state, true); }

void BM_BuildUnprojectionTable(benchmark::State& state) {
  Camera camera = DistortedVga();
  for (auto _ : state) {
    camera.buildUnprojectionTable();
    benchmark::DoNotOptimize(camera.unprojectionTable().data());
  }
}

void BM_TransformPoints(benchmark::State& state) {
  std::mt19937 rng(1);
  std::normal_distribution<double> n(0.0, 1.0);
  // Four normal draws, normalised, give a random unit quaternion, so the rotation is random too.
  const SE3 pose(Eigen::Quaterniond(n(rng), n(rng), n(rng), n(rng)).normalized(), Eigen::Vector3d(0.1, -0.2, 1.5));
  std::vector<Eigen::Vector3d> points(std::size_t(state.range(0)));
  for (auto& p : points) p = Eigen::Vector3d(n(rng), n(rng), n(rng));
  std::vector<Eigen::Vector3d> out(points.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < points.size(); ++i) out[i] = pose * points[i];
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler treat the stores to out as observed, so the transform loop is not
    // eliminated.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_UnprojectIterative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnprojectWithTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildUnprojectionTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransformPoints)->Arg(10000)->Unit(benchmark::kMicrosecond);
