/*
 * Tests the perspective-n-point estimator on synthetic views. Each view places points in front of
 * the camera in camera coordinates and moves them to the world frame, so the normalized
 * observations are exact. The file covers several areas. The P3P solver must yield the true pose
 * among its candidates and none for degenerate input. Four points must fix a single pose, and
 * fewer are refused. Residuals must use a strict threshold and handle depth. Refinement must hand
 * its limits to the refiner. RANSAC must recover poses at outlier ratios from 0.3 to 0.8.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "KYRVision/Estimator/PnPEstimator.h"
#include "KYRVision/Estimator/Ransac.h"
#include "module/KYRVision/Estimator/SyntheticProblems.h"

namespace KYRVision {
namespace {

using Set = PnPEstimator::Correspondences;

struct PoseError {
  double translation, rotation;
};
// Translation as the distance between vectors; rotation as the angle between the pose's quaternion
// and one built from R.
PoseError Compare(const SE3& a, const Eigen::Matrix3d& R, const Eigen::Vector3d& t) {
  return {(a.mTranslation - t).norm(), RotationAngleBetween(a.mSO3, Eigen::Quaterniond(R))};
}

// A camera pose (world to camera) and world points in front of it.
struct View {
  // R and t map world to camera: camera = R * world + t.
  Eigen::Matrix3d R;
  Eigen::Vector3d t;
  std::vector<Eigen::Vector3d> points;
  std::vector<Eigen::Vector2d> observations;
};
// Camera-frame points have x and y in ±2 and depth in 1 to 6, so every point is in front of the
// camera. The world point inverts the pose as R^T (camera - t). The observation is (x/z, y/z); for
// example, camera point (1, -0.5, 2) is observed at (0.5, -0.25).
View RandomView(std::mt19937& rng, int n) {
  std::uniform_real_distribution<double> lateral(-1, 1), depth(1, 6), offset(-2, 2);
  View view;
  view.R = KYRTest::RandomRotation(rng, 3.14159);
  view.t = Eigen::Vector3d(offset(rng), offset(rng), offset(rng));
  for (int i = 0; i < n; ++i) {
    const Eigen::Vector3d camera(lateral(rng) * 2, lateral(rng) * 2, depth(rng));
    view.points.push_back(view.R.transpose() * (camera - view.t));
    view.observations.push_back(camera.head<2>() / camera.z());
  }
  return view;
}

// Over many random poses the true pose is always among the P3P solutions,
// whichever side of the plane of the first two rays the third one lies.
TEST(P3P, TruePoseIsAmongTheCandidates) {
  std::mt19937 rng(1);
  int positiveSide = 0, negativeSide = 0;
  double worst = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    const View view = RandomView(rng, 3);
    std::array<Eigen::Vector3d, 3> bearings, points;
    for (int i = 0; i < 3; ++i) {
      // Appending 1 and normalizing turns each observation into a unit bearing ray.
      bearings[i] = view.observations[i].homogeneous().normalized();
      points[i] = view.points[i];
    }
    (bearings[0].cross(bearings[1]).dot(bearings[2]) > 0 ? positiveSide : negativeSide)++;
    std::array<P3PCandidate, 4> candidates;
    // Up to four candidates are written; the return value says how many are valid.
    const int count = PnPEstimator::solveP3P(bearings, points, candidates);
    ASSERT_GE(count, 1) << trial;
    double best = 1e300;
    for (int i = 0; i < count; ++i) {
      // The error adds the largest absolute entry difference of R and of t; only the closest
      // candidate has to match the truth.
      const double error = (candidates[i].R - view.R).cwiseAbs().maxCoeff() +
                           (candidates[i].t - view.t).cwiseAbs().maxCoeff();
      best = std::min(best, error);
    }
    worst = std::max(worst, best);
  }
  EXPECT_LT(worst, 1e-9);
  EXPECT_GT(positiveSide, 500);
  EXPECT_GT(negativeSide, 500);
}

TEST(P3P, DegenerateInputGivesNoCandidate) {
  std::mt19937 rng(2);
  const View view = RandomView(rng, 3);
  std::array<Eigen::Vector3d, 3> bearings, points;
  for (int i = 0; i < 3; ++i) {
    bearings[i] = view.observations[i].homogeneous().normalized();
    points[i] = view.points[i];
  }
  std::array<P3PCandidate, 4> candidates;
  struct Case {
    const char* name;
    std::array<Eigen::Vector3d, 3> bearings, points;
  };
  // Each case must yield zero candidates: repeated or collinear world points, an identical
  // bearing, and a bearing that differs from the first only by 1e-13 in x.
  const Case cases[] = {
      {"coincident points", bearings, {points[0], points[0], points[2]}},
      {"collinear points", bearings, {points[0], points[1], 2 * points[1] - points[0]}},
      {"parallel bearings", {bearings[0], bearings[0], bearings[2]}, points},
      {"nearly parallel bearings",
       {bearings[0], (bearings[0] + Eigen::Vector3d(1e-13, 0, 0)).normalized(), bearings[2]},
       points},
  };
  for (const Case& c : cases) EXPECT_EQ(PnPEstimator::solveP3P(c.bearings, c.points, candidates), 0) << c.name;

  // Whatever the input, every candidate returned is finite.
  const Eigen::Vector3d inPlane = (bearings[0] + bearings[1]).normalized();  // third ray in the first two's plane
  // No candidate count is required for a third ray in the first two rays' plane, only that
  // whatever comes back is finite.
  const int count = PnPEstimator::solveP3P({bearings[0], bearings[1], inPlane}, points, candidates);
  for (int i = 0; i < count; ++i) EXPECT_TRUE(candidates[i].R.allFinite() && candidates[i].t.allFinite());
}

TEST(PnPEstimate, FourthPointPicksThePose) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 200; ++trial) {
    const View view = RandomView(rng, 4);
    Set set;
    for (int i = 0; i < 4; ++i) set.add(view.points[i], view.observations[i]);
    PnPEstimator estimator;
    SE3 pose;
    // With an empty index list, the estimator must succeed on the set's four correspondences and
    // match the pose to 1e-8.
    ASSERT_TRUE(estimator.estimate(pose, set, IndexList()));
    const PoseError error = Compare(pose, view.R, view.t);
    EXPECT_LT(error.translation, 1e-8) << trial;
    EXPECT_LT(error.rotation, 1e-8) << trial;
  }
}

TEST(PnPEstimate, RefusesFewerThanFourCorrespondences) {
  std::mt19937 rng(4);
  const View view = RandomView(rng, 4);
  Set three, four;
  for (int i = 0; i < 4; ++i) {
    if (i < 3) three.add(view.points[i], view.observations[i]);
    four.add(view.points[i], view.observations[i]);
  }
  PnPEstimator estimator;
  SE3 pose;
  EXPECT_FALSE(estimator.estimate(pose, three, IndexList()));
  // Three indices are too few even when the set holds four correspondences.
  EXPECT_FALSE(estimator.estimate(pose, four, IndexList{0, 1, 2}));
  // Index 7 is past the end of the four-element set, so the list is refused.
  EXPECT_FALSE(estimator.estimate(pose, four, IndexList{0, 1, 2, 7}));
}

TEST(PnPResiduals, StrictThresholdAndPointsBehindTheCamera) {
  PnPParameters p;
  p.threshold = 0.5;
  const PnPEstimator estimator(p);
  Set set;
  // Under the identity pose, point (0, 0, 1) projects to (0, 0), so its squared error is 0.5² =
  // 0.25, equal to threshold².
  set.add(Eigen::Vector3d(0, 0, 1), Eigen::Vector2d(0.5, 0));       // exactly at the threshold
  set.add(Eigen::Vector3d(1, 2, -2), Eigen::Vector2d(-0.5, -1.0));  // behind the camera, exact
  set.add(Eigen::Vector3d(1, 0, 0), Eigen::Vector2d(0, 0));         // depth 0: never an inlier
  const auto residuals = estimator.computeResiduals(SE3(), set);
  // Only entry 1 qualifies: entry 0 sits exactly at threshold² and the comparison is strict, and
  // entry 2 has depth 0. A negative depth alone does not exclude entry 1.
  EXPECT_EQ(residuals.inliers, (IndexList{1}));
  EXPECT_DOUBLE_EQ(residuals.entries[0].squaredError, 0.25);
  EXPECT_FALSE(residuals.entries[2].inlier);
  // Entry 0 carries error 0.25, yet the cost is 0, so entries that are not inliers add nothing to
  // the cost.
  EXPECT_EQ(residuals.cost, 0.0);
}

TEST(PnPRefine, HandsItsLimitsToTheRefiner) {
  std::mt19937 rng(5);
  auto problem = KYRTest::MakePnPProblem<Set>(KYRTest::RandomRotation(rng, 0.5), Eigen::Vector3d(0.1, 0, 0.2), 60,
                                              0.0, 1.0 / 500, rng);
  PnPParameters p;
  p.threshold = 4.0 / 500;
  p.refineMinIterations = 3;
  p.refineMaxIterations = 4;
  PnPEstimator estimator(p);
  // The refiner's own limits are set to other values so the checks below can show that refine
  // overwrote them with 3 and 4.
  estimator.refiner.parameters.minIterations = 0;
  estimator.refiner.parameters.maxIterations = 100;
  SE3 pose;
  ASSERT_TRUE(estimator.estimate(pose, problem.data, IndexList{0, 1, 2, 3}));
  auto residuals = estimator.computeResiduals(pose, problem.data);
  const SE3 refined = estimator.refine(residuals, problem.data, pose);
  EXPECT_EQ(estimator.refiner.parameters.minIterations, 3u);
  EXPECT_EQ(estimator.refiner.parameters.maxIterations, 4u);
  // At most maxIterations + 1 steps, counting the one taken at the limit.
  EXPECT_LE(estimator.refiner.workspace.iteration, 5u);
  // The residuals now describe the refined pose, over all correspondences.
  const auto expected = estimator.computeResiduals(refined, problem.data);
  // refine rewrites the residuals passed in, so they must equal a fresh evaluation of the refined
  // pose over all correspondences.
  EXPECT_EQ(residuals.inliers, expected.inliers);
  EXPECT_DOUBLE_EQ(residuals.cost, expected.cost);
}

TEST(PnPRansac, RecoversPosesAmongOutliers) {
  struct Case {
    double outlierRatio;
    int minSuccesses;  // out of 10
  };
  // Every ratio, including 80% outliers, must succeed in all ten trials.
  const Case cases[] = {{0.3, 10}, {0.6, 10}, {0.8, 10}};
  for (const Case& c : cases) {
    // The seed differs per outlier ratio so each case sees its own problems.
    std::mt19937 rng(100 + int(c.outlierRatio * 10));
    int successes = 0;
    for (int trial = 0; trial < 10; ++trial) {
      const Eigen::Matrix3d R = KYRTest::RandomRotation(rng, 0.5);
      const Eigen::Vector3d t(0.2, -0.1, 0.3);
      const auto problem = KYRTest::MakePnPProblem<Set>(R, t, 200, c.outlierRatio, 0.5 / 500, rng);
      Ransac<PnPEstimator> ransac;
      ransac.seed(std::uint32_t(trial));
      ransac.parameters.threshold = 4.0 / 500;
      // A failed run counts as a miss rather than stopping the test.
      if (!ransac.run(problem.data)) continue;
      const PoseError error = Compare(ransac.bestModel, R, t);
      const double recall = KYRTest::InlierRecall(problem, ransac.bestResiduals.inliers);
      // A success needs over 95% inlier recall, translation error below 0.01 and rotation error
      // below 0.002 radians.
      if (recall > 0.95 && error.translation < 0.01 && error.rotation < 0.002) ++successes;
    }
    EXPECT_GE(successes, c.minSuccesses) << c.outlierRatio;
  }
}

}  // namespace
}  // namespace KYRVision
