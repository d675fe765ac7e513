// The map-point tracker on the rendered SLAM test scene at 640 x 480: a whole
// frame (track, about 750 extracted points) and one point's warp plus search.
// Run by hand with --benchmark_repetitions for the median and p95 rows.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "KYRSDK/SLAM/Tracker/MapPointTracker.h"
#include "KYRVision/Core/Simd.h"
#include "SLAM/SlamMapBuilder.h"
#include "SLAM/SlamScene.h"

namespace {

using namespace KYRSDK::SLAM;

// Holds the map built from one rendered keyframe and the frames tracked against it; Scene() builds
// it once and both benchmarks only read it.
struct BenchScene {
  std::shared_ptr<Map> map;
  std::vector<KYRTest::SlamFrame> frames;
};

// One keyframe with 750 map points and frames along a short path near it.
const BenchScene& Scene() {
  // The lambda runs once, on the first call, so the scene is rendered and the map built only once
  // although the library calls each benchmark function several times.
  static const BenchScene scene = [] {
    BenchScene s;
    const KYRTest::SlamFrame keyframe = KYRTest::RenderSlamFrame(KYRTest::SlamScenePose({0.0, 0.0, -1.0}));
    KYRTest::SlamMapOptions options;
    options.cornerBudget = 750;
    s.map = KYRTest::BuildSlamMap("Scene", {&keyframe}, options);
    KYRTest::SlamFrameOptions frameOptions;
    frameOptions.noiseSigma = 2.0;
    // Frame i moves the camera by 0.02*i and -0.01*i across and 0.015*i forward, with angles 0.8*i
    // and -0.5*i, so frame 0 sits at the keyframe pose. Seed i + 1 gives each frame different
    // noise.
    for (int i = 0; i < 4; ++i) {
      frameOptions.seed = std::uint32_t(i + 1);
      s.frames.push_back(KYRTest::RenderSlamFrame(
          KYRTest::SlamScenePose({0.02 * i, -0.01 * i, -1.0 + 0.015 * i}, 0.8 * i, -0.5 * i), frameOptions));
    }
    return s;
  }();
  return scene;
}

// Nearest rank on a sorted copy, rounded: for 10 values and p = 0.95 the index is size_t(0.95 * 9
// + 0.5) = 9, the largest. An empty vector gives 0, and the min keeps p above 1 in range.
double Percentile(const std::vector<double>& values, double p) {
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, std::size_t(p * (sorted.size() - 1) + 0.5))];
}

// Argument 0 forces the scalar path through a ScopedScalarPath that the caller's pointer keeps
// alive for the whole benchmark. Argument 1 needs AVX2 and skips the run with an error when the
// CPU lacks it. On false the caller must return before its timing loop.
bool UsePath(benchmark::State& state, std::unique_ptr<KYRVision::ScopedScalarPath>& scalar) {
  if (state.range(0) && !KYRVision::CpuHasAvx2()) {
    state.SkipWithError("no AVX2");
    return false;
  }
  if (!state.range(0)) scalar = std::make_unique<KYRVision::ScopedScalarPath>();
  return true;
}

// Argument: 1 for the AVX2 path. Each frame starts from its true pose moved
// by a few pixels, as after a frame of camera motion.
void BM_MapPointTrackerTrack(benchmark::State& state) {
  std::unique_ptr<KYRVision::ScopedScalarPath> scalar;
  if (!UsePath(state, scalar)) return;
  const BenchScene& scene = Scene();
  std::mutex mapMutex;
  MapPointTracker tracker(std::make_shared<KYRVision::Camera>(scene.frames[0].mCamera), &mapMutex);
  tracker.initialize(MapPointTracker::kLevels, 0.5);
  tracker.addMap(scene.map);
  KYRVision::PoseStep motion;
  motion << 0.006, -0.004, 0.01, 0.004, -0.006, 0.003;
  std::int64_t frameId = 0;
  std::size_t points = 0, inliers = 0, tracked = 0;
  for (auto _ : state) {
    // frameId goes up by 2, so frameId / 2 counts 0, 1, 2, 3 and then wraps modulo the four
    // frames.
    const KYRTest::SlamFrame& frame = scene.frames[std::size_t(frameId / 2) % scene.frames.size()];
    frameId += 2;  // never consecutive: every frame starts from its prior
    // The start is the frame's true pose with the small motion applied on the left, so each track
    // has to recover the same offset.
    tracker.setPose("Scene", KYRSDK::FrameKey(frameId), KYRVision::ExpSE3(motion) * frame.mCameraFromWorld);
    tracker.track({"Scene"}, KYRSDK::FrameKey(frameId), frame.mPyramid);
    const MapTrackResult& result = tracker.results().at("Scene");
    // These are sums over all iterations; dividing by the iteration count below turns them into
    // per-frame averages.
    points += result.mPoints.size();
    inliers += result.mInlierCount;
    tracked += result.mTracked;
  }
  const double n = double(state.iterations());
  state.counters["points"] = points / n;
  state.counters["inliers"] = inliers / n;
  state.counters["tracked"] = tracked / n;
}
// The p95 row is computed across repetitions, so it appears only when --benchmark_repetitions is
// given.
BENCHMARK(BM_MapPointTrackerTrack)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("p95", [](const std::vector<double>& v) { return Percentile(v, 0.95); });

// Argument: 1 for the AVX2 path. One extracted point after another.
void BM_MapPointTrackerWarpAndSearch(benchmark::State& state) {
  std::unique_ptr<KYRVision::ScopedScalarPath> scalar;
  if (!UsePath(state, scalar)) return;
  const BenchScene& scene = Scene();
  const KYRTest::SlamFrame& frame = scene.frames[1];
  std::mutex mapMutex;
  MapPointTracker tracker(std::make_shared<KYRVision::Camera>(frame.mCamera), &mapMutex);
  tracker.initialize(MapPointTracker::kLevels, 0.5);
  // The map points are chosen from frame 1's true pose, and the same pose projects them, so each
  // query pixel is where the point should be found.
  const MapPointTrackDataTable data =
      MapHelper::extractTrackDataFromMap(*scene.map, mapMutex, frame.mCameraFromWorld, 750, 90.0, 5.0);
  struct Query {
    const MapPointTrackData* record;
    Eigen::Vector2d pixel;
  };
  std::vector<Query> queries;
  const KYRVision::Camera& camera = tracker.levelCamera(0);
  for (const auto& entry : data) {
    const Eigen::Vector2d pixel = camera.project(frame.mCameraFromWorld * entry.second.mMapPoint.mPos);
    // Drops points that project within 12 pixels of the left or top edge or 13 pixels of the right
    // or bottom edge of the 640 x 480 image.
    if (pixel.x() >= 12 && pixel.y() >= 12 && pixel.x() < 627 && pixel.y() < 467)
      queries.push_back({&entry.second, pixel});
  }
  std::size_t next = 0, found = 0;
  for (auto _ : state) {
    // Queries are taken in turn and wrap around, so one run covers every kept point.
    const Query& query = queries[next++ % queries.size()];
    const PointCorrespondence match = tracker.findCorrespondence(*query.record, camera, frame.mPyramid->getImage(0),
                                                                 query.pixel, frame.mCameraFromWorld, 0);
    // Only matches scoring above kMinScore count, and "found" is their share of the searches.
    found += match.mScore > MapPointTracker::kMinScore;
  }
  state.counters["found"] = double(found) / double(state.iterations());
  state.counters["points"] = double(queries.size());
}
BENCHMARK(BM_MapPointTrackerWarpAndSearch)->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

}  // namespace
