#include <benchmark/benchmark.h>

#include <mutex>

#include "BenchMaps.h"
#include "KYRSDK/SLAM/Common/MapHelper.h"

// What the tracker pays per frame to copy 750 map points out of the map
// under the map mutex, and what a map target pays to copy its map.

namespace {

void ExtractTrackData(benchmark::State& state) {
  KYRBench::MapShape shape;
  shape.keyframes = int(state.range(0));
  shape.keypointsPerKeyframe = 0;
  const KYRSDK::SLAM::Map map = KYRBench::MakeBenchMap(shape);
  const KYRVision::SE3 pose = map.mKeyframes.begin()->second.mPoseWorldToCamera;
  std::mutex mutex;
  std::size_t records = 0;
  for (auto _ : state) {
    const auto data = KYRSDK::SLAM::MapHelper::extractTrackDataFromMap(map, mutex, pose, 750, 90.0, 5.0);
    records = data.size();
    benchmark::DoNotOptimize(records);
  }
  state.counters["records"] = double(records);
}
BENCHMARK(ExtractTrackData)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

void MergeIntoEmptyMap(benchmark::State& state) {
  const KYRSDK::SLAM::Map source = KYRBench::MakeBenchMap({});
  for (auto _ : state) {
    KYRSDK::SLAM::Map target;
    target = source;
    benchmark::DoNotOptimize(target.mObservations.size());
  }
  state.counters["keyframes"] = double(source.mKeyframes.size());
}
BENCHMARK(MergeIntoEmptyMap)->Unit(benchmark::kMillisecond);

}  // namespace
