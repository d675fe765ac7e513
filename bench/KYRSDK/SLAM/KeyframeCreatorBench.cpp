/*
 * Times the work of KeyframeCreator in turning a tracked frame into a keyframe: the whole
 * createFromFrame, then its steps on their own, which are corner detection, adding observations of
 * tracked points, and adding new map points. A scene of three rendered views is built once: a map
 * from the first two views, and the third as the input frame with tracked points at its true pose.
 * Benchmarks that change the map copy it with timing paused, so every iteration starts from the
 * same map.
 */
#include <benchmark/benchmark.h>

#include <mutex>
#include <vector>

#include "KYRSDK/SLAM/Mapper/KeyframeCreator.h"
#include "SLAM/SlamMapBuilder.h"
#include "SLAM/SlamScene.h"

namespace {

using KYRSDK::SLAM::KeyframeCreator;
using KYRSDK::SLAM::Map;

// Two keyframes of the rendered test scene with points at their corners'
// true positions, and a third view tracked at its true pose.
struct CreatorScene {
  // Kept in the scene because every creator takes a pointer to the first frame's camera.
  std::vector<KYRTest::SlamFrame> frames;
  Map map;
  KYRSDK::SLAM::SLAMFrameInput input;
  KYRSDK::SLAM::MapTrackResult track;
};

const CreatorScene& Scene() {
  static const CreatorScene scene = [] {
    CreatorScene made;
    made.frames.push_back(KYRTest::RenderSlamFrame(KYRTest::SlamScenePose({0.0, 0.0, -1.0})));
    made.frames.push_back(KYRTest::RenderSlamFrame(KYRTest::SlamScenePose({0.05, 0.0, -1.0}, -1.5)));
    made.frames.push_back(KYRTest::RenderSlamFrame(KYRTest::SlamScenePose({-0.04, -0.02, -0.97}, 1.5, 1.0)));
    made.map = *KYRTest::BuildSlamMap("bench", {&made.frames[0], &made.frames[1]});
    const KYRTest::SlamFrame& frame = made.frames[2];
    made.input.mPyramid = frame.mPyramid;
    made.track.mPose = frame.mCameraFromWorld;
    // Projects each map point into the third view and keeps it only if it lies in front of the
    // camera and at least 20 px inside the 640 x 480 border. Stops at 200 points.
    for (const auto& [id, point] : made.map.mMapPoints) {
      const Eigen::Vector3d inCamera = frame.mCameraFromWorld * point.mPos;
      const Eigen::Vector2d pixel = frame.mCamera.project(inCamera);
      if (inCamera.z() <= 0.0 || pixel.x() < 20 || pixel.y() < 20 || pixel.x() > 620 || pixel.y() > 460) continue;
      KYRSDK::SLAM::TrackedMapPoint tracked;
      tracked.mMapPoint = point;
      tracked.mPosition = pixel;
      // Normalised camera coordinates: a point at (0.1, 0.05, 2) in the camera gives (0.05,
      // 0.025).
      tracked.mPosInCam = inCamera.head<2>() / inCamera.z();
      tracked.mInlier = true;
      made.track.mPoints.push_back(tracked);
      if (made.track.mPoints.size() == 200) break;
    }
    return made;
  }();
  return scene;
}

// The keyframe added without observations, as createFromFrame has it before its passes.
KYRSDK::MapElementId AddKeyframe(Map& map, KeyframeCreator& creator) {
  // The new keyframe takes the tracked pose and the input pyramid, and its keypoints are the
  // detected corners with their descriptors.
  const KYRSDK::MapElementId id = map.addKeyframe(Scene().track.mPose, Scene().input.mPyramid);
  for (const auto& corner : creator.detectCorners(*Scene().input.mPyramid)) {
    KYRSDK::SLAM::Keypoint keypoint;
    keypoint.mPos = Eigen::Vector2d(corner.x, corner.y);
    keypoint.mDescriptors = corner.descriptors;
    map.mKeyframes.at(id).mKeypoints.push_back(keypoint);
  }
  return id;
}

void BM_CreateFromFrame(benchmark::State& state) {
  const CreatorScene& scene = Scene();
  // The creator holds a pointer to this mutex, so the mutex must outlive it. Both are locals of
  // the same scope here.
  std::mutex mutex;
  KeyframeCreator creator(&scene.frames[0].mCamera, &mutex);
  std::size_t added = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Map map(scene.map);
    const std::size_t before = map.mMapPoints.size();
    state.ResumeTiming();
    creator.createFromFrame(map, scene.input, scene.track);
    // New points are counted as the growth of the map's point table during the call.
    added = map.mMapPoints.size() - before;
  }
  state.counters["newPoints"] = double(added);
}
BENCHMARK(BM_CreateFromFrame)->Unit(benchmark::kMillisecond);

void BM_DetectCorners(benchmark::State& state) {
  std::mutex mutex;
  KeyframeCreator creator(&Scene().frames[0].mCamera, &mutex);
  std::size_t corners = 0;
  for (auto _ : state) corners = creator.detectCorners(*Scene().input.mPyramid).size();
  state.counters["corners"] = double(corners);
}
BENCHMARK(BM_DetectCorners)->Unit(benchmark::kMillisecond);

void BM_AddObservation(benchmark::State& state) {
  std::mutex mutex;
  KeyframeCreator creator(&Scene().frames[0].mCamera, &mutex);
  std::size_t observations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Map map(Scene().map);
    const KYRSDK::MapElementId id = AddKeyframe(map, creator);
    state.ResumeTiming();
    // Only addObservation is timed, on a map copy that already holds the new keyframe.
    observations = creator.addObservation(map, map.mKeyframes.at(id), Scene().track).size();
  }
  state.counters["observations"] = double(observations);
}
BENCHMARK(BM_AddObservation)->Unit(benchmark::kMillisecond);

// 200 candidates (the cap) searched in the two other keyframes.
void BM_AddNewMapPointsFast(benchmark::State& state) {
  std::mutex mutex;
  KeyframeCreator creator(&Scene().frames[0].mCamera, &mutex);
  std::size_t added = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Map map(Scene().map);
    const KYRSDK::MapElementId id = AddKeyframe(map, creator);
    // Run untimed first, so addNewMapPointsFast finds the keyframe already holding its
    // observations.
    creator.addObservation(map, map.mKeyframes.at(id), Scene().track);
    state.ResumeTiming();
    added = creator.addNewMapPointsFast(map, map.mKeyframes.at(id)).size();
  }
  state.counters["newPoints"] = double(added);
}
BENCHMARK(BM_AddNewMapPointsFast)->Unit(benchmark::kMillisecond);

}  // namespace
