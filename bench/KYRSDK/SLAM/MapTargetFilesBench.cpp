/*
 * Times writing a map target, built from a synthetic map of the given keyframe count, into a
 * temporary directory, and reading it back under the name "Bench". The read benchmark writes the
 * files once before its loop, so every iteration loads the same files. Both report throughput from
 * a fixed byte count per keyframe.
 */
#include <benchmark/benchmark.h>

#include <memory>

#include "BenchMaps.h"
#include "KYRSDK/ObjectTracker/Target/MapTargetFiles.h"
#include "KYRVision/File/FileSystem.h"
#include "support/TestSupport.h"

// Saving and loading map targets of 10, 50 and 200 keyframes (about 3, 15
// and 60 MB of 640 x 480 keyframe images); loading rebuilds every pyramid.

namespace {

std::unique_ptr<KYRSDK::MapTargetDetectableData> BenchTarget(int keyframes) {
  auto target = std::make_unique<KYRSDK::MapTargetDetectableData>();
  target->mTargetName = "Bench";
  KYRBench::MapShape shape;
  shape.keyframes = keyframes;
  target->mMap = std::make_shared<KYRSDK::SLAM::Map>(KYRBench::MakeBenchMap(shape));
  return target;
}

void WriteMapTarget(benchmark::State& state) {
  const auto target = BenchTarget(int(state.range(0)));
  KYRTest::TempDir dir;
  for (auto _ : state)
    if (!KYRSDK::writeMapTarget(dir.path(), *target)) state.SkipWithError("write failed");
  // The byte count is 307411 per keyframe per iteration; for example, 50 keyframes count
  // 15,370,550 bytes each iteration.
  state.SetBytesProcessed(state.iterations() * std::int64_t(307411) * state.range(0));
}
BENCHMARK(WriteMapTarget)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

void ReadMapTarget(benchmark::State& state) {
  KYRTest::TempDir dir;
  if (!KYRSDK::writeMapTarget(dir.path(), *BenchTarget(int(state.range(0))))) state.SkipWithError("write failed");
  for (auto _ : state) {
    // Each iteration fills a fresh, empty target, so no read builds on an earlier one.
    KYRSDK::MapTargetDetectableData loaded;
    if (!KYRSDK::readMapTarget(dir.path(), "Bench", loaded)) state.SkipWithError("read failed");
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(307411) * state.range(0));
}
BENCHMARK(ReadMapTarget)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
