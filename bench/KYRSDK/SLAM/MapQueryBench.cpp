#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "BenchMaps.h"
#include "KYRSDK/SLAM/Common/MapHelper.h"

// What the tracker pays per frame to copy 750 map points out of the map
// under the map mutex, and what a map target pays to copy its map.

namespace {

// Built once per size: the benchmark library calls each function several times.
const KYRSDK::SLAM::Map& CachedMap(int keyframes, int keypointsPerKeyframe) {
  static std::map<std::pair<int, int>, std::unique_ptr<KYRSDK::SLAM::Map>> maps;
  auto& map = maps[{keyframes, keypointsPerKeyframe}];
  if (!map) {
    KYRBench::MapShape shape;
    shape.keyframes = keyframes;
    shape.keypointsPerKeyframe = keypointsPerKeyframe;
    map = std::make_unique<KYRSDK::SLAM::Map>(KYRBench::MakeBenchMap(shape));
  }
  return *map;
}

void ExtractTrackData(benchmark::State& state) {
  const KYRSDK::SLAM::Map& map = CachedMap(int(state.range(0)), 0);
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
  const KYRSDK::SLAM::Map& source =
      CachedMap(KYRBench::MapShape().keyframes, KYRBench::MapShape().keypointsPerKeyframe);
  for (auto _ : state) {
    KYRSDK::SLAM::Map target;
    target = source;
    benchmark::DoNotOptimize(target.mObservations.size());
  }
  state.counters["keyframes"] = double(source.mKeyframes.size());
}
BENCHMARK(MergeIntoEmptyMap)->Unit(benchmark::kMillisecond);

}  // namespace
