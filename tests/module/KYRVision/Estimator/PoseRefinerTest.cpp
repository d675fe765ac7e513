/*
 * Tests the pose refiner and the helpers it builds on. The helpers are the Huber weight and cost,
 * the median-based robust scale, and the SE3 exponential checked against Eigen's matrix
 * exponential. Synthetic scenes come from MakeScene, which projects points through a true pose and
 * optionally adds Gaussian noise and gross outliers. After each refine call the tests inspect
 * refiner.pose and the workspace: iteration count, cost, per-point squared errors and weights.
 * Together they cover convergence, outlier resistance, iteration limits and tolerances, depth-zero
 * points, refused input and singular systems.
 */
#include <gtest/gtest.h>

#include <unsupported/Eigen/MatrixFunctions>

#include <cmath>
#include <limits>
#include <random>

#include "KYRVision/Estimator/PoseRefiner.h"

namespace KYRVision {
namespace {

// Distance between two poses: translation in metres, rotation in radians.
struct PoseError {
  double translation, rotation;
};
// Translation as the distance between translation vectors; rotation as the angle between the two
// quaternions.
PoseError Compare(const SE3& a, const SE3& b) {
  return {(a.mTranslation - b.mTranslation).norm(), RotationAngleBetween(a.mSO3, b.mSO3)};
}

// Rotation is the product of X, Y and Z axis rotations, each with an angle uniform in ±angle; each
// translation component is uniform in ±offset.
SE3 RandomPose(std::mt19937& rng, double angle, double offset) {
  std::uniform_real_distribution<double> a(-angle, angle), t(-offset, offset);
  const Eigen::Quaterniond q = Eigen::AngleAxisd(a(rng), Eigen::Vector3d::UnitX()) *
                               Eigen::AngleAxisd(a(rng), Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(a(rng), Eigen::Vector3d::UnitZ());
  return SE3(q, Eigen::Vector3d(t(rng), t(rng), t(rng)));
}

// Points in front of a camera at `truth`, observed with noise; a share of
// them replaced by gross outliers. Observations come from the forward
// transform, so noise-free ones are exact to the last bit.
struct Scene {
  std::vector<Eigen::Vector3d> points;
  std::vector<Eigen::Vector2d> observations;
};
// Points are drawn in the camera frame (lateral ±1, depth 2 to 5) and mapped to the world by the
// inverse pose, so each lies in front of `truth`. Mapping back through `truth` gives the
// observation.
Scene MakeScene(const SE3& truth, int n, double noise, double outlierRatio, std::mt19937& rng) {
  std::uniform_real_distribution<double> lateral(-1, 1), depth(2, 5), unit(0, 1), far(-0.5, 0.5);
  std::normal_distribution<double> jitter(0, noise);
  Scene scene;
  const SE3 inverse = truth.inverse();
  for (int i = 0; i < n; ++i) {
    scene.points.push_back(inverse * Eigen::Vector3d(lateral(rng), lateral(rng), depth(rng)));
    const Eigen::Vector3d camera = truth * scene.points.back();
    Eigen::Vector2d observation = camera.head<2>() / camera.z();
    if (noise > 0) observation += Eigen::Vector2d(jitter(rng), jitter(rng));
    // An outlier gets a uniform offset of up to ±0.5 on each coordinate, far above the noise
    // levels used here.
    if (unit(rng) < outlierRatio) observation += Eigen::Vector2d(far(rng), far(rng));
    scene.observations.push_back(observation);
  }
  return scene;
}

TEST(Huber, WeightAndCost) {
  // Huber threshold k = 2.
  const Huber<double> huber(2.0);
  struct Case {
    double x;
    bool outlier;
    double weight, rho;
  };
  // For |x| ≤ 2, the weight is 1 and rho is x²/2, so 2 gives 2 and 1 gives 0.5. Beyond that, the
  // weight is k/|x| and rho is k|x| - k²/2, so ±4 gives 0.5 and 8 - 2 = 6, and is flagged as an
  // outlier. x = 2 itself is not an outlier.
  const Case cases[] = {{2, false, 1.0, 2.0}, {-4, true, 0.5, 6.0}, {1, false, 1.0, 0.5}, {4, true, 0.5, 6.0},
                        {0, false, 1.0, 0.0}};
  for (const Case& c : cases) {
    const auto w = huber.weight(c.x);
    EXPECT_EQ(w.outlier, c.outlier) << c.x;
    EXPECT_DOUBLE_EQ(w.weight, c.weight) << c.x;
    EXPECT_DOUBLE_EQ(huber.rho(c.x), c.rho) << c.x;
  }
}

TEST(RobustScale, MedianOfSquaresWithSmallSampleCorrection) {
  struct Case {
    std::vector<double> squaredErrors;
    double rootMedian, factor;
  };
  // rootMedian is the square root of the median squared error. Sorting {16, 1, 4} gives 1, 4, 16,
  // whose median 4 yields 2. The factor follows 1 + 5 / (n - 6) for n above six: 7 values give 6
  // and 16 give 1 + 5/10 = 1.5. Six or fewer keep factor 1.
  const Case cases[] = {
      {{9}, 3, 1},
      {{16, 1, 4}, 2, 1},
      {{1, 4, 9, 16}, 3, 1},                 // even count: the upper middle value
      {{4, 4, 4, 4, 4, 4}, 2, 1},            // six values: no infinite correction
      {{25, 1, 9, 4, 16, 36, 49}, 4, 6},     // seven: 1 + 5 / 1
      {std::vector<double>(16, 1.0), 1, 1.5},
  };
  for (const Case& c : cases) {
    // Works on a copy so the case's list stays as written.
    std::vector<double> values = c.squaredErrors;
    const auto result = RobustScale(values);
    EXPECT_DOUBLE_EQ(result.rootMedian, c.rootMedian);
    // The scale is the fixed constant times the small-sample factor times rootMedian.
    EXPECT_NEAR(result.scale, 1.4825999736785889 * c.factor * c.rootMedian, 1e-12);
  }
}

TEST(ExpSE3, MatchesTheMatrixExponentialOfTheTwist) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1, 1);
  // Only the rotational part is scaled, from exactly zero through tiny angles up to 2.5, so both
  // small-angle and large-angle paths are exercised.
  for (double magnitude : {0.0, 1e-20, 1e-9, 1e-3, 0.5, 2.5}) {
    PoseStep twist;
    for (int i = 0; i < 6; ++i) twist(i) = u(rng);
    // The head three entries are translation and the tail three are rotation, as the generator
    // below lays them out.
    twist.tail<3>() *= magnitude;
    Eigen::Matrix4d generator = Eigen::Matrix4d::Zero();
    const Eigen::Vector3d w = twist.tail<3>();
    // The skew-symmetric matrix of w, filled row by row.
    generator.topLeftCorner<3, 3>() << 0, -w.z(), w.y(), w.z(), 0, -w.x(), -w.y(), w.x(), 0;
    generator.topRightCorner<3, 1>() = twist.head<3>();
    const Eigen::Matrix4d expected = generator.exp();
    const SE3 e = ExpSE3(twist);
    EXPECT_LT((e.matrix() - expected).cwiseAbs().maxCoeff(), 1e-12) << magnitude;
    // The exponential of the negated twist must be the inverse pose.
    EXPECT_LT(Compare(ExpSE3(-twist), e.inverse()).translation, 1e-12);
  }
}

TEST(PoseRefiner, ExactObservationsLeaveThePoseUnchanged) {
  std::mt19937 rng(1);
  const SE3 truth = RandomPose(rng, 0.3, 0.2);
  const Scene scene = MakeScene(truth, 12, 0, 0, rng);
  PoseRefiner refiner;
  EXPECT_TRUE(refiner.refine(scene.points, scene.observations, truth));
  // Exact observations need no step. The cost is essentially 0, the Huber threshold keeps its
  // initial value and every weight stays 1.
  EXPECT_EQ(refiner.workspace.iteration, 0u);
  EXPECT_LT(refiner.workspace.cost, 1e-15);
  EXPECT_EQ(refiner.huber.k, PoseRefiner::kInitialHuberThreshold);
  for (const auto& p : refiner.workspace.perPoint) EXPECT_EQ(p.weight, 1.0);
  EXPECT_LT(Compare(refiner.pose, truth).translation, 1e-15);
  EXPECT_EQ(refiner.workspace.points, nullptr);  // no reference outlives the call
}

TEST(PoseRefiner, ConvergesFromAPerturbedPose) {
  std::mt19937 rng(2);
  for (int trial = 0; trial < 20; ++trial) {
    const SE3 truth = RandomPose(rng, 0.4, 0.3);
    const Scene scene = MakeScene(truth, 50, 0, 0, rng);
    // The start is the truth premultiplied by a small random pose.
    const SE3 start = RandomPose(rng, 0.1, 0.1) * truth;
    PoseRefiner refiner;
    refiner.refine(scene.points, scene.observations, start);
    const PoseError error = Compare(refiner.pose, truth);
    EXPECT_LT(error.translation, 1e-9) << trial;
    EXPECT_LT(error.rotation, 1e-9) << trial;
    EXPECT_LT(refiner.workspace.cost, 1e-9);
  }
}

// Gross outliers drag plain least squares away; the Huber weights with the
// robust scale hold on to the inliers.
TEST(PoseRefiner, RobustWeightsResistGrossOutliers) {
  std::mt19937 rng(4);
  int robustGood = 0, plainGood = 0;
  const int trials = 10;
  for (int trial = 0; trial < trials; ++trial) {
    const SE3 truth = RandomPose(rng, 0.3, 0.2);
    // Each trial uses 100 points with 0.5/500 noise and about 20% gross outliers. The robust
    // refiner must succeed every time and plain least squares never.
    const Scene scene = MakeScene(truth, 100, 0.5 / 500, 0.2, rng);
    const SE3 start = RandomPose(rng, 0.05, 0.05) * truth;
    for (bool robust : {true, false}) {
      PoseRefinerParameters p;
      p.robust = robust;
      PoseRefiner refiner(p);
      refiner.refine(scene.points, scene.observations, start);
      const PoseError error = Compare(refiner.pose, truth);
      const bool good = error.translation < 0.01 && error.rotation < 0.002;
      (robust ? robustGood : plainGood) += good ? 1 : 0;
    }
  }
  EXPECT_EQ(robustGood, trials);
  EXPECT_EQ(plainGood, 0);
}

TEST(PoseRefiner, IterationLimitsAndTolerances) {
  std::mt19937 rng(5);
  const SE3 truth = RandomPose(rng, 0.3, 0.2);
  const Scene scene = MakeScene(truth, 40, 1.0 / 500, 0, rng);
  const SE3 start = RandomPose(rng, 0.05, 0.05) * truth;
  struct Case {
    const char* name;
    std::uint32_t minIterations, maxIterations;
    double costTolerance, stepTolerance;
    std::uint32_t expectedSteps;
  };
  // With both tolerances 0, the run never converges and takes maxIterations + 1 = 11 steps; zero
  // limits still take one. A cost tolerance of 1e10 is met at once but only checked from the
  // minimum, giving 5. A step tolerance of 1e3 rejects the first step, so 0 steps are taken.
  const Case cases[] = {
      // The cost tolerance is only tested from the minimum on.
      {"cost reached at once", 5, 10, 1e10, 0, 5},
      // At most maxIterations + 1 accepted steps.
      {"never converges", 5, 10, 0, 0, 11},
      {"zero limits", 0, 0, 0, 0, 1},
      // A step tolerance above every step applies nothing.
      {"huge step tolerance", 2, 20, 0, 1e3, 0},
  };
  for (const Case& c : cases) {
    PoseRefinerParameters p;
    p.minIterations = c.minIterations;
    p.maxIterations = c.maxIterations;
    p.costTolerance = c.costTolerance;
    p.stepTolerance = c.stepTolerance;
    PoseRefiner refiner(p);
    refiner.refine(scene.points, scene.observations, start);
    EXPECT_EQ(refiner.workspace.iteration, c.expectedSteps) << c.name;
    // When no step was applied, the pose must still equal the start.
    if (c.expectedSteps == 0) {
      EXPECT_LT(Compare(refiner.pose, start).translation, 1e-15) << c.name;
    }
  }
}

TEST(PoseRefiner, PointAtDepthZeroGetsInfiniteErrorAndNoWeight) {
  std::mt19937 rng(6);
  // A pure translation maps the extra points below exactly to the depths wanted.
  const SE3 truth(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0.1, -0.05, 0.3));
  Scene scene = MakeScene(truth, 30, 0, 0, rng);
  // With an identity rotation, camera = world + t, so subtracting t gives camera point (0.5, 0.2,
  // 0). This point becomes index 30, after the 30 scene points.
  scene.points.push_back(Eigen::Vector3d(0.5, 0.2, 0.0) - truth.mTranslation);  // on the camera plane
  scene.observations.emplace_back(0.1, 0.1);
  scene.points.push_back(Eigen::Vector3d(0.5, 0.2, -2.0) - truth.mTranslation);  // behind the camera
  const Eigen::Vector3d behind = truth * scene.points.back();
  scene.observations.push_back(behind.head<2>() / behind.z());                    // its mirrored projection
  for (bool robust : {true, false}) {
    PoseRefinerParameters p;
    p.robust = robust;
    PoseRefiner refiner(p);
    ASSERT_TRUE(refiner.refine(scene.points, scene.observations, truth));
    const auto& ws = refiner.workspace;
    ASSERT_EQ(ws.perPoint.size(), 32u);
    // A point at depth 0 gets an infinite squared error and weight 0 in both robust and plain
    // modes.
    EXPECT_EQ(ws.perPoint[30].squaredError, std::numeric_limits<double>::infinity()) << robust;
    EXPECT_EQ(ws.perPoint[30].weight, 0.0);
    // Behind the camera is an ordinary (here exact) correspondence.
    EXPECT_EQ(ws.perPoint[31].squaredError, 0.0);
    EXPECT_EQ(ws.perPoint[31].weight, 1.0);
    EXPECT_EQ(ws.cost, std::numeric_limits<double>::infinity());  // any cost threshold rejects it
    EXPECT_LT(Compare(refiner.pose, truth).translation, 1e-15);

    // From a perturbed start the point near depth 0 is a wild outlier; nothing turns NaN.
    refiner.refine(scene.points, scene.observations, RandomPose(rng, 0.02, 0.02) * truth);
    EXPECT_TRUE(refiner.pose.mSO3.coeffs().allFinite() && refiner.pose.mTranslation.allFinite());
    for (const auto& point : ws.perPoint) EXPECT_FALSE(std::isnan(point.squaredError) || std::isnan(point.weight));
    EXPECT_FALSE(std::isnan(refiner.huber.k) || std::isnan(ws.cost));
  }
}

