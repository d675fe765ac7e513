/*
 * Runs Google Benchmark cases that share one Scene, built on first use. The Scene renders the
 * photograph frame into a pyramid and makes 99 decoy targets from a fixed seed, and each case
 * builds its own detector or node from it. Each case that sets the parallel worker limit restores
 * it to 0 at its end. NodeBench instead drives a DetectorNode through its frame state, pushing one
 * camera record per iteration while the tracker record stays fixed.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "ImageTarget/PhotoFrames.h"
#include "ImageTarget/PhotoTarget.h"
#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Detector/Image/DetectorBinaryImpl.h"
#include "KYRSDK/ObjectTracker/Node/DetectorNode.h"
#include "KYRSDK/ObjectTracker/Target/TargetManager.h"
#include "KYRVision/Core/ParallelFor.h"

// The image-target detector on a 640 x 480 frame of the photograph target
// with 1, 10 and 100 registered targets (the photograph and targets of
// random descriptors, 2000 keypoints each), split into its stages, and the
// detector node's own cost around it. Single-threaded unless named "Pool".

namespace {

constexpr int kDecoyKeypoints = 2000;

struct Scene {
  Scene() {
    const KYRVision::SE3 pose = KYRTest::PhotoTargetPose(0.32, 15.0, 10.0);
    pyramid.build(KYRTest::RenderPhotoFrame(pose));
    // The fixed seed makes the decoys the same on every run, so timings can be compared.
    std::mt19937 rng(7);
    // 99 decoys plus the photograph cover the largest case of 100 targets.
    for (int i = 0; i < 99; ++i) {
      auto decoy = std::make_unique<KYRSDK::ImageTargetDetectableData>();
      decoy->mName = "Decoy" + std::to_string(i);
      decoy->mKeypoints.resize(kDecoyKeypoints);
      for (auto& keypoint : decoy->mKeypoints) {
        keypoint.mLevel = 0;
        // Object positions fall on a grid of 1e-4 from 0 to 0.0999 in each coordinate.
        keypoint.mObjPos = Eigen::Vector2d(double(rng() % 1000) * 1e-4, double(rng() % 1000) * 1e-4);
        for (auto& byte : keypoint.mDescriptor.mBytes) byte = std::uint8_t(rng());
      }
      decoys.push_back(std::move(decoy));
    }
  }

  // A configured detector holding the photograph and count - 1 decoys.
  std::unique_ptr<KYRSDK::DetectorBinaryImpl> detector(int count, std::unordered_set<std::string>& names) const {
    auto d = std::make_unique<KYRSDK::DetectorBinaryImpl>();
    d->setCamera(std::make_shared<const KYRVision::Camera>(KYRTest::PhotoFrameCamera()));
    KYRSDK::DetectorParameters p = d->getParameters();
    p.descriptorMinDist = 70;
    p.homographyErrThreshold = 3.0;
    d->setParameters(p);
    d->applyParameters();
    // The photograph goes in first, so a count of 1 means the photograph alone. Every added name
    // goes into names, which detect receives.
    d->addTarget(&KYRTest::PhotoTarget(), false);
    names.insert(KYRTest::kPhotoTargetName);
    for (int i = 0; i + 1 < count; ++i) {
      d->addTarget(decoys[std::size_t(i)].get(), false);
      names.insert(decoys[std::size_t(i)]->mName);
    }
    // The tree is trained only after every target is added. seedRansac(1) fixes the random draws,
    // so each iteration repeats the same work.
    d->trainTree();
    d->seedRansac(1);
    return d;
  }

  KYRVision::ImagePyramid pyramid{4, 0.5};
  std::vector<std::unique_ptr<KYRSDK::ImageTargetDetectableData>> decoys;
};

// The function-local static builds the scene in the first case that uses it, before that case's
// timed loop.
const Scene& SharedScene() {
  static const Scene scene;
  return scene;
}

// The whole detection.
void Detect(benchmark::State& state) {
  // range(1) is the pool argument: 0 limits work to one worker, and 1 passes 0, the same value
  // every case restores at its end.
  KYRVision::SetParallelWorkerLimit(state.range(1) ? 0 : 1);
  std::unordered_set<std::string> names;
  // The detector is built before the timed loop, so adding targets and training the tree are not
  // measured.
  auto detector = SharedScene().detector(int(state.range(0)), names);
  for (auto _ : state) {
    detector->detect(names, SharedScene().pyramid, {});
    benchmark::DoNotOptimize(detector->results());
  }
  // The counters come from the last iteration's detection.
  state.counters["corners"] = double(detector->keptCorners().size());
  state.counters["matches"] = double(detector->keypointMatches().size());
  KYRVision::SetParallelWorkerLimit(0);
}
BENCHMARK(Detect)
    ->ArgNames({"targets", "pool"})
    ->Args({1, 0})
    ->Args({10, 0})
    ->Args({100, 0})
    ->Args({10, 1})
    ->Unit(benchmark::kMillisecond);

// Stage: corners with descriptors on level 0, as the detector makes them.
void Corners(benchmark::State& state) {
  KYRVision::SetParallelWorkerLimit(1);
  KYRVision::FastCornerDetector corners;
  corners.configure(2, 2, 2500, 2);
  corners.initialize(640, 480);
  for (auto _ : state) {
    corners.detect(SharedScene().pyramid.getImage(0), 1, false, nullptr, 0.5);
    benchmark::DoNotOptimize(corners.corners.data());
  }
  state.counters["corners"] = double(corners.corners.size());
  KYRVision::SetParallelWorkerLimit(0);
}
BENCHMARK(Corners)->Unit(benchmark::kMillisecond);

// Stage: query and match of the frame's descriptors against the tree.
void QueryAndMatch(benchmark::State& state) {
  KYRVision::SetParallelWorkerLimit(1);
  std::unordered_set<std::string> names;
  auto detector = SharedScene().detector(int(state.range(0)), names);
  // One untimed detection supplies the kept corners, whose descriptors become the queries.
  detector->detect(names, SharedScene().pyramid, {});
  std::vector<KYRVision::BinaryDescriptor> descriptors;
  for (const auto& corner : detector->keptCorners()) descriptors.push_back(corner.descriptor);
  KYRVision::BinarySearchTree tree;
  // A separate tree holding the same descriptors as the detector: the photograph's plus those of
  // count - 1 decoys.
  tree.addDescriptors(
      [&] {
        std::vector<KYRVision::BinaryDescriptor> all;
        for (const auto& k : KYRTest::PhotoTarget().mKeypoints) all.push_back(k.mDescriptor);
        for (int i = 0; i + 1 < state.range(0); ++i)
          for (const auto& k : SharedScene().decoys[std::size_t(i)]->mKeypoints) all.push_back(k.mDescriptor);
        return all;
      }(),
      0);
  tree.train(1);
  srrg_hbst::BinaryMatchableVector queries;
  std::vector<srrg_hbst::BinaryMatch> matches;
  for (auto _ : state) {
    tree.makeQueryMatchables(descriptors, queries);
    matches.clear();
    // The 70 here equals the detector's descriptorMinDist.
    tree.match(queries, matches, 70, 4);
    // Released within each iteration, so every iteration measures making, matching and releasing
    // the queries.
    tree.releaseMatchables(queries);
  }
  state.counters["queries"] = double(descriptors.size());
  state.counters["stored"] = double(tree.size());
  KYRVision::SetParallelWorkerLimit(0);
}
BENCHMARK(QueryAndMatch)->ArgName("targets")->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// Stage: the photograph's progressive RANSAC and pose, on its correspondences.
void RansacPerTarget(benchmark::State& state) {
  std::unordered_set<std::string> names;
  auto detector = SharedScene().detector(1, names);
  detector->detect(names, SharedScene().pyramid, {});
  KYRVision::Ransac<KYRVision::HomographyEstimator> ransac;
  ransac.seed(1);
  ransac.parameters.normalize = false;
  ransac.parameters.method = 1;
  ransac.parameters.threshold = 3.0 / 600.0;
  ransac.parameters.minIterations = 100;
  ransac.parameters.maxIterations = 300;
  KYRVision::HomographyEstimator::Correspondences data;
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  for (const auto& match : detector->keypointMatches())
    data.add(KYRTest::PhotoTarget().mKeypoints[match.keypoint].mObjPos,
             camera.unproject(detector->keptCorners()[match.corner].position));
  // For example, 95 correspondences give 95 / 30 + 1 = 4 pools.
  ransac.parameters.poolCount = data.size() / 30 + 1;
  for (auto _ : state) benchmark::DoNotOptimize(ransac.runProgressive(data));
  state.counters["correspondences"] = double(data.size());
}
BENCHMARK(RansacPerTarget)->Unit(benchmark::kMillisecond);

// The detector node's own work per frame (claim, camera record copy,
// candidate selection with its tracker-record copy, push) with 10 tracked
// targets of 300 points each, most of it the tracker-record copy
// (TrackerRecordCopy). A frame that is detected adds only detect.
struct NodeBench {
  NodeBench() {
    config.mDetectImageTargetEnabled.mValue = true;
    config.mDetectImageTargetDescriptorMinDist.mValue = 70;
    // The manager is built from the config after its detection switches are set.
    manager = std::make_shared<KYRSDK::TargetManager>(config);
    state.mTargetManager = manager;
    state.mCamera = std::make_shared<KYRVision::Camera>(KYRTest::PhotoFrameCamera());
    node = std::make_unique<KYRSDK::DetectorNode>("DetectorNode", false, &config);
    node->setFrameState(&state);
    // initalize runs after the frame state is attached.
    node->initalize();
    // Each camera record carries a copy of the shared pyramid.
    camera.mPyramid = std::make_shared<KYRVision::ImagePyramid>(SharedScene().pyramid);
    for (int t = 0; t < 10; ++t) {
      KYRSDK::TrackerTargetResult& entry = tracked.mEntries["Tracked" + std::to_string(t)];
      entry.mStatus = KYRSDK::kTargetFound;
      // Ten targets of 300 points each, all marked found, form the tracker record that the node
      // copies.
      for (std::uint64_t p = 0; p < 300; ++p) entry.mPoints[p].mPosition[0] = Eigen::Vector2d(-1, -1);
    }
    // The newest tracker record stays this one.
    state.mTrackerOutput.push(KYRSDK::FrameKey(1 << 30), tracked);
  }

  void frame(std::int64_t id) {
    const KYRSDK::FrameKey key(id);
    // The current key is stored before the camera record with the same key is pushed; then the
    // node is told of new input and processes once.
    state.mCurrentKey.store(key);
    camera.mKey = key;
    state.mCameraOutput.push(key, camera);
    node->hasNewInput();
    node->process();
  }

  KYRSDK::FrameworkConfig config;
  KYRSDK::TargetFrameState state;
  std::shared_ptr<KYRSDK::TargetManager> manager;
  std::unique_ptr<KYRSDK::DetectorNode> node;
  KYRSDK::CameraNodeData camera;
  KYRSDK::TrackerNodeData tracked;
};

// Every target tracked: the node's work without a detection.
void NodeWithoutDetection(benchmark::State& state) {
  NodeBench bench;
  std::int64_t id = 0;
  // Ids rise by one each iteration, so every frame has a new key.
  for (auto _ : state) bench.frame(id++);
}
BENCHMARK(NodeWithoutDetection)->Unit(benchmark::kMicrosecond);

// The tracker record copied as the node copies it, for comparison.
void TrackerRecordCopy(benchmark::State& state) {
  NodeBench bench;
  // Builds a full copy each iteration; constructing the NodeBench stays outside the loop.
  for (auto _ : state) benchmark::DoNotOptimize(KYRSDK::TrackerNodeData(bench.tracked));
}
BENCHMARK(TrackerRecordCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
