/*
 * Times one relocalisation of a rendered frame against a three-keyframe map, and then its
 * descriptor matching and its PnP RANSAC on fixed input. SharedSetup renders the keyframes and the
 * query frame, builds the map, and initializes a mapper whose keyframe database holds every map
 * keyframe. SharedFineData derives from that setup the frame's keypoints, the observation
 * descriptors of the keyframe the frame votes for, and the correspondences the matches give. Both
 * are built lazily, once, and reused by every run.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "KYRSDK/SLAM/Framework/MapperNode.h"
#include "KYRSDK/SLAM/Mapper/DescriptorMatching.h"
#include "KYRVision/Core/ParallelFor.h"
#include "SLAM/SlamMapBuilder.h"
#include "SLAM/SlamScene.h"

// One relocalisation attempt of a 640 x 480 frame against a 3-keyframe map
// of the test scene, and its fine steps: descriptor matching against the
// voted keyframe's observations and the PnP RANSAC over the matches.

namespace {

using KYRSDK::SLAM::Map;
using KYRSDK::SLAM::MapperNode;

// The mapper is handed pointers to state and its map mutex, so a Setup must stay at one address
// while the mapper lives.
struct Setup {
  std::shared_ptr<Map> map;
  KYRTest::SlamFrame frame;
  KYRSDK::SLAM::SLAMFrameState state;
  std::unique_ptr<MapperNode> mapper;
};

Setup& SharedSetup() {
  // Allocated once on the heap and never deleted, so the addresses the mapper holds stay valid for
  // the rest of the program.
  static Setup* setup = [] {
    auto* s = new Setup();
    const KYRTest::SlamFrame keyframes[] = {
        KYRTest::RenderSlamFrame(KYRTest::SlamScenePose({-0.1, 0.0, -1.0}, 4.0)),
        KYRTest::RenderSlamFrame(KYRTest::SlamScenePose({0.1, 0.0, -1.0}, -4.0)),
        KYRTest::RenderSlamFrame(KYRTest::SlamScenePose({0.0, -0.08, -0.85}, 0.0, 5.0)),
    };
    s->map = KYRTest::BuildSlamMap("Scene", {&keyframes[0], &keyframes[1], &keyframes[2]});
    s->frame = KYRTest::RenderSlamFrame(KYRTest::SlamScenePose({0.06, -0.03, -0.93}, -3.0, 2.0));
    s->state.mCamera = std::make_shared<KYRVision::Camera>(KYRTest::SlamSceneCamera());
    s->mapper = std::make_unique<MapperNode>("SLAM Mapper Node", false, &s->state.mMapMutex, KYRSDK::SLAMConfig());
    s->mapper->setFrameState(&s->state);
    s->mapper->initialize();
    // Every keyframe of the map goes into the database, so relocalisation can vote among all
    // three.
    for (const auto& entry : s->map->mKeyframes) s->mapper->keyframeDatabase().addKeyframe(entry.second);
    return s;
  }();
  return *setup;
}

void Relocalisation(benchmark::State& state) {
  Setup& setup = SharedSetup();
  bool found = false;
  for (auto _ : state) {
    KYRVision::SE3 pose;
    found = setup.mapper->relocalizeFrame(*setup.map, *setup.frame.mPyramid, pose);
    benchmark::DoNotOptimize(pose);
  }
  // Only the last attempt's outcome is reported; the inlier and iteration counters read the
  // mapper's RANSAC state left by that attempt.
  state.counters["found"] = found;
  state.counters["inliers"] = double(setup.mapper->pnpRansac().bestResiduals.inlierCount());
  state.counters["iterations"] = double(setup.mapper->pnpRansac().iterations);
}
BENCHMARK(Relocalisation)->Unit(benchmark::kMillisecond);

// The frame's corners against the observations of the keyframe they vote for.
struct FineData {
  std::vector<KYRSDK::SLAM::Keypoint> queries;
  // Points into the observations of the static map, which is never destroyed, so the pointers stay
  // valid. Entry i lines up with points[i] below.
  std::vector<const std::vector<KYRVision::BinaryDescriptor>*> candidates;
  MapperNode::PnPRansac::Correspondences correspondences;
};

const FineData& SharedFineData() {
  static const FineData data = [] {
    Setup& setup = SharedSetup();
    FineData d;
    KYRSDK::SLAM::CornerDetector detector(2000, {2, 2}, {640, 480}, 5);
    d.queries = KYRSDK::SLAM::QueryKeypoints(detector.run(*setup.frame.mPyramid, 2));
    std::vector<KYRVision::BinaryDescriptor> descriptors;
    for (const auto& query : d.queries)
      descriptors.insert(descriptors.end(), query.mDescriptors.begin(), query.mDescriptors.end());
    // All the query descriptors are flattened into one list for scoring. The first score names the
    // voted keyframe, whose id takes 0 as its second component.
    const auto scores = setup.mapper->keyframeDatabase().getImageScores(descriptors, 80);
    const KYRSDK::MapElementId voted{std::int64_t(scores.front().mImageIdentifier), 0};
    std::vector<KYRSDK::MapElementId> points;
    for (const KYRSDK::MapElementId& id : setup.map->mKeyframeObservations.at(voted)) {
      const KYRSDK::SLAM::MapPointObservation& observation = setup.map->mObservations.at(id);
      d.candidates.push_back(&observation.mDescriptors);
      points.push_back(observation.mMapPointID);
    }
    // Each match pairs a map point's world position with the camera's unprojection of the matched
    // keypoint's pixel, and candidate indices map back to map points through points.
    for (const auto& match : KYRSDK::SLAM::MatchToCandidates(d.queries, d.candidates, 80))
      d.correspondences.add(setup.map->mMapPoints.at(points[match.mCandidateIndex]).mPos,
                            setup.state.mCamera->unproject(d.queries[match.mQueryIndex].mPos));
    return d;
  }();
  return data;
}

// Argument: the worker limit (0: the whole pool).
void RelocalisationFineMatching(benchmark::State& state) {
  const FineData& data = SharedFineData();
  std::size_t matches = 0;
  // The limit is set before the loop and reset to 0, the whole pool, afterwards, so later
  // benchmarks are not limited. The worker count is read while the limit still holds.
  KYRVision::SetParallelWorkerLimit(int(state.range(0)));
  for (auto _ : state) {
    matches = KYRSDK::SLAM::MatchToCandidates(data.queries, data.candidates, 80).size();
    benchmark::DoNotOptimize(matches);
  }
  state.counters["workers"] = double(KYRVision::ParallelWorkerCount());
  KYRVision::SetParallelWorkerLimit(0);
  state.counters["queries"] = double(data.queries.size());
  state.counters["candidates"] = double(data.candidates.size());
  state.counters["matches"] = double(matches);
}
BENCHMARK(RelocalisationFineMatching)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void RelocalisationPnP(benchmark::State& state) {
  const FineData& data = SharedFineData();
  // The loop runs on a local PnPRansac initialized from the mapper's. Seed 1 makes its samples the
  // same on every program run.
  MapperNode::PnPRansac ransac = SharedSetup().mapper->pnpRansac();
  ransac.seed(1);
  bool found = false;
  for (auto _ : state) {
    found = ransac.run(data.correspondences);
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = found;
  state.counters["pairs"] = double(data.correspondences.size());
  state.counters["inliers"] = double(ransac.bestResiduals.inlierCount());
}
BENCHMARK(RelocalisationPnP)->Unit(benchmark::kMillisecond);

}  // namespace
