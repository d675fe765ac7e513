/*
 * Tests for HomographyEstimator alone and inside Ransac: point normalisation, exact recovery with
 * four solver settings, refusal of too few or mismatched pairs, finiteness on degenerate input,
 * sample validity, residual and inlier bookkeeping, and refinement over all inliers. The Ransac
 * test builds synthetic plane views, fits with plain or progressive sampling, and scores each
 * trial by inlier recall and by corner error in pixels. Make turns an entry of kSolvers into an
 * estimator, and MapThrough builds exact correspondences by mapping points through a known matrix.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <random>

#include "KYRVision/Estimator/HomographyEstimator.h"
#include "KYRVision/Estimator/Ransac.h"
#include "module/KYRVision/Estimator/SyntheticProblems.h"

namespace KYRVision {
namespace {

using Set = HomographyEstimator::Correspondences;
using Point = Eigen::Vector2d;

// Homographies are defined up to scale (and sign, for the nine-unknown solve).
Eigen::Matrix3d Normalised(const Eigen::Matrix3d& H) { return H / H(2, 2); }

// Pairs each point with its image under H, so a correct solver can recover H exactly.
Set MapThrough(const Eigen::Matrix3d& H, const std::vector<Point>& points) {
  Set set;
  for (const Point& p : points) set.add(p, HomographyEstimator::apply(H, p));
  return set;
}

struct Solver {
  const char* name;
  bool normalize;
  int method;
};
// Every combination of the two method values and normalisation on or off, so each estimate test
// runs four times.
const Solver kSolvers[] = {
    {"linear", false, 1}, {"linear normalised", true, 1}, {"dlt", false, 0}, {"dlt normalised", true, 0}};

// Only normalize, method and threshold are set; every other parameter keeps the default of
// HomographyParameters.
HomographyEstimator Make(const Solver& s, double threshold = 1.0) {
  HomographyParameters p;
  p.normalize = s.normalize;
  p.method = s.method;
  p.threshold = threshold;
  return HomographyEstimator(p);
}

TEST(HomographyNormalization, SquareAndRefusedInputs) {
  std::vector<Point> square = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  NormalizationTransform t;
  // The square's centroid is (1, 1) and every corner lies sqrt(2) from it, which already equals
  // the target, so the scale is 1 and T only shifts by (-1, -1).
  ASSERT_TRUE(HomographyEstimator::normalizePoints(square, std::sqrt(2.0), t));
  EXPECT_TRUE(t.centroid.isApprox(Point(1, 1)));
  EXPECT_NEAR(t.scale, 1.0, 1e-15);
  Eigen::Matrix3d expected;
  expected << 1, 0, -1, 0, 1, -1, 0, 0, 1;
  EXPECT_TRUE(t.T.isApprox(expected));
  // The points are rewritten in place into normalised coordinates.
  EXPECT_TRUE(square[0].isApprox(Point(-1, -1)));

  std::vector<Point> none;
  EXPECT_FALSE(HomographyEstimator::normalizePoints(none, std::sqrt(2.0), t));
  std::vector<Point> coincident(5, Point(3, 4));
  // Five copies of one point have zero spread, so no scale can bring them to the target distance.
  EXPECT_FALSE(HomographyEstimator::normalizePoints(coincident, std::sqrt(2.0), t));
}

TEST(HomographyEstimate, RecoversExactHomographiesWithEverySolver) {
  Eigen::Matrix3d translation;
  translation << 1, 0, 1, 0, 1, 2, 0, 0, 1;
  Eigen::Matrix3d perspective;
  perspective << 0.9, -0.2, 3, 0.15, 1.1, -2, 0.001, -0.002, 1;
  const std::vector<Point> four = {{0, 0}, {10, 1}, {11, 9}, {-1, 12}};
  std::vector<Point> many = four;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> c(-20, 20);
  // The four base points plus 26 random ones make 30 pairs, which exercises the over-determined
  // solve.
  for (int i = 0; i < 26; ++i) many.emplace_back(c(rng), c(rng));

  const std::vector<Point>* pointSets[] = {&four, &many};
  for (const Solver& s : kSolvers) {
    for (const Eigen::Matrix3d& truth : {translation, perspective}) {
      for (const std::vector<Point>* points : pointSets) {
        HomographyEstimator estimator = Make(s);
        Eigen::Matrix3d H;
        ASSERT_TRUE(estimator.estimate(H, MapThrough(truth, *points), IndexList())) << s.name;
        // The estimator keeps its last result in its H member as well as writing it to the output
        // argument.
        EXPECT_TRUE(estimator.H.isApprox(H));
        EXPECT_LT((Normalised(H) - truth).cwiseAbs().maxCoeff(), 1e-9) << s.name << " " << points->size();
        // Eight unknowns without normalisation fix h33 to 1 exactly.
        if (s.method == 1 && !s.normalize) {
          EXPECT_EQ(H(2, 2), 1.0);
        }
      }
    }
  }
}

TEST(HomographyEstimate, RefusesTooFewOrMismatchedPairs) {
  const Set three = MapThrough(Eigen::Matrix3d::Identity(), {{0, 0}, {1, 0}, {0, 1}});
  Set mismatched = MapThrough(Eigen::Matrix3d::Identity(), {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 3}});
  // Dropping the last second point leaves five first points against four second points.
  mismatched.second.pop_back();
  const Set four = MapThrough(Eigen::Matrix3d::Identity(), {{0, 0}, {1, 0}, {0, 1}, {1, 1}});
  for (const Solver& s : kSolvers) {
    HomographyEstimator estimator = Make(s);
    Eigen::Matrix3d H;
    EXPECT_FALSE(estimator.estimate(H, three, IndexList())) << s.name;
    EXPECT_FALSE(estimator.estimate(H, mismatched, IndexList())) << s.name;
    EXPECT_FALSE(estimator.estimate(H, four, IndexList{0, 1, 2})) << s.name;
    // Index 9 does not exist among the four pairs.
    EXPECT_FALSE(estimator.estimate(H, four, IndexList{0, 1, 2, 9})) << s.name;  // out of range
  }
}

// Degenerate samples may fail or give a poor model, never a non-finite one
// reported as success.
TEST(HomographyEstimate, DegenerateInputNeverGivesNonFiniteSuccess) {
  struct Case {
    const char* name;
    std::vector<Point> from, to;
  };
  const std::vector<Point> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const Case cases[] = {
      {"all first points coincide", {{2, 2}, {2, 2}, {2, 2}, {2, 2}}, square},
      {"all second points coincide", square, {{5, 5}, {5, 5}, {5, 5}, {5, 5}}},
      {"two coincide", {{0, 0}, {0, 0}, {1, 1}, {0, 1}}, square},
      {"four collinear", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, square},
      {"three collinear", {{0, 0}, {1, 0}, {2, 0}, {0, 1}}, square},
      {"collinear both sides", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {{0, 1}, {0, 2}, {0, 3}, {0, 4}}},
      {"huge coordinates", {{1e300, 0}, {0, 1e300}, {-1e300, 0}, {0, -1e300}}, square},
      {"five coincident", {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 2}}},
  };
  for (const Case& c : cases) {
    Set set;
    for (std::size_t i = 0; i < c.from.size(); ++i) set.add(c.from[i], c.to[i]);
    for (const Solver& s : kSolvers) {
      HomographyEstimator estimator = Make(s);
      // H starts at zero, so a success that never wrote H would still pass the finiteness check;
      // the test only requires that reported successes are finite.
      Eigen::Matrix3d H = Eigen::Matrix3d::Zero();
      if (estimator.estimate(H, set, IndexList())) {
        EXPECT_TRUE(H.allFinite()) << c.name << " / " << s.name;
      }
    }
  }
  // All-coincident points cannot be normalised: refused outright.
  Set coincident;
  // Four distinct targets all come from the single point (2, 2); the default-constructed estimator
  // is expected to refuse this set.
  for (const Point& p : square) coincident.add(Point(2, 2), p);
  HomographyEstimator normalising;
  Eigen::Matrix3d H;
  EXPECT_FALSE(normalising.estimate(H, coincident, IndexList()));
}

TEST(HomographySample, RejectsCollinearAndFoldingSamples) {
  struct Case {
    const char* name;
    std::vector<Point> from, to;
    bool valid;
  };
  const std::vector<Point> square = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  const Case cases[] = {
      {"general position", square, {{1, 1}, {5, 0}, {6, 5}, {0, 6}}, true},
      {"mirrored", square, {{0, 0}, {-4, 0}, {-4, 4}, {0, 4}}, true},
      {"line through the last point", {{0, 0}, {4, 4}, {4, 0}, {2, 2}}, square, false},
      {"line through the last point, second list", square, {{0, 0}, {3, 1}, {1, 3}, {6, 2}}, false},
      {"line missing the last point passes", {{0, 0}, {1, 0}, {2, 0}, {0, 3}}, square, true},
      {"coincident with the last point", {{0, 0}, {4, 0}, {4, 4}, {4, 4}}, square, false},
      {"one triangle folded", square, {{0, 0}, {4, 0}, {4, 4}, {3, 1}}, false},
  };
  for (const Case& c : cases) {
    Set set;
    for (std::size_t i = 0; i < c.from.size(); ++i) set.add(c.from[i], c.to[i]);
    // Only the first four pairs are examined, and each case is described by its name.
    EXPECT_EQ(HomographyEstimator().isValidSample(set, IndexList{0, 1, 2, 3}), c.valid) << c.name;
  }
}

TEST(HomographyResiduals, ThresholdIsStrictAndCostIsInlierRms) {
  HomographyParameters p;
  p.threshold = 0.5;
  const HomographyEstimator estimator(p);
  Set set;
  // The squared residual of 0.25 equals the squared threshold, and the test expects it to be
  // classed as an outlier.
  set.add(Point(0, 0), Point(0.5, 0));  // exactly at the threshold: outlier
  set.add(Point(1, 1), Point(1, 1.3));
  set.add(Point(2, 2), Point(2.4, 2));
  set.add(Point(3, 3), Point(9, 9));
  const auto all = estimator.computeResiduals(Eigen::Matrix3d::Identity(), set);
  EXPECT_EQ(all.inliers, (IndexList{1, 2}));
  EXPECT_FALSE(all.entries[0].inlier);
  EXPECT_DOUBLE_EQ(all.entries[0].squaredError, 0.25);
  EXPECT_TRUE(all.entries[1].residual.isApprox(Point(0, 0.3)));
  // The cost uses inliers only: squared errors 0.09 and 0.16 give sqrt(0.125), about 0.354.
  EXPECT_NEAR(all.cost, std::sqrt((0.09 + 0.16) / 2), 1e-15);

  // Listed indices only, in list order; the rest stay zero.
  const auto listed = estimator.computeResiduals(Eigen::Matrix3d::Identity(), set, IndexList{2, 0, 1});
  // Listed in the order 2, 0, 1, the inliers come back as 2 then 1; index 3 was not listed and
  // stays zero in the four entries.
  EXPECT_EQ(listed.inliers, (IndexList{2, 1}));
  EXPECT_EQ(listed.entries.size(), 4u);
  EXPECT_EQ(listed.entries[3].squaredError, 0.0);

  const auto none = estimator.computeResiduals(Eigen::Matrix3d::Identity(), set, IndexList{0, 3});
  EXPECT_TRUE(none.inliers.empty());
  // When no listed pair is an inlier, the cost is 0 rather than a division by zero.
  EXPECT_EQ(none.cost, 0.0);
}

TEST(HomographyRefine, FitsAllInliersAndLeavesFailuresUntouched) {
  std::mt19937 rng(21);
  // 200 pairs, 30 percent of them outliers, with noise of 0.001 on the inliers; the threshold of
  // 0.006 is six times that noise.
  const auto problem = KYRTest::MakePlaneProblem<Set>(KYRTest::RandomPlaneView(rng), 200, 0.3, 0.001, rng);
  HomographyParameters p;
  p.threshold = 0.006;
  HomographyEstimator estimator(p);
  // Start from a model fitted on four inliers only; refining on all inliers must not be worse.
  IndexList four;
  for (std::size_t i = 0; i < problem.data.size() && four.size() < 4; ++i)
    if (problem.isInlier[i]) four.push_back(i);
  Eigen::Matrix3d rough;
  ASSERT_TRUE(estimator.estimate(rough, problem.data, four));
  auto residuals = estimator.computeResiduals(rough, problem.data);
  const std::size_t before = residuals.inlierCount();
  // refine also updates residuals in place, which is why its inlier count and cost are checked
  // against the refined model afterwards.
  const Eigen::Matrix3d refined = estimator.refine(residuals, problem.data, rough);
  EXPECT_GE(residuals.inlierCount(), before);
  EXPECT_GT(KYRTest::InlierRecall(problem, residuals.inliers), 0.95);
  EXPECT_DOUBLE_EQ(residuals.cost, estimator.computeResiduals(refined, problem.data).cost);

  // Fewer than four inliers cannot be refined: the model and residuals stay.
  auto few = estimator.computeResiduals(rough, problem.data, IndexList{four[0], four[1], four[2]});
  const auto copy = few;
  EXPECT_TRUE(estimator.refine(few, problem.data, rough).isApprox(rough));
  EXPECT_EQ(few.inliers, copy.inliers);
  EXPECT_EQ(few.cost, copy.cost);
}

// Corner error in pixels (focal length 500) of the unit target square.
double CornerErrorPixels(const Eigen::Matrix3d& estimate, const Eigen::Matrix3d& truth) {
  // The target square spans -0.5 to 0.5 around the origin; the largest corner displacement is
  // scaled by the focal length 500.
  double worst = 0;
  for (const Point& c : {Point(-0.5, -0.5), Point(0.5, -0.5), Point(0.5, 0.5), Point(-0.5, 0.5)})
    worst = std::max(worst, (HomographyEstimator::apply(estimate, c) - HomographyEstimator::apply(truth, c)).norm());
  return 500 * worst;
}

TEST(HomographyRansac, RecoversPlanesAmongOutliers) {
  struct Case {
    double outlierRatio;
    bool progressive, sorted;
    int minSuccesses;  // out of 10: recall above 95% and corners within the 3 px threshold
  };
  // The detector's settings for progressive runs (300 iterations at most);
  // plain runs keep the defaults (5000).
  const Case cases[] = {
      {0.3, false, false, 10}, {0.6, false, false, 10}, {0.8, false, false, 10},
      {0.3, true, false, 10},  {0.6, true, false, 9},   {0.3, true, true, 10},
      {0.6, true, true, 10},   {0.8, true, true, 9},
  };
  for (const Case& c : cases) {
    // The seed depends on the outlier ratio and on sorting, so each case sees its own repeatable
    // set of ten views.
    std::mt19937 rng(1000 + int(c.outlierRatio * 10) + (c.sorted ? 1 : 0));
    int successes = 0;
    std::vector<double> errors;
    for (int trial = 0; trial < 10; ++trial) {
      const KYRTest::PlaneView view = KYRTest::RandomPlaneView(rng);
      // Noise of 0.5 / 500 is half a pixel at focal length 500, and the threshold of 3 / 500 below
      // is 3 pixels.
      auto problem = KYRTest::MakePlaneProblem<Set>(view, 300, c.outlierRatio, 0.5 / 500, rng);
      if (c.sorted) KYRTest::SortLikeMatcher(problem, rng);
      Ransac<HomographyEstimator> ransac;
      ransac.seed(std::uint32_t(trial));
      ransac.parameters.threshold = 3.0 / 500;
      ransac.parameters.normalize = false;
      bool ok;
      if (c.progressive) {
        ransac.parameters.minIterations = 100;
        ransac.parameters.maxIterations = 300;
        // With 300 pairs this gives 300 / 30 + 1 = 11 pools.
        ransac.parameters.poolCount = problem.data.size() / 30 + 1;
        ok = ransac.runProgressive(problem.data);
      } else {
        ok = ransac.run(problem.data);
      }
      // A failed run counts as a miss rather than ending the test.
      if (!ok) continue;
      const double recall = KYRTest::InlierRecall(problem, ransac.bestResiduals.inliers);
      const double error = CornerErrorPixels(ransac.bestModel, view.homography());
      if (recall > 0.95 && error < 3.0) {
        ++successes;
        errors.push_back(error);
      }
    }
    const std::string name = std::to_string(c.outlierRatio) + (c.progressive ? " progressive" : " plain") +
                             (c.sorted ? " sorted" : "");
    EXPECT_GE(successes, c.minSuccesses) << name;
    // Successes may keep a chance outlier in the final fit, but typically sit well under a pixel.
    ASSERT_FALSE(errors.empty());
    std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
    EXPECT_LT(errors[errors.size() / 2], 1.0) << name;
  }
}

}  // namespace
}  // namespace KYRVision