TEST(PoseRefiner, RefusesEmptyOrMismatchedLists) {
  std::mt19937 rng(7);
  const SE3 start = RandomPose(rng, 0.2, 0.2);
  PoseRefiner refiner;
  // Empty lists are refused, leaving the pose at the start and the workspace count at 0.
  EXPECT_FALSE(refiner.refine({}, {}, start));
  EXPECT_LT(Compare(refiner.pose, start).translation, 1e-15);
  EXPECT_EQ(refiner.workspace.count, 0u);
  const Scene scene = MakeScene(start, 5, 0, 0, rng);
  std::vector<Eigen::Vector2d> shorter(scene.observations.begin(), scene.observations.end() - 1);
  // One observation fewer than points is refused as well.
  EXPECT_FALSE(refiner.refine(scene.points, shorter, start));
}

TEST(PoseRefiner, SixPointsKeepAFiniteHuberThreshold) {
  std::mt19937 rng(8);
  const SE3 truth = RandomPose(rng, 0.2, 0.1);
  // Six points is the count at which the correction 1 + 5 / (n - 6) would divide by zero, so the
  // Huber threshold must stay finite and positive.
  const Scene scene = MakeScene(truth, 6, 2.0 / 500, 0, rng);
  PoseRefiner refiner;
  refiner.refine(scene.points, scene.observations, truth);
  EXPECT_TRUE(std::isfinite(refiner.huber.k));
  EXPECT_GT(refiner.huber.k, 0.0);
}

TEST(PoseRefiner, SingularSystemStopsAtTheCurrentPose) {
  // Two points cannot fix six degrees of freedom.
  std::mt19937 rng(9);
  const SE3 truth = RandomPose(rng, 0.2, 0.1);
  const Scene scene = MakeScene(truth, 2, 0, 0, rng);
  const SE3 start = RandomPose(rng, 0.05, 0.05) * truth;
  PoseRefiner refiner;
  refiner.refine(scene.points, scene.observations, start);
  // Two points give four equations for six unknowns, so no step is taken and the pose stays at the
  // start.
  EXPECT_EQ(refiner.workspace.iteration, 0u);
  EXPECT_LT(Compare(refiner.pose, start).translation, 1e-15);
}

}  // namespace
}  // namespace KYRVision
