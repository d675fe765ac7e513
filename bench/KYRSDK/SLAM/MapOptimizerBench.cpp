#include <benchmark/benchmark.h>

#include <mutex>

#include "KYRSDK/SLAM/Optimizer/MapOptimizer.h"
#include "KYRVision/Camera/Camera.h"
#include "module/KYRSDK/SLAM/Optimizer/BundleScene.h"

namespace {

// Local window of six keyframes (four free poses) over the given number of
// perturbed points with 3% outliers, solved single-threaded as the mapper does.
void BM_LocalBundleAdjustment(benchmark::State& state) {
  KYRTest::BundleSceneShape shape;
  shape.points = static_cast<int>(state.range(0));
  const KYRTest::BundleScene scene = KYRTest::MakeBundleScene(shape);
  const KYRVision::Camera camera(640, 480, 500.0, 500.0, 320.0, 240.0);
  const KYRSDK::SLAM::MapOptimizer optimizer(&camera);
  std::mutex mutex;
  KYRSDK::SLAM::MapOptimizer::Result result;
  for (auto _ : state) {
    state.PauseTiming();
    KYRSDK::SLAM::Map map(scene.map);
    state.ResumeTiming();
    result = optimizer.optimize(map, mutex);
  }
  state.counters["residuals"] = static_cast<double>(result.residualCount);
  state.counters["iterations"] = result.iterations;
}
BENCHMARK(BM_LocalBundleAdjustment)->Arg(300)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace
