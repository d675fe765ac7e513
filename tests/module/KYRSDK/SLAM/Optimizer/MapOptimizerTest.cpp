/*
 * Tests the map optimiser on synthetic bundle scenes with known truth. It covers the reprojection
 * functor's values and derivatives, which parameter blocks the local and whole-map problems hold
 * constant, and what optimize writes back. The default scene puts six keyframes on an arc, with
 * the first two exact and the rest perturbed, so a local window must fix the two oldest and pull
 * the others back. Values that must stay fixed are compared bit for bit, and camera-to-world poses
 * must remain exact inverses after an update.
 */
#include <ceres/ceres.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "KYRSDK/SLAM/Optimizer/MapOptimizer.h"
#include "KYRSDK/SLAM/Optimizer/MapOptimizerReprojectionError.h"
#include "KYRVision/Camera/Camera.h"
#include "module/KYRSDK/SLAM/Optimizer/BundleScene.h"

namespace {

using KYRSDK::MapElementId;
using KYRSDK::SLAM::Map;
using KYRSDK::SLAM::MapOptimizer;
using KYRTest::BundleScene;
using KYRTest::BundleSceneShape;

// Pixel errors are normalised errors times kFx, matching the 500 px scale the scene uses for pixel
// positions and outlier offsets.
constexpr double kFx = 500.0;
constexpr double kPixelTolerance = 0.05;  // inlier RMS after adjustment
constexpr double kRotationToleranceDeg = 0.02;
constexpr double kCentreTolerance = 0.002;

const KYRVision::Camera& TestCamera() {
  // The principal point sits at the image centre, as the scene's pixel observations use (320,
  // 240).
  static const KYRVision::Camera camera(640, 480, kFx, kFx, 320.0, 240.0);
  return camera;
}

double RotationErrorDegrees(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  return KYRVision::RotationAngleBetween(a, b) * 180.0 / M_PI;
}

// RMS reprojection error in pixels over the observations that are not outliers.
double InlierRmsPixels(const BundleScene& scene) {
  double sum = 0.0;
  int count = 0;
  for (const auto& [id, observation] : scene.map.mObservations) {
    if (scene.outliers.count(id) != 0) continue;
    const auto& keyframe = scene.map.mKeyframes.at(observation.mKeyframeID);
    const auto& point = scene.map.mMapPoints.at(observation.mMapPointID);
    sum += (KYRTest::ProjectNormalised(keyframe.mPoseWorldToCamera, point.mPos) - observation.mPosInCam).squaredNorm();
    ++count;
  }
  return std::sqrt(sum / count) * kFx;
}

void ExpectSamePose(const KYRVision::SE3& actual, const KYRVision::SE3& expected) {
  // coeffs compares all four quaternion components exactly, so q and -q count as different poses.
  EXPECT_EQ(actual.mSO3.coeffs(), expected.mSO3.coeffs());
  EXPECT_EQ(actual.mTranslation, expected.mTranslation);
}

// Each keyframe's stored camera-to-world pose must equal, bit for bit, the inverse of its
// world-to-camera pose.
void ExpectExactInverses(const Map& map) {
  for (const auto& [id, keyframe] : map.mKeyframes) {
    SCOPED_TRACE(id.mId);
    ExpectSamePose(keyframe.mPoseCameraToWorld, keyframe.mPoseWorldToCamera.inverse());
  }
}

TEST(MapOptimizerReprojectionError, MatchesTheProjectionOfAnSE3Pose) {
  const KYRVision::SE3 pose(Eigen::Quaterniond(Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, -1).normalized())),
                            Eigen::Vector3d(0.1, -0.4, 2.5));
  const Eigen::Vector3d point(0.3, -0.2, 0.8);
  const Eigen::Vector2d expected = KYRTest::ProjectNormalised(pose, point);
  const MapOptimizer::ReprojectionError error(0.01, -0.02);
  double residual[2];
  // The functor takes the quaternion coefficients, the translation and the point as raw arrays,
  // and yields the projection minus the observation.
  ASSERT_TRUE(error(pose.mSO3.coeffs().data(), pose.mTranslation.data(), point.data(), residual));
  EXPECT_NEAR(residual[0], expected.x() - 0.01, 1e-14);
  EXPECT_NEAR(residual[1], expected.y() + 0.02, 1e-14);
}

