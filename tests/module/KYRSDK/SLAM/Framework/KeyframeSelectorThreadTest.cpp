// The keyframe selector reads the newest keyframe while the mapper thread
// adds keyframes and rewrites poses under the map mutex.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "KYRSDK/SLAM/Framework/KeyframeSelector.h"

namespace KYRSDK {
namespace SLAM {
namespace {

TEST(KeyframeSelector, ReadsTheNewestKeyframeUnderTheMapMutex) {
  std::mutex mapMutex;
  Map map;
  map.addKeyframe(KYRVision::SE3(), nullptr);
  std::atomic<bool> done{false};
  std::thread mapper([&] {
    for (int i = 1; i <= 200; ++i) {
      std::lock_guard<std::mutex> lock(mapMutex);
      const KYRVision::SE3 pose(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0.0, 0.0, 0.001 * i));
      if (i % 2) {
        map.addKeyframe(pose, nullptr);
      } else {
        Keyframe& newest = map.mKeyframes.at(map.mKeyframeIdGenerator);
        newest.mPoseWorldToCamera = pose;
        newest.mPoseCameraToWorld = pose.inverse();
      }
    }
    done = true;
  });
  KeyframeSelector selector(&mapMutex);
  MapTrackResult result;
  result.mTracked = true;
  result.mPose.mTranslation = Eigen::Vector3d(0.0, 0.0, 5.0);  // far from every keyframe
  int decisions = 0;
  while (!done || decisions == 0) {
    EXPECT_TRUE(selector.needNewKeyframe(map, result));
    ++decisions;
  }
  mapper.join();
}

}  // namespace
}  // namespace SLAM
}  // namespace KYRSDK
