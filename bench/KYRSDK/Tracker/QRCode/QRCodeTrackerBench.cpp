/*
 * Times the QR-code tracker's steps on one shared scene: a whole track call, the block search at
 * level 1 or 0, pose refinement from level-0 matches, and the pattern check. The frame is rendered
 * at the true pose and built into a three-level pyramid, while the tracker starts from a nearby
 * earlier pose. Each benchmark makes its own tracker with seed 1, so runs repeat.
 */
#include <benchmark/benchmark.h>

#include <memory>

#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "KYRSDK/ObjectTracker/Tracker/QRCode/QRCodeTrackerImpl.h"
#include "KYRVision/Image/ImagePyramid.h"
#include "QRCode/QRCodeFixtures.h"

namespace {

using KYRSDK::QRCodeTrackerImpl;

// One symbol 25 degrees away with 5 px modules in a 640 x 480 frame, and a
// tracker that last saw it a little to the side.
struct Scene {
  std::shared_ptr<KYRSDK::QRCodeTargetDetectableData> target = KYRTest::LoadedQRTarget(41);
  // A model pyramid of four levels at scale 0.5, while the frame pyramid below has three.
  KYRSDK::QRCodeTargetTrackingModel model{4, 0.5};
  KYRVision::Camera camera = KYRTest::QRTestCamera();
  KYRVision::SE3 truth = KYRTest::QRPoseAt(camera, {330, 250}, 5.0, 25, 30);
  KYRVision::SE3 previous = KYRTest::QRPoseAt(camera, {326, 253}, 5.0, 23, 29);
  KYRVision::ImagePyramid pyramid{3, 0.5};

  Scene() {
    target->mName = "T";
    // The name is set before the model is filled; the benchmarks address the target as "T".
    KYRSDK::fillQRCodeTrackingModel(model, *target);
    pyramid.build(KYRTest::RenderQRFrame(camera, {KYRTest::PlaceQRSymbol(*target, truth)}, 0.6, 2.0));
  }
};

const Scene& SharedScene() {
  static const Scene scene;
  return scene;
}

std::unique_ptr<QRCodeTrackerImpl> MakeTracker(const Scene& scene) {
  auto tracker = std::make_unique<QRCodeTrackerImpl>(&scene.camera);
  // Initialized before the target is added, with a fixed seed.
  tracker->initialize(0.5);
  tracker->addTarget(&scene.model);
  tracker->seed(1);
  return tracker;
}

// A whole frame for one target: both levels searched and refined, then the pattern check.
void BM_Track(benchmark::State& state) {
  const Scene& scene = SharedScene();
  auto tracker = MakeTracker(scene);
  for (auto _ : state) {
    // The previous pose is set again under key 0 before each track of frame 1, so every iteration
    // starts from the same state.
    tracker->setTargetPose("T", KYRSDK::FrameKey(0), scene.previous);
    tracker->track(&scene.pyramid, KYRSDK::FrameKey(1), {"T"});
  }
  state.counters["tracked"] = double(tracker->targets().at("T").state == 3);
}
BENCHMARK(BM_Track)->Unit(benchmark::kMicrosecond);

void BM_SearchBlocks(benchmark::State& state) {
  const Scene& scene = SharedScene();
  auto tracker = MakeTracker(scene);
  const int level = int(state.range(0));
  const KYRSDK::QRCodeTrackingTarget& target = tracker->targets().at("T");
  const auto& p = tracker->parameters();
  std::size_t matches = 0;
  for (auto _ : state)
    matches = tracker
                  ->searchBlocks(target, scene.pyramid.getImage(level), level, p.maxPairs[std::size_t(level)],
                                 p.nccThresholds[std::size_t(level)], scene.previous)
                  .size();
  state.counters["matches"] = double(matches);
}
BENCHMARK(BM_SearchBlocks)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_Refine(benchmark::State& state) {
  const Scene& scene = SharedScene();
  auto tracker = MakeTracker(scene);
  const KYRSDK::QRCodeTrackingTarget& target = tracker->targets().at("T");
  // The matches are searched once, around the true pose with 200 pairs and threshold 0.75, so only
  // the refinement is timed.
  const auto matches = tracker->searchBlocks(target, scene.pyramid.getImage(0), 0, 200, 0.75, scene.truth);
  double error = 0.0;
  for (auto _ : state) {
    // Refinement starts from the earlier pose on every iteration, because the pose is refined in
    // place.
    KYRVision::SE3 pose = scene.previous;
    error = tracker->refineWithMatches(matches, 0, pose);
  }
  state.counters["matches"] = double(matches.size());
  // The error of the last iteration; every iteration gets the same input.
  state.counters["errorPx"] = error;
}
BENCHMARK(BM_Refine)->Unit(benchmark::kMicrosecond);

void BM_PatternCheck(benchmark::State& state) {
  const Scene& scene = SharedScene();
  auto tracker = MakeTracker(scene);
  // A copy of the tracked target, so its pose can be set to the truth without changing the
  // tracker's own state.
  KYRSDK::QRCodeTrackingTarget target = tracker->targets().at("T");
  target.pose = scene.truth;
  bool verified = false;
  for (auto _ : state) verified = tracker->isTargetPoseVerifiedWithPattern(target, scene.pyramid.getImage(0));
  state.counters["verified"] = double(verified);
}
BENCHMARK(BM_PatternCheck)->Unit(benchmark::kMicrosecond);

}  // namespace