// The automatic derivatives against central differences over the raw
// blocks (the functor does not normalise the quaternion, so they exist off
// the sphere too).
TEST(MapOptimizerReprojectionError, JacobiansAgreeWithCentralDifferences) {
  constexpr double kStep = 1e-6;
  // Round-off in the difference is about 1e-16 / 1e-6 = 1e-10, far below the tolerance.
  constexpr double kJacobianTolerance = 1e-7;
  const Eigen::Quaterniond rotation(Eigen::AngleAxisd(0.4, Eigen::Vector3d(0, 1, 1).normalized()));
  // The quaternion block is in x, y, z, w order, as Eigen's coeffs stores it, followed by the
  // translation and the point.
  double blocks[3][4] = {{rotation.x(), rotation.y(), rotation.z(), rotation.w()}, {0.2, 0.1, 3.0}, {0.5, -0.3, 0.2}};
  const int sizes[3] = {4, 3, 3};
  std::unique_ptr<ceres::CostFunction> cost(MapOptimizer::ReprojectionError::Create(0.05, 0.07));
  double* parameters[3] = {blocks[0], blocks[1], blocks[2]};
  double residual[2];
  // Each Jacobian block is a row-major 2 × size matrix of at most 8 doubles, hence the index r *
  // size + k.
  double jacobians[3][8];
  double* jacobianBlocks[3] = {jacobians[0], jacobians[1], jacobians[2]};
  ASSERT_TRUE(cost->Evaluate(parameters, residual, jacobianBlocks));
  for (int block = 0; block < 3; ++block) {
    for (int k = 0; k < sizes[block]; ++k) {
      SCOPED_TRACE(testing::Message() << "block " << block << " coordinate " << k);
      double plus[2], minus[2];
      const double saved = blocks[block][k];
      blocks[block][k] = saved + kStep;
      cost->Evaluate(parameters, plus, nullptr);
      blocks[block][k] = saved - kStep;
      cost->Evaluate(parameters, minus, nullptr);
      // Each coordinate is restored before the next one is moved, so every column is differenced
      // at the original point.
      blocks[block][k] = saved;
      for (int r = 0; r < 2; ++r) {
        EXPECT_NEAR(jacobians[block][r * sizes[block] + k], (plus[r] - minus[r]) / (2 * kStep), kJacobianTolerance);
      }
    }
  }
}

class MapOptimizerWindowTest : public ::testing::Test {
 protected:
  // Each test gets a fresh default scene, so one test's optimize changes never reach another.
  void SetUp() override { scene = KYRTest::MakeBundleScene(BundleSceneShape()); }
  BundleScene scene;
  std::mutex mutex;
};

// Which blocks the local window holds fixed: the two keyframes sharing the
// fewest of the newest keyframe's points, the constant points, and the points
// the newest keyframe does not see.
TEST_F(MapOptimizerWindowTest, LocalProblemHoldsTheExpectedBlocksConstant) {
  const MapOptimizer optimizer(&TestCamera());
  ceres::Problem problem;
  MapOptimizer::ProblemBlocks blocks;
  optimizer.buildLocalProblem(problem, scene.map, blocks);
  // There is one residual per observation, outliers included.
  EXPECT_EQ(blocks.residualCount, scene.map.mObservations.size());

  // Keyframe i sees points j with j % 5 <= i. Of the newest keyframe's 120 points, keyframe 0
  // shares 24 and keyframe 1 shares 48, the fewest of all.
  const bool expectedConstantPose[] = {true, true, false, false, false, false};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    auto& pose = blocks.poses.at(scene.keyframeIds[i]);
    EXPECT_EQ(problem.IsParameterBlockConstant(pose.mSO3.coeffs().data()), expectedConstantPose[i]);
    EXPECT_EQ(problem.IsParameterBlockConstant(pose.mTranslation.data()), expectedConstantPose[i]);
    // Every pose's quaternion block carries a manifold, whether it is held constant or not.
    EXPECT_NE(problem.GetManifold(pose.mSO3.coeffs().data()), nullptr);
  }
  const auto& newestPoints = scene.map.mKeyframeMapPoints.at(scene.keyframeIds.back());
  for (auto& [id, position] : blocks.points) {
    const bool expected = scene.map.mMapPoints.at(id).mConstant || newestPoints.count(id) == 0;
    EXPECT_EQ(problem.IsParameterBlockConstant(position.data()), expected) << id.mId;
  }
  std::vector<ceres::ResidualBlockId> residuals;
  problem.GetResidualBlocks(&residuals);
  // By default a residual carries a loss function; the next test shows that robust = false removes
  // it.
  EXPECT_NE(problem.GetLossFunctionForResidualBlock(residuals.front()), nullptr);
}

TEST_F(MapOptimizerWindowTest, WithoutRobustLossResidualsCarryNoLossFunction) {
  MapOptimizer::Parameters parameters;
  parameters.robust = false;
  const MapOptimizer optimizer(&TestCamera(), parameters);
  ceres::Problem problem;
  MapOptimizer::ProblemBlocks blocks;
  optimizer.buildLocalProblem(problem, scene.map, blocks);
  std::vector<ceres::ResidualBlockId> residuals;
  problem.GetResidualBlocks(&residuals);
  ASSERT_FALSE(residuals.empty());
  for (const ceres::ResidualBlockId residual : residuals) {
    EXPECT_EQ(problem.GetLossFunctionForResidualBlock(residual), nullptr);
  }
}

// With outliers the Huber loss still lets them pull a little, so only the
// drop of the inliers' error is asserted here.
TEST_F(MapOptimizerWindowTest, LocalAdjustmentReducesTheErrorAndKeepsFixedValues) {
  // A full copy of the map is taken before optimising, for exact comparison afterwards.
  const Map before(scene.map);
  const double rmsBefore = InlierRmsPixels(scene);
  const MapOptimizer::Result result = MapOptimizer(&TestCamera()).optimize(scene.map, mutex);
  ASSERT_TRUE(result.updated);
  EXPECT_LT(result.finalCost, result.initialCost);
  const double rmsAfter = InlierRmsPixels(scene);
  RecordProperty("inlierRmsBeforePx", std::to_string(rmsBefore));
  RecordProperty("inlierRmsAfterPx", std::to_string(rmsAfter));
  // The perturbation must first give more than 5 px of inlier error, and the adjustment must cut
  // it at least fivefold.
  EXPECT_GT(rmsBefore, 5.0);
  EXPECT_LT(rmsAfter, 0.2 * rmsBefore);

  for (int i = 0; i < 2; ++i) {
    const MapElementId id = scene.keyframeIds[i];
    ExpectSamePose(scene.map.mKeyframes.at(id).mPoseWorldToCamera, before.mKeyframes.at(id).mPoseWorldToCamera);
  }
  const auto& newestPoints = scene.map.mKeyframeMapPoints.at(scene.keyframeIds.back());
  int heldPoints = 0;
  for (const auto& [id, point] : scene.map.mMapPoints) {
    if (point.mConstant || newestPoints.count(id) == 0) {
      EXPECT_EQ(point.mPos, before.mMapPoints.at(id).mPos) << id.mId;
      ++heldPoints;
    }
  }
  // The held points are the 6 constant points plus the 10 extra points that only the first two
  // keyframes see; every other point is seen by the newest keyframe.
  EXPECT_EQ(heldPoints, BundleSceneShape().constantPoints + BundleSceneShape().extraPoints);
  ExpectExactInverses(scene.map);
}

