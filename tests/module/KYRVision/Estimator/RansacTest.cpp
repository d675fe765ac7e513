#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "KYRVision/Estimator/Ransac.h"

namespace KYRVision {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Translation model: second = first + t. Simple enough that every outcome of
// the driver can be arranged; switches in its parameters (which the driver
// copies into the model it builds) make samples rejected, estimates fail or
// refinement lose inliers.
struct ShiftParameters {
  double threshold = 0.1;
  bool rejectSamples = false;
  bool failEstimates = false;
  bool failRefinement = false;          // leave residuals and model untouched
  std::size_t keepAfterRefine = kMax;   // inliers left by refinement
};

class ShiftModel final : public Model<double, double, 4, 2, 2, 2, Eigen::Vector2d>, public ShiftParameters {
 public:
  using Parameters = ShiftParameters;
  using Model::computeResiduals;

  explicit ShiftModel(const ShiftParameters& p = ShiftParameters()) : ShiftParameters(p) {}
  static Eigen::Vector2d initialModel() { return Eigen::Vector2d::Zero(); }

  bool estimate(Eigen::Vector2d& model, const Correspondences& data, const IndexList& indices) override {
    if (failEstimates) return false;
    Eigen::Vector2d sum = Eigen::Vector2d::Zero();
    for (auto i : indices) sum += data.second[i] - data.first[i];
    model = sum / double(indices.size());
    return true;
  }
  void computeResiduals(const Eigen::Vector2d& model, const Correspondences& data, const IndexList& indices,
                        Residuals& out) const override {
    ScoreResiduals(data, indices, threshold, out, [&](CorrespondenceIndex i) { return data.first[i] + model; });
  }
  Eigen::Vector2d refine(Residuals& residuals, const Correspondences& data, const Eigen::Vector2d& model) override {
    if (failRefinement) return model;
    computeResiduals(model, data, IndexList(), residuals);
    if (residuals.inliers.size() > keepAfterRefine) residuals.inliers.resize(keepAfterRefine);
    return model;
  }
  bool isValidSample(const Correspondences&, const IndexList&) const override { return !rejectSamples; }
};

using ShiftRansac = Ransac<ShiftModel>;
using ShiftSet = ShiftModel::Correspondences;

// `inliers` correspondences shifted by (1, 2) followed by `outliers` random ones.
ShiftSet MakeShiftSet(int inliers, int outliers, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> coordinate(-50, 50);
  ShiftSet set;
  for (int i = 0; i < inliers + outliers; ++i) {
    const Eigen::Vector2d p(coordinate(rng), coordinate(rng));
    set.add(p, i < inliers ? Eigen::Vector2d(p + Eigen::Vector2d(1, 2))
                           : Eigen::Vector2d(coordinate(rng), coordinate(rng)));
  }
  return set;
}

TEST(RansacIterationBound, FollowsConfidenceAndSaturates) {
  struct Case {
    double confidence, inlierRatio;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {0.99, 0.5, 71},                                   // the default round bound
      {0.99, 1.0, 0},                                    // every sample is clean
      {0.99, 0.0, kMax},                                 // log(1-p)/0 = -inf
      {1.0, 0.5, kMax},                                  // certainty needs forever
      {0.99, std::nan(""), kMax},                        // undefined
      {0.99, 1e-6, kMax},                                // w^4 vanishes next to 1
      {0.99, 0.2, 2875},                                 // 80% outliers
  };
  for (const Case& c : cases)
    EXPECT_EQ(RansacIterationBound(c.confidence, c.inlierRatio, 4), c.expected)
        << c.confidence << " " << c.inlierRatio;
}

TEST(RansacSamplingPools, SizesFollowGrowthMode) {
  struct Case {
    std::int32_t growth;
    std::uint64_t n, count, minSize;
    std::vector<std::size_t> sizes;
  };
  const Case cases[] = {
      {0, 100, 4, 15, {25, 50, 75, 100}},  // the detector's 100 / 30 + 1 pools
      {0, 10, 1, 15, {10}},
      {0, 10, 5, 15, {10}},                // the first step already holds all
      {1, 100, 3, 15, {15, 30, 100}},      // the last pool takes all
      {1, 100, 10, 15, {15, 30, 60, 100}},
      {2, 100, 4, 15, {}},
      {0, 100, 0, 15, {}},
      // Degenerate settings stay bounded: no empty pools, no shift past 63 bits.
      {0, 5, kMax, 0, {1, 2, 3, 4, 5}},
      {1, 5, 200, 0, {1, 2, 4, 5}},
  };
  for (const Case& c : cases) {
    const auto pools = BuildSamplingPools(c.growth, c.n, c.count, c.minSize);
    std::vector<std::size_t> sizes;
    for (const auto& pool : pools) {
      sizes.push_back(pool.size());
      EXPECT_EQ(pool.cursor, pool.size());  // the first draw shuffles
      for (std::size_t i = 0; i < pool.size(); ++i) ASSERT_EQ(pool.indices[i], i);
    }
    EXPECT_EQ(sizes, c.sizes) << "growth " << c.growth << " n " << c.n << " count " << c.count;
  }
}

TEST(RansacDrawSample, DrawsWithoutRepeatsUntilPoolIsUsedUp) {
  std::mt19937 rng(3);
  SamplingPool pool = SamplingPool::prefix(12);
  IndexList sample;
  std::set<CorrespondenceIndex> seen;
  for (int draw = 0; draw < 3; ++draw) {
    ASSERT_TRUE(DrawSample(pool, 4, rng, sample));
    seen.insert(sample.begin(), sample.end());
  }
  EXPECT_EQ(seen.size(), 12u);
  EXPECT_EQ(pool.cursor, 12u);
  // The next draw reshuffles the whole pool: still a permutation of 0..11.
  ASSERT_TRUE(DrawSample(pool, 4, rng, sample));
  EXPECT_EQ(pool.cursor, 4u);
  EXPECT_EQ(std::set<CorrespondenceIndex>(pool.indices.begin(), pool.indices.end()).size(), 12u);

  for (std::size_t small : {0, 1, 2, 3}) {
    SamplingPool tiny = SamplingPool::prefix(small);
    EXPECT_FALSE(DrawSample(tiny, 4, rng, sample)) << small;
  }
}

// Every reshuffle must be able to put any index anywhere: a shuffle bound one
// short pins an index in place or, for two indices, never swaps them.
TEST(RansacDrawSample, ReshufflesPlaceEveryIndexEverywhereEvenly) {
  constexpr int kDrawsPerCell = 600;
  constexpr double kTolerance = 0.2;  // of the expected count, about five standard deviations
  std::mt19937 rng(7);
  for (const std::size_t m : {2, 3, 12}) {
    SamplingPool pool = SamplingPool::prefix(m);
    std::vector<std::vector<int>> counts(m, std::vector<int>(m, 0));  // [index][position]
    IndexList sample;
    for (std::size_t draw = 0; draw < kDrawsPerCell * m; ++draw) {
      ASSERT_TRUE(DrawSample(pool, m, rng, sample));  // the whole pool: every draw reshuffles
      for (std::size_t position = 0; position < m; ++position) ++counts[sample[position]][position];
    }
    for (std::size_t index = 0; index < m; ++index)
      for (std::size_t position = 0; position < m; ++position)
        EXPECT_NEAR(counts[index][position], kDrawsPerCell, kTolerance * kDrawsPerCell)
            << "pool " << m << " index " << index << " position " << position;
  }
}

TEST(RansacDrawSample, SameSeedSameSamples) {
  auto draws = [](std::uint32_t seed) {
    std::mt19937 rng(seed);
    SamplingPool pool = SamplingPool::prefix(50);
    IndexList sample, all;
    for (int i = 0; i < 40; ++i) {
      DrawSample(pool, 4, rng, sample);
      all.insert(all.end(), sample.begin(), sample.end());
    }
    return all;
  };
  EXPECT_EQ(draws(11), draws(11));
  EXPECT_NE(draws(11), draws(12));
}

TEST(RansacRound, IterationCountsFollowBoundMinimumAndStopRatio) {
  const ShiftSet data = MakeShiftSet(20, 20, 1);
  ShiftRansac ransac;
  ransac.seed(5);

  {  // No model ever found: the default bound of 71, above the round minimum.
    ShiftModel model;
    model.rejectSamples = true;
    SamplingPool pool = SamplingPool::prefix(data.size());
    auto round = ransac.runRound(model, data, pool, 10, 0.5, 5000);
    EXPECT_EQ(round.iterations, 71u);
    EXPECT_EQ(round.rejectedSamples, 71u);
    EXPECT_EQ(round.residuals.inlierCount(), 0u);
  }
  {  // The round minimum wins over a smaller bound; failed estimates are counted.
    ShiftModel model;
    model.failEstimates = true;
    SamplingPool pool = SamplingPool::prefix(data.size());
    auto round = ransac.runRound(model, data, pool, 100, 0.5, 5000);
    EXPECT_EQ(round.iterations, 100u);
    EXPECT_EQ(round.failedEstimates, 100u);
  }
  {  // Pools too small for a sample end at once (a pool of one also has stop count 0).
    for (std::size_t size : {1, 2, 3}) {
      ShiftModel model;
      SamplingPool pool = SamplingPool::prefix(size);
      EXPECT_EQ(ransac.runRound(model, data, pool, 50, 0.5, 200).iterations, 0u) << size;
    }
  }
  {  // Every correspondence an inlier: the first model meets the stop ratio.
    const ShiftSet clean = MakeShiftSet(30, 0, 2);
    ShiftModel model;
    SamplingPool pool = SamplingPool::prefix(clean.size());
    auto round = ransac.runRound(model, clean, pool, 50, 0.5, 200);
    EXPECT_EQ(round.iterations, 1u);
    EXPECT_EQ(round.residuals.inlierCount(), 30u);
    EXPECT_TRUE(round.model.isApprox(Eigen::Vector2d(1, 2)));
  }
}

TEST(RansacRound, TiesKeepTheEarlierModel) {
  // Two translations with four supporters each; a pool of eight splits into
  // two clean samples now and then, so both models reach four inliers.
  ShiftSet data;
  for (int i = 0; i < 4; ++i) data.add(Eigen::Vector2d(i, 0), Eigen::Vector2d(i + 1, 0));
  for (int i = 0; i < 4; ++i) data.add(Eigen::Vector2d(0, 10 * i), Eigen::Vector2d(0, 10 * i + 5));
  ShiftModel model;
  ShiftRansac ransac;
  ransac.seed(9);
  SamplingPool pool = SamplingPool::prefix(data.size());
  const auto round = ransac.runRound(model, data, pool, 300, 0.5, 300);
  ASSERT_EQ(round.residuals.inlierCount(), 4u);

  // Replay the same samples one iteration at a time and list the models with four inliers.
  ShiftRansac replay;
  replay.seed(9);
  SamplingPool replayPool = SamplingPool::prefix(data.size());
  std::vector<Eigen::Vector2d> fourInlierModels;
  for (int i = 0; i < 300; ++i) {
    const auto single = replay.runRound(model, data, replayPool, 1, 0.5, 1);
    if (single.residuals.inlierCount() == 4) fourInlierModels.push_back(single.model);
  }
  ASSERT_GE(fourInlierModels.size(), 2u);
  ASSERT_FALSE(fourInlierModels.front().isApprox(fourInlierModels.back()));
  EXPECT_TRUE(round.model.isApprox(fourInlierModels.front()));
}

TEST(RansacRun, RefusesInputAndSettingsThatCannotWork) {
  struct Case {
    const char* name;
    int correspondences;
    std::uint64_t minIterations, maxIterations, roundMin, roundMax;
    std::int32_t growth;
  };
  const Case cases[] = {
      {"three correspondences", 3, 10, 5000, 50, 200, 0},
      {"zero maximum", 40, 0, 0, 50, 200, 0},
      {"minimum above maximum", 40, 400, 300, 50, 200, 0},
      {"round minimum above round maximum", 40, 10, 300, 250, 200, 0},
      {"no pool growth mode", 40, 10, 300, 50, 200, 2},
  };
  for (const Case& c : cases) {
    const ShiftSet data = MakeShiftSet(c.correspondences, 0, 4);
    ShiftRansac ransac;
    ransac.seed(1);
    ransac.parameters.minIterations = c.minIterations;
    ransac.parameters.maxIterations = c.maxIterations;
    ransac.parameters.roundMinIterations = c.roundMin;
    ransac.parameters.roundMaxIterations = c.roundMax;
    ransac.parameters.poolGrowth = c.growth;
    const bool runsPlain = c.correspondences >= 4 && c.maxIterations > 0 && c.minIterations <= c.maxIterations;
    EXPECT_EQ(ransac.run(data), runsPlain) << c.name;
    EXPECT_FALSE(ransac.runProgressive(data)) << c.name;
    EXPECT_EQ(ransac.iterations, 0u) << c.name;
  }
  ShiftSet mismatched = MakeShiftSet(10, 0, 4);
  mismatched.second.pop_back();
  ShiftRansac ransac;
  EXPECT_FALSE(ransac.run(mismatched));
  EXPECT_FALSE(ransac.runProgressive(mismatched));
}

TEST(RansacRun, NeedsFiveInliersAndKeepsTheModelReadable) {
  ShiftRansac ransac;
  ransac.seed(2);
  ransac.parameters.refine = false;
  ransac.parameters.minIterations = 2000;  // surely draws the four supporters together
  ShiftSet data = MakeShiftSet(4, 0, 3);
  for (int i = 0; i < 4; ++i) data.add(Eigen::Vector2d(i, i), Eigen::Vector2d(100 + 7 * i, -3 * i * i));
  EXPECT_FALSE(ransac.run(data));
  EXPECT_EQ(ransac.bestResiduals.inlierCount(), 4u);
  EXPECT_TRUE(ransac.bestModel.isApprox(Eigen::Vector2d(1, 2)));

  data.add(Eigen::Vector2d(3, 3), Eigen::Vector2d(4, 5));  // a fifth supporter
  EXPECT_TRUE(ransac.run(data));
  EXPECT_EQ(ransac.bestResiduals.inlierCount(), 5u);
}

TEST(RansacRun, RefinementMustKeepHalfTheInliers) {
  struct Case {
    int inliers;
    std::size_t keep;
    bool expected;
  };
  const Case cases[] = {{20, 9, false}, {20, 10, true}, {8, 4, true}, {8, 3, false}, {5, 4, true}};
  for (const Case& c : cases) {
    ShiftRansac ransac;
    ransac.seed(7);
    ransac.parameters.keepAfterRefine = c.keep;
    const ShiftSet data = MakeShiftSet(c.inliers, 0, 6);
    EXPECT_EQ(ransac.run(data), c.expected) << c.inliers << " -> " << c.keep;
    EXPECT_EQ(ransac.bestResiduals.inlierCount(), c.keep);
  }
}

// Whatever the driver reports with a true result describes the model it returns.
TEST(RansacRun, ReportedResidualsBelongToTheReturnedModel) {
  const ShiftSet data = MakeShiftSet(60, 40, 8);
  for (bool progressive : {false, true}) {
    for (bool refine : {false, true}) {
      ShiftRansac ransac;
      ransac.seed(4);
      ransac.parameters.refine = refine;
      ASSERT_TRUE(progressive ? ransac.runProgressive(data) : ransac.run(data));
      const auto expected = ShiftModel().computeResiduals(ransac.bestModel, data);
      EXPECT_EQ(ransac.bestResiduals.inliers.size(), expected.inliers.size());
      EXPECT_DOUBLE_EQ(ransac.bestResiduals.cost, expected.cost);
      EXPECT_LT(ransac.bestResiduals.cost, 0.1);
      EXPECT_EQ(ransac.bestResiduals.entries.size(), data.size());
    }
  }
  // A refinement that fails leaves the residuals found with the model, which still fit it.
  for (bool progressive : {false, true}) {
    ShiftRansac ransac;
    ransac.seed(7);
    ransac.parameters.failRefinement = true;
    ASSERT_TRUE(progressive ? ransac.runProgressive(data) : ransac.run(data));
    EXPECT_DOUBLE_EQ(ransac.bestResiduals.cost, ShiftModel().computeResiduals(ransac.bestModel, data).cost);
  }
}

TEST(RansacProgressive, StopsAfterRoundsWithoutGain) {
  // Only the first ten correspondences agree; later pools never beat the first round.
  const ShiftSet data = MakeShiftSet(10, 90, 12);
  for (std::uint64_t limit : {3, 0}) {
    ShiftRansac ransac;
    ransac.seed(3);
    auto& p = ransac.parameters;
    p.poolCount = 10;
    p.minPoolSize = 10;
    p.roundMinIterations = p.roundMaxIterations = 10;
    p.minIterations = p.maxIterations = 1000;  // the bound never ends the run
    p.stopInlierRatio = 2.0;                    // nor does the inlier ratio
    p.maxRoundsWithoutGain = limit;
    p.refine = false;
    EXPECT_TRUE(ransac.runProgressive(data));
    // One gaining round, then four without gain; without a limit all ten pools run.
    EXPECT_EQ(ransac.iterations, limit == 3 ? 50u : 100u);
    EXPECT_EQ(ransac.bestResiduals.inlierCount(), 10u);
  }
}

TEST(RansacProgressive, CleanDataEndsAfterTheFirstRound) {
  const ShiftSet data = MakeShiftSet(100, 0, 13);
  ShiftRansac ransac;
  ransac.seed(1);
  ransac.parameters.poolCount = 4;
  EXPECT_TRUE(ransac.runProgressive(data));
  EXPECT_EQ(ransac.iterations, 1u);
  EXPECT_EQ(ransac.bestResiduals.inlierCount(), 100u);
}

TEST(RansacProgressive, NeverExceedsTheIterationLimit) {
  // Nothing ever fits, so every round runs to its limits.
  for (std::uint64_t maxIterations : {1, 7, 300, 1234}) {
    const ShiftSet data = MakeShiftSet(0, 200, 14);
    ShiftRansac ransac;
    ransac.seed(1);
    ransac.parameters.minIterations = 1;
    ransac.parameters.maxIterations = maxIterations;
    ransac.parameters.poolCount = 20;
    ransac.parameters.maxRoundsWithoutGain = 0;
    EXPECT_FALSE(ransac.runProgressive(data));
    EXPECT_LE(ransac.iterations, maxIterations);
  }
}

}  // namespace
}  // namespace KYRVision
