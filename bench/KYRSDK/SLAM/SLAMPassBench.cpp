/*
 * Times the two halves of the SLAM graph on a 10-keyframe map: the tracker node processing one
 * queued frame, and a mapper pass that turns one queued keyframe request into a keyframe.
 * SharedScene renders the keyframes and four tracking frames once. Each Graph copies the map,
 * wires a tracker node and a mapper node to one SLAMFrameState, registers the copy as "Scene" and
 * seeds the tracker with frame 0's pose. A mapper pass needs one tracked frame and a queued
 * request before process().
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "KYRSDK/SLAM/Framework/MapperNode.h"
#include "KYRSDK/SLAM/Framework/TrackerNode.h"
#include "SLAM/SlamMapBuilder.h"
#include "SLAM/SlamScene.h"

// The SLAM graph's two halves at 640 x 480 on a 10-keyframe map of the test
// scene: the caller-thread pass (the SLAM tracker node over one frame) and a
// mapper pass that makes one keyframe and adjusts the map. Per-pass median
// and 95th percentile are reported as counters.

namespace {

using KYRSDK::FrameKey;
using KYRSDK::SLAM::Map;
using KYRSDK::SLAM::MapperNode;
using KYRSDK::SLAM::SLAMFrameInput;
using KYRSDK::SLAM::SLAMFrameState;
using KYRSDK::SLAM::TrackerNode;

struct Scene {
  std::shared_ptr<Map> map;
  std::vector<KYRTest::SlamFrame> frames;  // tracked in turn
};

const Scene& SharedScene() {
  static const Scene scene = [] {
    Scene s;
    std::vector<KYRTest::SlamFrame> keyframes;
    // Keyframe k sits at x = 0.03 * (k - 4.5), which runs from -0.135 to 0.135. Its y cycles
    // through 0, 0.01 and 0.02, its z runs from -0.9 to -0.81, and its angle runs from 6.75 to
    // -6.75.
    for (int k = 0; k < 10; ++k)
      keyframes.push_back(KYRTest::RenderSlamFrame(
          KYRTest::SlamScenePose({0.03 * (k - 4.5), 0.01 * (k % 3), -0.9 + 0.01 * k}, 1.5 * (4.5 - k))));
    std::vector<const KYRTest::SlamFrame*> pointers;
    for (const auto& frame : keyframes) pointers.push_back(&frame);
    s.map = KYRTest::BuildSlamMap("Scene", pointers);
    // The tracking frames span x from -0.015 to 0.015 at z = -0.87, with angles from -0.4 to 0.35,
    // inside the keyframes' spread.
    for (int k = 0; k < 4; ++k)
      s.frames.push_back(
          KYRTest::RenderSlamFrame(KYRTest::SlamScenePose({0.01 * k - 0.015, 0.005, -0.87}, 0.25 * k - 0.4)));
    return s;
  }();
  return scene;
}

// Both nodes are given &state, so a Graph must stay where it was constructed.
struct Graph {
  SLAMFrameState state;
  std::unique_ptr<TrackerNode> tracker;
  std::unique_ptr<MapperNode> mapper;
  std::shared_ptr<Map> map;

  // Each Graph tracks and extends its own copy of the map, so new keyframes never reach the shared
  // scene.
  Graph() : map(std::make_shared<Map>(*SharedScene().map)) {
    state.mCamera = std::make_shared<KYRVision::Camera>(KYRTest::SlamSceneCamera());
    KYRSDK::SLAMConfig trackerConfig;
    trackerConfig.mConfigMapperCreateKeyframeEnabled.mValue = false;  // requests are queued by hand
    tracker = std::make_unique<TrackerNode>("SLAM Tracker Node", false, trackerConfig);
    tracker->setFrameState(&state);
    tracker->initialize();
    mapper = std::make_unique<MapperNode>("SLAM Mapper Node", false, &state.mMapMutex, KYRSDK::SLAMConfig());
    mapper->setFrameState(&state);
    mapper->initialize();
    state.mMaps["Scene"] = map;
    tracker->getMapPointTracker()->addMap(map);
    // The tracker starts from frame 0's true pose, and the first track() call uses frame id 1.
    tracker->getMapPointTracker()->setPose("Scene", FrameKey(0), SharedScene().frames[0].mCameraFromWorld);
  }

  void track(std::int64_t frameId) {
    SLAMFrameInput input;
    input.mKey = FrameKey(frameId);
    // Back and forth over the frames, so the motion stays smooth.
    const std::size_t n = SharedScene().frames.size(), phase = std::size_t(frameId) % (2 * n - 2);
    // With n = 4 the period is 6, and ids 0 to 5 pick frames 0, 1, 2, 3, 2, 1; id 1 picks frame 1.
    input.mPyramid = SharedScene().frames[phase < n ? phase : 2 * n - 2 - phase].mPyramid;
    state.mCurrentKey.store(input.mKey);
    state.mFrameInputs.push(input.mKey, input);
    tracker->process();
  }
};

// Takes the vector by value and sorts that copy. For even counts the median is the upper middle:
// 10 values give index 5 and a p95 index of 9, while 100 values give index 95. An empty vector
// sets no counters.
void SetPercentiles(benchmark::State& state, std::vector<double> milliseconds) {
  if (milliseconds.empty()) return;
  std::sort(milliseconds.begin(), milliseconds.end());
  state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
  state.counters["p95_ms"] = milliseconds[std::min(milliseconds.size() - 1, milliseconds.size() * 95 / 100)];
}

void SLAMCallerThreadPass(benchmark::State& state) {
  Graph graph;
  std::int64_t frameId = 0;
  std::vector<double> passes;
  std::uint64_t tracked = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    graph.track(++frameId);
    // Each pass is also timed by hand with steady_clock, so SetPercentiles can report its median
    // and 95th percentile.
    passes.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    tracked += graph.state.mTrackResults.latest().mTracked;
  }
  SetPercentiles(state, passes);
  // Gives the share of passes that tracked; the max with 1 keeps the division defined when there
  // were no passes.
  state.counters["tracked_share"] = double(tracked) / double(std::max<std::size_t>(1, passes.size()));
}
BENCHMARK(SLAMCallerThreadPass)->Unit(benchmark::kMillisecond);

void MapperPassPerKeyframe(benchmark::State& state) {
  std::vector<double> passes;
  std::uint64_t keyframes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Built while timing is paused, so the map copy, the node setup, the first tracked frame and
    // the queued request stay out of the measured time.
    Graph graph;  // a fresh copy of the 10-keyframe map
    graph.track(1);
    {
      // The request queue in the frame state is changed under the map mutex.
      std::lock_guard<std::mutex> lock(graph.state.mMapMutex);
      KYRSDK::SLAM::QueueKeyframeRequest(graph.state.mKeyframeRequests, "Scene", FrameKey(1));
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    graph.mapper->process();
    passes.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    // Records the map size after the last pass only.
    keyframes = graph.map->mKeyframes.size();
  }
  SetPercentiles(state, passes);
  state.counters["keyframes_after"] = double(keyframes);
}
BENCHMARK(MapperPassPerKeyframe)->Unit(benchmark::kMillisecond);

}  // namespace