// Without outliers, every keyframe, including the four perturbed ones, must return to its true
// rotation and camera centre.
TEST(MapOptimizerLocal, WithoutOutliersTheWindowConvergesToTheTruth) {
  BundleSceneShape shape;
  shape.outlierFraction = 0.0;
  BundleScene scene = KYRTest::MakeBundleScene(shape);
  std::mutex mutex;
  ASSERT_TRUE(MapOptimizer(&TestCamera()).optimize(scene.map, mutex).updated);
  EXPECT_LT(InlierRmsPixels(scene), kPixelTolerance);
  for (int i = 0; i < shape.keyframes; ++i) {
    SCOPED_TRACE(i);
    const auto& keyframe = scene.map.mKeyframes.at(scene.keyframeIds[i]);
    EXPECT_LT(RotationErrorDegrees(keyframe.mPoseWorldToCamera.mSO3, scene.truePoses[i].mSO3), kRotationToleranceDeg);
    // The camera-to-world translation is the camera centre, compared here with the true pose's
    // centre.
    EXPECT_LT((keyframe.mPoseCameraToWorld.mTranslation - scene.truePoses[i].inverse().mTranslation).norm(),
              kCentreTolerance);
  }
}

// Two equal copies optimised by the same optimiser must agree bit for bit, so nothing in the solve
// varies between runs.
TEST_F(MapOptimizerWindowTest, RunsRepeatExactly) {
  Map other(scene.map);
  const MapOptimizer optimizer(&TestCamera());
  optimizer.optimize(scene.map, mutex);
  optimizer.optimize(other, mutex);
  for (const auto& [id, keyframe] : scene.map.mKeyframes) {
    ExpectSamePose(keyframe.mPoseWorldToCamera, other.mKeyframes.at(id).mPoseWorldToCamera);
  }
  for (const auto& [id, point] : scene.map.mMapPoints) {
    EXPECT_EQ(point.mPos, other.mMapPoints.at(id).mPos);
  }
}

TEST_F(MapOptimizerWindowTest, NonFiniteObservationLeavesTheMapUnchanged) {
  // The chosen observation belongs to the newest keyframe, whose observations all enter the local
  // problem, so the NaN reaches the solve.
  auto& observation = scene.map.mObservations.at(*scene.map.mKeyframeObservations.at(scene.keyframeIds.back()).begin());
  observation.mPosInCam.x() = std::numeric_limits<double>::quiet_NaN();
  const Map before(scene.map);
  const MapOptimizer::Result result = MapOptimizer(&TestCamera()).optimize(scene.map, mutex);
  // optimize then reports no update and writes back neither poses nor points.
  EXPECT_FALSE(result.updated);
  for (const auto& [id, keyframe] : scene.map.mKeyframes) {
    ExpectSamePose(keyframe.mPoseWorldToCamera, before.mKeyframes.at(id).mPoseWorldToCamera);
    ExpectSamePose(keyframe.mPoseCameraToWorld, before.mKeyframes.at(id).mPoseCameraToWorld);
  }
  for (const auto& [id, point] : scene.map.mMapPoints) {
    EXPECT_EQ(point.mPos, before.mMapPoints.at(id).mPos);
  }
}

