/*
 * Tests the triangulation used by keyframe creation. The cases cover two-view triangulation on
 * exact and degenerate observations, the keyframe creator's baseline and parallax gates, robust
 * multi-view refinement of one point, and its use on map points through MapHelper. Observations
 * come from projecting known points through poses with ProjectNormalised, so noise-free cases must
 * return the point almost exactly. Cameras are either axis-aligned at a centre or built with
 * LookAt towards a target.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <string>
#include <vector>

#include "KYRSDK/SLAM/Common/MapHelper.h"
#include "KYRSDK/SLAM/Common/Triangulation.h"
#include "KYRSDK/SLAM/Mapper/KeyframeCreator.h"
#include "module/KYRSDK/SLAM/Optimizer/BundleScene.h"

namespace {

using KYRSDK::MapElementId;
using KYRSDK::SLAM::KeyframeCreator;
using KYRSDK::SLAM::Map;
using KYRSDK::SLAM::TriangulationParameters;
using KYRTest::LookAt;
using KYRTest::ProjectNormalised;
using KYRVision::SE3;

constexpr double kExactTolerance = 1e-9;  // world units, for noise-free observations

// The keyframe creator's settings.
TriangulationParameters CreatorParameters() {
  TriangulationParameters parameters;
  // minBaselineSq is a squared distance, so 1e-4 means a baseline of 0.01, which the baseline test
  // brackets with 0.009 and 0.011.
  parameters.minAngleDeg = 1.0;
  parameters.minBaselineSq = 1e-4;
  return parameters;
}

// A camera at `centre` with the world's axes (looking down +z).
SE3 CameraAt(const Eigen::Vector3d& centre) { return SE3(Eigen::Quaterniond::Identity(), -centre); }

struct TwoViewCase {
  std::string name;
  SE3 pose1, pose2;
  Eigen::Vector3d point;
};

TEST(TriangulateTwoView, ExactObservationsGiveThePointBack) {
  // The cases cover a sideways baseline, two cameras converging on the origin, motion along the
  // viewing axis, and a point about ten units in front of the cameras.
  const std::vector<TwoViewCase> cases = {
      {"sideways baseline", CameraAt({0, 0, 0}), CameraAt({0.2, 0, 0}), {0.1, -0.2, 2.0}},
      {"converging arc", LookAt({-1, 0.2, -3}, {0, 0, 0}), LookAt({1, -0.1, -3}, {0, 0, 0}), {0.3, 0.4, -0.5}},
      {"forward motion", CameraAt({0, 0, 0}), CameraAt({0, 0, 0.5}), {0.6, 0.4, 3.0}},
      {"far point", LookAt({0, 0, -2}, {0, 0, 8}), LookAt({0.3, 0, -2}, {0, 0, 8}), {0.2, 0.1, 8.0}},
  };
  for (const TwoViewCase& c : cases) {
    SCOPED_TRACE(c.name);
    Eigen::Vector3d point;
    // Default parameters are used here rather than the creator's settings.
    ASSERT_TRUE(KYRSDK::SLAM::triangulateTwoView(TriangulationParameters(), c.pose1,
                                                 ProjectNormalised(c.pose1, c.point), c.pose2,
                                                 ProjectNormalised(c.pose2, c.point), point));
    // The tolerance scales with the point's distance from the origin; for the far point, whose
    // norm is about 8, it is about 8e-9.
    EXPECT_LT((point - c.point).norm(), kExactTolerance * c.point.norm());
  }
}

TEST(TriangulateTwoView, PointBehindEitherCameraFails) {
  const SE3 pose1 = CameraAt({0, 0, 0});
  const SE3 pose2 = CameraAt({0.2, 0, 0});
  // z = -2 lies behind both axis-aligned cameras, and the second point has zero depth in both.
  for (const Eigen::Vector3d& point : {Eigen::Vector3d(0.1, 0.1, -2.0), Eigen::Vector3d(0.1, 0.1, -0.0)}) {
    Eigen::Vector3d result;
    EXPECT_FALSE(KYRSDK::SLAM::triangulateTwoView(TriangulationParameters(), pose1, ProjectNormalised(pose1, point),
                                                  pose2, ProjectNormalised(pose2, point), result));
  }
  // In front of one camera only: the second looks the other way.
  const SE3 turned(Eigen::Quaterniond(Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitY())) * pose2.mSO3,
                   Eigen::Vector3d::Zero());
  // World-to-camera translation is -R times the centre, so this puts the turned camera's centre at
  // (0.2, 0, 0), where pose2's centre is.
  const SE3 behind(turned.mSO3, -KYRVision::RotatePoint(turned.mSO3, Eigen::Vector3d(0.2, 0, 0)));
  const Eigen::Vector3d point(0.1, 0.1, 2.0);
  Eigen::Vector3d result;
  EXPECT_FALSE(KYRSDK::SLAM::triangulateTwoView(TriangulationParameters(), pose1, ProjectNormalised(pose1, point),
                                                behind, ProjectNormalised(behind, point), result));
}

// With the point 0.3 ahead, the parallax is about 1.7 degrees in both cases, clearing the 1-degree
// gate, so only the squared baselines decide: 8.1e-5 fails and 1.21e-4 passes against 1e-4.
TEST(CheckTriangulation, BaselineGateAtTheCreatorsSetting) {
  const Eigen::Vector3d point(0.0, 0.0, 0.3);
  const struct {
    double baseline;
    bool passes;
  } cases[] = {{0.009, false}, {0.011, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baseline);
    const SE3 pose1 = CameraAt({0, 0, 0});
    const SE3 pose2 = CameraAt({c.baseline, 0, 0});
    Eigen::Vector3d result;
    EXPECT_EQ(KeyframeCreator::checkTriangulation(CreatorParameters(), pose1, ProjectNormalised(pose1, point), pose2,
                                                  ProjectNormalised(pose2, point), result, true),
              c.passes);
    if (c.passes) {
      // When the gate passes, the result must match the exact point, using an absolute tolerance
      // here.
      EXPECT_LT((result - point).norm(), kExactTolerance);
    }
  }
}

// The gate measures the parallax between the two rays, whatever the cameras'
// distance from the world origin.
TEST(CheckTriangulation, RayAngleGateMeasuresTheParallax) {
  const struct {
    std::string name;
    Eigen::Vector3d centre1, centre2, point;
    bool passes;
  } cases[] = {
      {"0.57 degrees at the origin", {0, 0, 0}, {0.1, 0, 0}, {0, 0, 10}, false},
      {"1.15 degrees at the origin", {0, 0, 0}, {0.1, 0, 0}, {0, 0, 5}, true},
      {"0.55 degrees, cameras 0.5 from the origin", {-0.05, 0, -0.5}, {0.05, 0, -0.5}, {0, 0, 9.5}, false},
      {"2.3 degrees, cameras 0.5 from the origin", {-0.05, 0, -0.5}, {0.05, 0, -0.5}, {0, 0, 2}, true},
  };
  // Every pair of cameras is 0.1 apart, giving a squared baseline of 0.01 that clears 1e-4, so
  // only the ray angle against the 1-degree minimum decides each case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SE3 pose1 = CameraAt(c.centre1);
    const SE3 pose2 = CameraAt(c.centre2);
    Eigen::Vector3d result;
    EXPECT_EQ(KeyframeCreator::checkTriangulation(CreatorParameters(), pose1, ProjectNormalised(pose1, c.point), pose2,
                                                  ProjectNormalised(pose2, c.point), result, false),
              c.passes);
  }
}

// pose * motion^-1 maps motion * x to the same camera coordinates that pose maps x to, so the same
// observations fit the moved scene, and the refined point must move by exactly that motion.
TEST(CheckTriangulation, RefinedPointMovesWithOneRigidMotionOfPosesAndPoint) {
  const SE3 pose1 = LookAt({-0.4, 0.1, -3}, {0, 0, 0});
  const SE3 pose2 = LookAt({0.5, -0.2, -2.8}, {0, 0, 0});
  const Eigen::Vector3d point(0.2, -0.3, 0.4);
  // Slightly noisy observations, so the refinement has work to do.
  const Eigen::Vector2d n1 = ProjectNormalised(pose1, point) + Eigen::Vector2d(2e-3, -1e-3);
  const Eigen::Vector2d n2 = ProjectNormalised(pose2, point) + Eigen::Vector2d(-1e-3, 1.5e-3);
  Eigen::Vector3d result;
  ASSERT_TRUE(KeyframeCreator::checkTriangulation(CreatorParameters(), pose1, n1, pose2, n2, result, true));

  const SE3 motion(Eigen::Quaterniond(Eigen::AngleAxisd(0.9, Eigen::Vector3d(1, -2, 0.5).normalized())),
                   Eigen::Vector3d(4.0, -1.0, 2.5));
  Eigen::Vector3d moved;
  ASSERT_TRUE(KeyframeCreator::checkTriangulation(CreatorParameters(), pose1 * motion.inverse(), n1,
                                                  pose2 * motion.inverse(), n2, moved, true));
  EXPECT_LT((moved - motion * result).norm(), kExactTolerance);
  // Noise of up to 2e-3 in normalised coordinates still leaves the point within 0.05 of the truth.
  EXPECT_LT((result - point).norm(), 0.05);
}

// With zero iterations the call reports success and leaves the point exactly as given, even with a
// single view.
TEST(RefinePointMultiView, ZeroIterationsLeaveThePoint) {
  Eigen::Vector3d point(1.0, 2.0, 3.0);
  EXPECT_TRUE(KYRSDK::SLAM::refinePointMultiView(TriangulationParameters(), {SE3()}, {Eigen::Vector2d(0.5, 0.5)}, point,
                                                 0, 0.0));
  EXPECT_EQ(point, Eigen::Vector3d(1.0, 2.0, 3.0));
}

// Both views give the same ray, so moving along it changes no residual. A start off the ray fails,
// while a start on the ray already has zero residual and comes back unchanged.
TEST(RefinePointMultiView, TwoIdenticalViewsAreRankDeficientOffTheRay) {
  const SE3 pose = CameraAt({0, 0, 0});
  const Eigen::Vector2d observation(0.1, 0.05);
  Eigen::Vector3d offRay(0.5, 0.2, 2.0);
  EXPECT_FALSE(KYRSDK::SLAM::refinePointMultiView(TriangulationParameters(), {pose, pose}, {observation, observation},
                                                  offRay, 3, 0.0));
  Eigen::Vector3d onRay(0.2, 0.1, 2.0);
  EXPECT_TRUE(KYRSDK::SLAM::refinePointMultiView(TriangulationParameters(), {pose, pose}, {observation, observation},
                                                 onRay, 3, 0.0));
  EXPECT_EQ(onRay, Eigen::Vector3d(0.2, 0.1, 2.0));
}

TEST(RefinePointMultiView, PointBehindACameraFails) {
  const std::vector<SE3> poses = {CameraAt({0, 0, 0}), CameraAt({0.3, 0, 0})};
  // The start point lies at negative depth in both axis-aligned cameras.
  Eigen::Vector3d point(0.0, 0.0, -1.0);
  EXPECT_FALSE(KYRSDK::SLAM::refinePointMultiView(TriangulationParameters(), poses,
                                                  {Eigen::Vector2d(0, 0), Eigen::Vector2d(-0.15, 0)}, point, 3, 0.0));
}

TEST(RefinePointMultiView, TukeyWeightsIgnoreOneGrossOutlierOfFour) {
  const Eigen::Vector3d truth(0.1, 0.2, 0.3);
  std::vector<SE3> poses;
  std::vector<Eigen::Vector2d> observations;
  for (int i = 0; i < 4; ++i) {
    // The four cameras are spread along x at z = -3 and look at the origin; all observations are
    // exact except view 2.
    poses.push_back(LookAt({-0.6 + 0.4 * i, 0.1 * i, -3.0}, {0, 0, 0}));
    observations.push_back(ProjectNormalised(poses.back(), truth));
  }
  observations[2] += Eigen::Vector2d(0.08, -0.06);  // about 50 pixels off
  Eigen::Vector3d robust = truth + Eigen::Vector3d(0.01, -0.02, 0.015);
  // With four views the Tukey weighting drops view 2, and the point lands within 1e-6 of the
  // truth.
  ASSERT_TRUE(KYRSDK::SLAM::refinePointMultiView(TriangulationParameters(), poses, observations, robust, 3, 0.0));
  EXPECT_LT((robust - truth).norm(), 1e-6);

  // With three views there is no robust weighting, and the outlier pulls the point away.
  Eigen::Vector3d plain = truth + Eigen::Vector3d(0.01, -0.02, 0.015);
  // pop_back removes view 3, so the outlier in view 2 stays among the three remaining views.
  poses.pop_back();
  observations.pop_back();
  ASSERT_TRUE(KYRSDK::SLAM::refinePointMultiView(TriangulationParameters(), poses, observations, plain, 3, 0.0));
  EXPECT_GT((plain - truth).norm(), 0.01);
}

// The robust scale of four views is 1.4826 (1 + 5 / (4 - 3)) times the
// median residual: with the others about a pixel off (at f = 500), a view 6
// pixels off is kept with a small weight, and the point ends near the
// four-view least-squares point rather than the three-view one.
TEST(RefinePointMultiView, SmallSampleScaleKeepsOneModerateResidualOfFour) {
  const Eigen::Vector3d truth(0.1, 0.2, 0.3);
  const Eigen::Vector2d offsets[4] = {
      {0.002, -0.001}, {-0.001, 0.002}, {0.012 / std::sqrt(2.0), -0.012 / std::sqrt(2.0)}, {0.0015, 0.001}};
  std::vector<SE3> poses, threePoses;
  std::vector<Eigen::Vector2d> observations, threeObservations;
  for (int i = 0; i < 4; ++i) {
    poses.push_back(LookAt({-0.6 + 0.4 * i, 0.1 * i, -3.0}, {0, 0, 0}));
    observations.push_back(ProjectNormalised(poses.back(), truth) + offsets[i]);
    if (i != 2) {
      threePoses.push_back(poses.back());
      threeObservations.push_back(observations.back());
    }
  }
  // All three runs start at the truth, so only the observation offsets and the weighting move
  // them.
  Eigen::Vector3d robust = truth, leastSquares = truth, withoutTheView = truth;
  ASSERT_TRUE(KYRSDK::SLAM::refinePointMultiView(TriangulationParameters(), poses, observations, robust, 3, 0.0));
  // A scale far above every residual weighs the four views (almost) alike.
  ASSERT_TRUE(KYRSDK::SLAM::refinePointMultiView(TriangulationParameters(), poses, observations, leastSquares, 3, 1.0));
  ASSERT_TRUE(KYRSDK::SLAM::refinePointMultiView(TriangulationParameters(), threePoses, threeObservations,
                                                 withoutTheView, 3, 0.0));
  const double apart = (leastSquares - withoutTheView).norm();
  ASSERT_GT(apart, 0.01);
  // The robust point must lie within a quarter of the gap between the four-view and three-view
  // least-squares points, measured from the four-view one.
  EXPECT_LT((robust - leastSquares).norm(), 0.25 * apart);
}

// SetUp places four keyframes without pyramids on LookAt poses. AddPoint adds a point at the given
// start, observed exactly by the first views keyframes, with pixel positions of 500 times the
// normalised ones and no principal point.
class RefineMapPointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 4; ++i) {
      poses.push_back(LookAt({-0.6 + 0.4 * i, 0.2 - 0.1 * i, -3.0}, {0, 0, 0}));
      keyframes.push_back(map.addKeyframe(poses.back(), nullptr));
    }
  }
  MapElementId AddPoint(const Eigen::Vector3d& start, bool constant, int views) {
    const MapElementId id = map.addMapPoint(start, constant);
    for (int i = 0; i < views; ++i) {
      // Observations are of the truth, not the start, so refinement has a known target.
      const Eigen::Vector2d n = ProjectNormalised(poses[i], truth);
      map.addObservation(keyframes[i], id, 500.0 * n, n);
    }
    return id;
  }
  Map map;
  std::vector<SE3> poses;
  std::vector<MapElementId> keyframes;
  const Eigen::Vector3d truth{0.2, -0.1, 0.4};
  const Eigen::Vector3d start{0.23, -0.12, 0.37};
};

TEST_F(RefineMapPointTest, PointSeenFromFourKeyframesMovesToTheTruth) {
  const MapElementId id = AddPoint(start, false, 4);
  // refineMapPoint reads the point's observations and keyframe poses from the map and writes the
  // refined position back into it.
  ASSERT_TRUE(KYRSDK::SLAM::MapHelper::refineMapPoint(map, id));
  EXPECT_LT((map.mMapPoints.at(id).mPos - truth).norm(), 1e-6);
}

// A constant point, a point seen by only two keyframes, and an id the map does not hold are all
// rejected; none of them moves, and no point is created for the unknown id.
TEST_F(RefineMapPointTest, UnknownConstantOrTooRarelySeenPointsStayUnchanged) {
  const MapElementId constant = AddPoint(start, true, 4);
  const MapElementId twoViews = AddPoint(start, false, 2);
  for (const MapElementId& id : {constant, twoViews, MapElementId{999, 0}}) {
    SCOPED_TRACE(id.mId);
    EXPECT_FALSE(KYRSDK::SLAM::MapHelper::refineMapPoint(map, id));
  }
  EXPECT_EQ(map.mMapPoints.at(constant).mPos, start);
  EXPECT_EQ(map.mMapPoints.at(twoViews).mPos, start);
  EXPECT_EQ(map.mMapPoints.count(MapElementId{999, 0}), 0u);
}

}  // namespace
