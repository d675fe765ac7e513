// The SLAM test scene and its map builder: the ground truth they hand the
// tracker suites must be exact, or every accuracy figure built on it is off.

#include <gtest/gtest.h>

#include <cmath>

#include "KYRSDK/SLAM/Common/MapHelper.h"
#include "SLAM/SlamMapBuilder.h"
#include "SLAM/SlamScene.h"

namespace KYRTest {
namespace {

constexpr double kPixelTolerance = 1e-6;

TEST(SlamScene, WorldPointsProjectBackToTheirPixelsWithAndWithoutLens) {
  for (double k1 : {0.0, -0.25}) {
    SCOPED_TRACE(k1);
    SlamFrameOptions options;
    options.k1 = k1;
    options.supersampling = 1;
    const SlamFrame frame = RenderSlamFrame(SlamScenePose(Eigen::Vector3d(0.05, -0.03, -1.0), 4.0, -2.0), options);
    ASSERT_EQ(frame.mPyramid->getNumLevels(), 4);
    EXPECT_EQ(frame.mPyramid->getImage(2).width(), 160);
    int seen = 0;
    std::array<int, 3> perPlane{};
    for (int y = 0; y < 480; y += 7)
      for (int x = 0; x < 640; x += 7) {
        const Eigen::Vector3d world = frame.worldPoint(x, y);
        if (!world.allFinite()) continue;
        ++seen;
        const Eigen::Vector2d pixel = frame.mCamera.project(frame.mCameraFromWorld * world);
        ASSERT_NEAR(pixel.x(), x, kPixelTolerance);
        ASSERT_NEAR(pixel.y(), y, kPixelTolerance);
        if (std::abs(world.z()) < 1e-9)
          ++perPlane[0];  // back wall
        else if (std::abs(world.y() - 0.25) < 1e-9)
          ++perPlane[2];  // floor
        else
          ++perPlane[1];  // side wall
      }
    // Every pixel shows a plane, but for the corners beyond the fold of the
    // barrel lens; all three planes are in view.
    if (k1 == 0.0) {
      EXPECT_EQ(seen, 92 * 69);
    } else {
      EXPECT_GT(seen, 92 * 69 * 85 / 100);
    }
    for (int count : perPlane) EXPECT_GT(count, 300);
  }
}

TEST(SlamScene, MapBuiltFromTwoKeyframesReprojectsExactly) {
  const SlamFrame first = RenderSlamFrame(SlamScenePose(Eigen::Vector3d(0.0, 0.0, -1.0)));
  const SlamFrame second = RenderSlamFrame(SlamScenePose(Eigen::Vector3d(0.1, 0.0, -1.0), -3.0));
  const auto map = BuildSlamMap("Scene", {&first, &second});
  ASSERT_EQ(map->mKeyframes.size(), 2u);
  EXPECT_GT(map->mMapPoints.size(), 500u);
  EXPECT_TRUE(map->isReady());
  // Undistorted normalised positions within 1e-9 of the points' projections.
  EXPECT_TRUE(KYRSDK::SLAM::MapHelper::checkReprojection(*map, 1e-9));
  // Most points of the first keyframe are seen again from 0.1 away.
  const auto& secondKeyframe = map->mKeyframeObservations.at(map->mKeyframeIdGenerator);
  EXPECT_GT(secondKeyframe.size(), 400u);
  for (const auto& [id, point] : map->mMapPoints) {
    ASSERT_TRUE(point.mTrackable);
    ASSERT_TRUE(map->mObservations.count(point.mReferenceObs));
    ASSERT_FALSE(map->mObservations.at(point.mReferenceObs).mDescriptors.empty());
  }
}

}  // namespace
}  // namespace KYRTest
