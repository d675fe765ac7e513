/*
 * Measures what it costs to copy tracker records through a FrameDataBuffer: reading the latest
 * record, finding one by id, and pushing a new one. Each record holds 10 found targets with 300
 * inlier points each.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "KYRSDK/ObjectTracker/Framework/TargetFrameState.h"

// What a reader pays for copying a tracker record out of its buffer: 10
// image targets with 300 tracked points each, a full buffer of 5 frames.

namespace {

KYRSDK::TrackerNodeData TrackerRecord(std::int64_t frameId) {
  KYRSDK::TrackerNodeData record;
  record.mKey = KYRSDK::FrameKey(frameId);
  for (int target = 0; target < 10; ++target) {
    // The map's operator[] creates each entry, named target_0 to target_9.
    auto& entry = record.mEntries["target_" + std::to_string(target)];
    entry.mStatus = KYRSDK::kTargetFound;
    entry.mInlierCount = 300;
    for (std::uint64_t point = 0; point < 300; ++point) {
      auto& state = entry.mPoints[point];
      state.mState[0] = KYRSDK::TargetPointState::kInlier;
      state.mNCCScore[0] = 0.9;
    }
  }
  return record;
}

void FilledBuffer(KYRSDK::FrameDataBuffer<KYRSDK::TrackerNodeData>& buffer) {
  // Five pushes with ids 0 to 4, so find(2, ...) looks up a record in the middle of the buffer.
  for (std::int64_t id = 0; id < 5; ++id) buffer.push(KYRSDK::FrameKey(id), TrackerRecord(id));
}

void TrackerLatest(benchmark::State& state) {
  KYRSDK::FrameDataBuffer<KYRSDK::TrackerNodeData> buffer;
  FilledBuffer(buffer);
  for (auto _ : state) benchmark::DoNotOptimize(buffer.latest());
}
BENCHMARK(TrackerLatest);

void TrackerFind(benchmark::State& state) {
  KYRSDK::FrameDataBuffer<KYRSDK::TrackerNodeData> buffer;
  FilledBuffer(buffer);
  KYRSDK::TrackerNodeData out;
  // out is reused across iterations, and each find copies the record into it.
  for (auto _ : state) benchmark::DoNotOptimize(buffer.find(2, out));
}
BENCHMARK(TrackerFind);

void TrackerPush(benchmark::State& state) {
  KYRSDK::FrameDataBuffer<KYRSDK::TrackerNodeData> buffer;
  const KYRSDK::TrackerNodeData record = TrackerRecord(0);
  std::int64_t id = 0;
  // The id rises on every push, so no two pushes share a key.
  for (auto _ : state) benchmark::DoNotOptimize(buffer.push(KYRSDK::FrameKey(id++), record));
}
BENCHMARK(TrackerPush);

}  // namespace
