/*
 * Benchmarks the image-target tracker on one scene that is built once and then only read: twelve
 * poses of a photo model, each rendered and kept as a four-level pyramid at scale 0.5. TrackFrame
 * times whole frames for one or four copies of the target, walking the frames forth and back.
 * WarpPatch and SearchPatch time the 8x8 patch matcher on level-1 model patches searched at their
 * frame-0 projections. UpdatePose times one pose update from exact matches, and
 * PrepareAndCandidates times candidate ordering on point states that are reset outside the timing.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "KYRSDK/ObjectTracker/Tracker/Patch8x8Matcher.h"
#include "KYRSDK/ObjectTracker/Tracker/TargetRuntimeData.h"
#include "KYRVision/Image/ImagePyramid.h"
#include "support/TrackingScene.h"

// The image-target tracker per 640 x 480 frame on the rendered photograph
// sequence, and its parts: patch warps, patch searches, pose updates, and
// the candidate ordering of the tracking state.

namespace {

// The number of rendered poses; FrameAt derives its period from it.
constexpr int kSequenceFrames = 12;

struct Scene {
  Scene() : model(KYRTest::MakePhotoModel("photo")), camera(KYRTest::FrameCamera(false)) {
    const KYRTest::ViewRenderer renderer(*model, camera);
    for (int k = 0; k < kSequenceFrames; ++k) {
      poses.push_back(KYRTest::SequencePose(k));
      auto pyramid = std::make_shared<KYRVision::ImagePyramid>(4, 0.5);
      pyramid->build(renderer.render(poses.back()));
      frames.push_back(pyramid);
    }
  }
  std::unique_ptr<KYRSDK::ImageTargetTrackingModel> model;
  KYRVision::Camera camera;
  std::vector<KYRVision::SE3> poses;
  std::vector<std::shared_ptr<KYRVision::ImagePyramid>> frames;
};

const Scene& SharedScene() {
  // Built on the first call, which each benchmark makes before its timed loop, so rendering and
  // pyramid building are never timed.
  static const Scene scene;
  return scene;
}

// Every point id, in the map's iteration order, so that SubsetModel copies the whole model.
std::vector<std::int64_t> AllIds(const KYRSDK::ImageTargetTrackingModel& model) {
  std::vector<std::int64_t> ids;
  for (const auto& [id, point] : model.mPoints) ids.push_back(id.mId);
  return ids;
}

// Frames forth and back, so that the motion stays smooth however long it runs.
int FrameAt(std::int64_t step) {
  // With 12 frames the period is 22: step 11 gives frame 11, step 13 gives 22 - 13 = 9, and step
  // 22 is back at frame 0, so neighbouring steps never jump.
  const int period = 2 * (kSequenceFrames - 1);
  const int phase = int(step % period);
  return phase < kSequenceFrames ? phase : period - phase;
}

void TrackFrame(benchmark::State& state) {
  const Scene& scene = SharedScene();
  // The number of target copies, 1 or 4.
  const int targets = int(state.range(0));
  std::vector<std::unique_ptr<KYRSDK::ImageTargetTrackingModel>> models;
  std::unordered_set<std::string> names;
  KYRSDK::ImageTargetTrackerImpl tracker(&scene.camera);
  for (int t = 0; t < targets; ++t) {
    // Each copy holds all the points under its own name (photo0, photo1, ...), so the names in the
    // set stay distinct.
    models.push_back(KYRTest::SubsetModel(*scene.model, AllIds(*scene.model), "photo" + std::to_string(t)));
    tracker.addTarget(models.back().get());
    // Every copy starts from the frame-0 pose under key 0, which matches the first tracked frame.
    tracker.setTargetPose(models.back()->mName, KYRSDK::FrameKey(0), scene.poses[0]);
    names.insert(models.back()->mName);
  }
  tracker.initialize(0.5);

  std::int64_t step = 0, tracked = 0;
  for (auto _ : state) {
    const int frame = FrameAt(step);
    // The key keeps growing while the frame index turns back, so each call is a new frame to the
    // tracker.
    tracker.track(*scene.frames[frame], KYRSDK::FrameKey(step), names);
    ++step;
    // Adds every target's level-0 tracked flag once per iteration.
    for (const auto& [name, target] : tracker.targets()) tracked += target.mLevelTracked[0];
  }
  // For example, 4 targets over 100 steps with 320 tracked flags give a share of 0.8.
  state.counters["tracked_share"] = double(tracked) / double(step * targets);
}
BENCHMARK(TrackFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

// Level-0 patches of the target's keypoints, warped as at frame 0.
struct PatchJob {
  // An affine map from patch coordinates into the source image: the first two columns are the
  // linear part, the last is the translation.
  Eigen::Matrix<double, 2, 3> warp;
  const KYRVision::ImageGray* source;
  Eigen::Vector2d projection;
};

std::vector<PatchJob> PatchJobs(const Scene& scene, std::size_t count) {
  std::vector<PatchJob> jobs;
  const KYRVision::SE3& pose = scene.poses[0];
  const double scale = scene.model->mScaleTables.mScales[1];
  for (const auto& [id, point] : scene.model->mPoints) {
    // Takes at most `count` points, the first in map order; with a smaller model there are fewer
    // jobs.
    if (jobs.size() == count) break;
    PatchJob job;
    // About 0.6 frame pixels per target pixel: target level 1 at unit steps.
    job.warp.col(0) = Eigen::Vector2d(1.6 * scale, 0);
    job.warp.col(1) = Eigen::Vector2d(0, 1.6 * scale);
    // The translation is the point's level-1 position and the source is the model's level-1 image,
    // so the warp samples around that point.
    job.warp.col(2) = point.mLevelPositions[1];
    job.source = &scene.model->mPyramid[1];
    // The point's projection at the frame-0 pose; frame 0 is the image the search runs on.
    job.projection = scene.camera.project(pose * point.mObjectPoint);
    jobs.push_back(job);
  }
  return jobs;
}

void WarpPatch(benchmark::State& state) {
  const std::vector<PatchJob> jobs = PatchJobs(SharedScene(), 200);
  KYRSDK::Patch8x8 patch;
  std::size_t i = 0, warped = 0;
  for (auto _ : state) {
    const PatchJob& job = jobs[i++ % jobs.size()];
    // Adds each successful warp to the count, so warped_share is the share of warps that
    // succeeded.
    warped += KYRSDK::Patch8x8Matcher::warpPatch(patch, *job.source, job.warp);
    benchmark::DoNotOptimize(patch);
  }
  state.counters["warped_share"] = double(warped) / double(i);
}
BENCHMARK(WarpPatch);

void SearchPatch(benchmark::State& state) {
  const Scene& scene = SharedScene();
  const std::vector<PatchJob> jobs = PatchJobs(scene, 200);
  // All patches are warped once before the timed loop, so only the search is timed.
  std::vector<KYRSDK::Patch8x8> patches(jobs.size());
  for (std::size_t j = 0; j < jobs.size(); ++j)
    KYRSDK::Patch8x8Matcher::warpPatch(patches[j], *jobs[j].source, jobs[j].warp);
  KYRSDK::Patch8x8Matcher matcher;
  matcher.setSearchRadius(std::uint8_t(state.range(0)));
  // Level 0 of frame 0, the frame whose pose gave the projections.
  const KYRVision::ImageGray& frame = scene.frames[0]->getImage(0);
  std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t j = i++ % jobs.size();
    benchmark::DoNotOptimize(matcher.run(patches[j], frame, jobs[j].projection.x(), jobs[j].projection.y(), 100));
  }
}
BENCHMARK(SearchPatch)->Arg(3)->Arg(5);

// One level-0 pose update from `range(0)` matches at their true positions.
void UpdatePose(benchmark::State& state) {
  const Scene& scene = SharedScene();
  KYRSDK::ImageTargetTrackerImpl tracker(&scene.camera);
  tracker.addTarget(scene.model.get());
  tracker.initialize(0.5);
  KYRSDK::TargetRuntimeData& target = *tracker.findTarget("photo");
  std::vector<std::uint64_t> ids;
  std::vector<Eigen::Vector2d> positions;
  for (const auto& [id, point] : scene.model->mPoints) {
    // range(0) is the number of matches, 100 or 200; a model with fewer points gives fewer.
    if (ids.size() == std::size_t(state.range(0))) break;
    ids.push_back(std::uint64_t(id.mId));
    // Rounded to whole pixels.
    positions.push_back(scene.camera.project(scene.poses[0] * point.mObjectPoint).array().round());
  }
  for (auto _ : state) {
    // A fresh copy of the frame-1 pose on each iteration, so every update starts from the same
    // guess however updatePose changes it.
    KYRVision::SE3 pose = scene.poses[1];
    benchmark::DoNotOptimize(tracker.updatePose(target, ids, positions, 0, pose));
  }
}
BENCHMARK(UpdatePose)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);

// Candidate ordering of a target with 1000 point states, a quarter inliers.
void PrepareAndCandidates(benchmark::State& state) {
  const Scene& scene = SharedScene();
  KYRSDK::TargetRuntimeData target(*scene.model);
  // Argument 0 times getCandidates on level 0, argument 1 times prepare(2).
  const bool prepare = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    int i = 0;
    // Every fourth point becomes an inlier on all levels and the rest get 0; for 1000 points that
    // is 250 inliers.
    for (auto& [id, point] : target.mPoints) point.mState.fill(i++ % 4 == 0 ? KYRSDK::TargetPointState::kInlier : 0);
    state.ResumeTiming();
    if (prepare)
      target.prepare(2);
    else
      target.getCandidates(0);
  }
  state.SetLabel(prepare ? "prepare (levels 0-2)" : "getCandidates (one level)");
}
BENCHMARK(PrepareAndCandidates)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
