/*
 * Checks that KeyframeCreator can add keyframes to a synthetic map while a second thread keeps
 * extracting track data from that same map through MapHelper, with both sides sharing one mutex.
 * The test builds one track result from every map point and keeps the extractor looping until
 * three creations have finished. It then joins the thread and, under the lock, checks that the
 * keyframe count grew by exactly three and that the creator is idle.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "KYRSDK/SLAM/Common/MapHelper.h"
#include "KYRSDK/SLAM/Mapper/KeyframeCreator.h"
#include "KYRVision/Camera/Camera.h"
#include "module/KYRSDK/SLAM/Common/MapFixtures.h"

namespace {

using KYRSDK::SLAM::KeyframeCreator;
using KYRSDK::SLAM::Map;

// The mapper makes keyframes while the tracker copies track data out of the
// same map under the map mutex, as the two nodes do on their two threads.
TEST(KeyframeCreatorThreads, CreationRacesNothingWithTrackDataExtraction) {
  const KYRVision::Camera camera(640, 480, 500.0, 500.0, 320.0, 240.0);
  KYRTest::SyntheticMapLayout layout;
  layout.width = 640;
  layout.height = 480;
  Map map = KYRTest::MakeSyntheticMap(layout);
  std::mutex mutex;
  KeyframeCreator creator(&camera, &mutex);

  const auto& [firstId, first] = *map.mKeyframes.begin();
  KYRSDK::SLAM::SLAMFrameInput input;
  input.mPyramid = KYRTest::MakePyramid(640, 480, 3, 11);
  KYRSDK::SLAM::MapTrackResult track;
  track.mPose = first.mPoseWorldToCamera;
  for (const auto& [id, point] : map.mMapPoints) {
    KYRSDK::SLAM::TrackedMapPoint tracked;
    tracked.mMapPoint = point;
    // Lays the tracked pixels out on a grid of 80 columns, 7 px apart across and 13 px apart down,
    // starting at (40, 40). For example, the point at index 80 lands at (40, 53).
    tracked.mPosition = Eigen::Vector2d(40 + 7 * (track.mPoints.size() % 80), 40 + 13 * (track.mPoints.size() / 80));
    tracked.mPosInCam = camera.unproject(tracked.mPosition);
    tracked.mInlier = true;
    track.mPoints.push_back(tracked);
  }

  std::atomic<bool> done{false};
  std::atomic<int> extractions{0};
  // The lambda captures map, mutex, track and creator by reference, so the thread must be joined
  // before any of them leaves scope.
  std::thread tracker([&] {
    while (!done.load()) {
      const auto data = KYRSDK::SLAM::MapHelper::extractTrackDataFromMap(map, mutex, track.mPose, 100, 90.0, 0.5);
      static_cast<void>(data);
      static_cast<void>(creator.isBusy());
      ++extractions;
    }
  });
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(creator.createFromFrame(map, input, track));
  }
  // Setting done ends the loop after its current pass, and the join that follows is what makes the
  // later reads of the map free of the other thread.
  done = true;
  tracker.join();
  // Only shows that the tracker completed at least one extraction before it saw done.
  EXPECT_GT(extractions.load(), 0);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(map.mKeyframes.size(), std::size_t(layout.keyframes + 3));
  EXPECT_FALSE(creator.isBusy());
}

}  // namespace