TEST(MapOptimizerLocal, NewestKeyframeWithoutMapPointsMovesOnlyItsPose) {
  BundleScene scene = KYRTest::MakeBundleScene(BundleSceneShape());
  // A newest keyframe that sees nothing yet: the window is that keyframe
  // alone, so nothing is added.
  const MapElementId empty = scene.map.addKeyframe(scene.truePoses.back(), nullptr);
  ceres::Problem problem;
  MapOptimizer::ProblemBlocks blocks;
  MapOptimizer(&TestCamera()).buildLocalProblem(problem, scene.map, blocks);
  EXPECT_EQ(blocks.residualCount, 0u);

  // Give it observations but no map-point set: all its points are held and only its pose is free.
  const Eigen::Vector3d truth = scene.truePoints.begin()->second;
  const MapElementId point = scene.truePoints.begin()->first;
  // addObservation is bypassed, so only mObservations and mKeyframeObservations change.
  KYRSDK::SLAM::MapPointObservation observation;
  observation.mID = scene.map.nextObservationId();
  observation.mKeyframeID = empty;
  observation.mMapPointID = point;
  observation.mPosInCam = KYRTest::ProjectNormalised(scene.truePoses.back(), truth);
  scene.map.mObservations.emplace(observation.mID, observation);
  scene.map.mKeyframeObservations[empty].insert(observation.mID);
  ceres::Problem second;
  MapOptimizer::ProblemBlocks secondBlocks;
  MapOptimizer(&TestCamera()).buildLocalProblem(second, scene.map, secondBlocks);
  EXPECT_EQ(secondBlocks.residualCount, 1u);
  // Only the new keyframe's pose enters the problem, and the point it observes is held constant.
  EXPECT_EQ(secondBlocks.poses.size(), 1u);
  EXPECT_FALSE(second.IsParameterBlockConstant(secondBlocks.poses.at(empty).mSO3.coeffs().data()));
  EXPECT_TRUE(second.IsParameterBlockConstant(secondBlocks.points.at(point).data()));
}

// With one keyframe no extra points are added, and each point's loop starts at j % 1 = 0, so every
// point has a single view; optimize then adds no residuals and reports no update.
TEST(MapOptimizerLocal, MapsWithFewerThanTwoKeyframesAreLeftAlone) {
  BundleSceneShape shape;
  shape.keyframes = 1;
  BundleScene scene = KYRTest::MakeBundleScene(shape);
  std::mutex mutex;
  const MapOptimizer::Result result = MapOptimizer(&TestCamera()).optimize(scene.map, mutex);
  EXPECT_EQ(result.residualCount, 0u);
  EXPECT_FALSE(result.updated);
}

// The scene has twenty constant points and no outliers; whole-map mode frees every pose, including
// the two exact oldest ones, while constant points must not move.
TEST(MapOptimizerGlobal, WholeMapAdjustmentKeepsConstantPointsAndFreesEveryPose) {
  BundleSceneShape shape;
  shape.constantPoints = 20;
  shape.outlierFraction = 0.0;
  BundleScene scene = KYRTest::MakeBundleScene(shape);
  MapOptimizer::Parameters parameters;
  parameters.mode = MapOptimizer::kWholeMap;
  const MapOptimizer optimizer(&TestCamera(), parameters);

  ceres::Problem problem;
  MapOptimizer::ProblemBlocks blocks;
  optimizer.buildGlobalProblem(problem, scene.map, blocks);
  EXPECT_EQ(blocks.residualCount, scene.map.mObservations.size());
  for (auto& [id, pose] : blocks.poses) {
    EXPECT_FALSE(problem.IsParameterBlockConstant(pose.mTranslation.data()));
  }

  const Map before(scene.map);
  const double rmsBefore = InlierRmsPixels(scene);
  std::mutex mutex;
  const MapOptimizer::Result result = optimizer.optimize(scene.map, mutex);
  ASSERT_TRUE(result.updated);
  // The starting error must be above 3 px, and the adjustment must bring it below the 0.05 px
  // tolerance.
  EXPECT_GT(rmsBefore, 3.0);
  EXPECT_LT(InlierRmsPixels(scene), kPixelTolerance);
  for (const auto& [id, point] : scene.map.mMapPoints) {
    if (point.mConstant) {
      EXPECT_EQ(point.mPos, before.mMapPoints.at(id).mPos);
    }
  }
  ExpectExactInverses(scene.map);
}

}  // namespace
