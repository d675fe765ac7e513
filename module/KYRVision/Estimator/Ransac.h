#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "KYRVision/Estimator/Model.h"

namespace KYRVision {

// The driver's settings; the model's own parameters come first (the base).
template <typename ModelParameters>
struct RansacParameters : ModelParameters {
  double confidence = 0.99;
  double initialOutlierRatio = 0.5;  // assumed before any model was found, in [0, 1)
  std::uint64_t minIterations = 10;
  std::uint64_t maxIterations = 5000;
  double stopInlierRatio = 0.9;
  bool refine = true;
  std::uint64_t poolCount = 5;
  std::uint64_t minPoolSize = 15;
  std::int32_t poolGrowth = 0;  // 0 linear, 1 doubling, anything else builds no pool
  std::uint64_t roundMinIterations = 50;
  std::uint64_t roundMaxIterations = 200;
  std::uint64_t maxRoundsWithoutGain = 3;  // 0: no limit
};

// A prefix 0 .. s-1 of the correspondences, drawn from in shuffled order.
// A fresh pool has its cursor at the end, so the first draw shuffles it.
struct SamplingPool {
  IndexList indices;
  std::size_t cursor = 0;

  static SamplingPool prefix(std::size_t size);
  std::size_t size() const { return indices.size(); }
};

// Iterations needed to draw an all-inlier sample of `sampleSize` with
// probability `confidence` at inlier ratio `inlierRatio`. Values that do not
// fit (infinite, undefined) saturate at the largest count.
std::uint64_t RansacIterationBound(double confidence, double inlierRatio, int sampleSize);

// Sampling pools of the progressive mode: growth 0 linear, 1 doubling.
std::vector<SamplingPool> BuildSamplingPools(std::int32_t growth, std::uint64_t n, std::uint64_t count,
                                             std::uint64_t minSize);

// `count` indices from the pool without repetition until it is used up;
// false when the pool is smaller than the sample.
bool DrawSample(SamplingPool& pool, std::size_t count, std::mt19937& generator, IndexList& sample);

// `m × ratio` truncated, for the stop-on-inlier-ratio test; 0 for NaN or negatives.
std::uint64_t InlierCountForRatio(std::uint64_t m, double ratio);

// Robust estimation of a model from correspondences with outliers. ModelT
// implements KYRVision::Model, has `Parameters`, a constructor from them and
// `initialModel()`. One thread uses an instance at a time.
template <typename ModelT>
class Ransac {
 public:
  using Parameters = RansacParameters<typename ModelT::Parameters>;
  using ModelType = typename ModelT::ModelType;
  using Correspondences = typename ModelT::Correspondences;
  using Residuals = typename ModelT::Residuals;
  static constexpr int kSampleSize = ModelT::kSampleSize;
  static constexpr std::size_t kMinInliers = 5;

  struct RoundResult {
    std::uint64_t iterations = 0;
    std::uint64_t rejectedSamples = 0;
    std::uint64_t failedEstimates = 0;
    ModelType model = ModelT::initialModel();
    Residuals residuals;
    RoundResult() { residuals.cost = std::numeric_limits<double>::max(); }
  };

  Parameters parameters;
  // State of the last run, readable afterwards (relocalisation drives rounds itself).
  SamplingPool pool;
  std::uint64_t iterations = 0;
  std::uint64_t rejectedSamples = 0;
  std::uint64_t failedEstimates = 0;
  ModelType bestModel = ModelT::initialModel();
  Residuals bestResiduals;

  explicit Ransac(const Parameters& p = Parameters()) : parameters(p), mGenerator(std::random_device()()) {
    bestResiduals.cost = std::numeric_limits<double>::max();
  }

  // Makes the sampling reproducible.
  void seed(std::uint32_t value) { mGenerator.seed(value); }

  ModelT makeModel() const { return ModelT(static_cast<const typename ModelT::Parameters&>(parameters)); }

  // Pool 0 .. n-1 (cursor at its end), counters zero, no best residuals.
  void reset(std::size_t n) {
    pool = SamplingPool::prefix(n);
    iterations = rejectedSamples = failedEstimates = 0;
    bestResiduals.reset(0);
    bestResiduals.cost = std::numeric_limits<double>::max();
  }

  // Takes a round's counters, model and residuals as the object's best.
  void adopt(RoundResult&& round) {
    iterations = round.iterations;
    rejectedSamples = round.rejectedSamples;
    failedEstimates = round.failedEstimates;
    bestModel = round.model;
    bestResiduals = std::move(round.residuals);
  }

  // One round over all correspondences.
  bool run(const Correspondences& data) {
    reset(data.size());
    if (!acceptable(data) || parameters.maxIterations == 0 || parameters.minIterations > parameters.maxIterations)
      return false;
    ModelT model = makeModel();
    adopt(runRound(model, data, pool, parameters.minIterations, parameters.initialOutlierRatio,
                   parameters.maxIterations));
    if (bestResiduals.inlierCount() < kMinInliers) return false;
    return refineModel(model, data);
  }

  // Rounds over growing prefixes of the correspondences, which the caller
  // orders best first.
  bool runProgressive(const Correspondences& data) {
    const std::uint64_t n = data.size();
    reset(0);
    const Parameters& p = parameters;
    if (!acceptable(data) || p.maxIterations == 0 || p.minIterations > p.maxIterations ||
        p.roundMinIterations > p.roundMaxIterations)
      return false;
    std::vector<SamplingPool> pools = BuildSamplingPools(p.poolGrowth, n, p.poolCount, p.minPoolSize);
    if (pools.empty()) return false;

    ModelT model = makeModel();
    std::uint64_t bound = p.maxIterations - 1;
    double outlierRatio = p.initialOutlierRatio;
    std::uint64_t roundsWithoutGain = 0;
    std::size_t bestRoundInliers = 0;
    const std::uint64_t stopCount = InlierCountForRatio(n, p.stopInlierRatio);
    Residuals full;
    for (std::size_t k = 0; k < pools.size(); ++k) {
      const std::uint64_t remaining = p.maxIterations - iterations;  // iterations <= maxIterations here
      std::uint64_t roundMin = p.roundMinIterations, roundMax = p.roundMaxIterations;
      if (remaining < p.roundMaxIterations) {
        roundMax = remaining;
        roundMin = remaining == 0 ? 0 : remaining - 1;
      }
      RoundResult round = runRound(model, data, pools[k], roundMin, outlierRatio, roundMax);
      iterations += round.iterations;
      rejectedSamples += round.rejectedSamples;
      failedEstimates += round.failedEstimates;

      if (round.residuals.inlierCount() > bestRoundInliers) {
        bestRoundInliers = round.residuals.inlierCount();
        model.computeResiduals(round.model, data, IndexList(), full);
        // The whole residual set goes with the model, so a caller never
        // reads the residuals or cost of another model.
        if (full.inlierCount() > bestResiduals.inlierCount()) {
          bestModel = round.model;
          std::swap(bestResiduals, full);
        }
        const double inlierRatio = double(bestResiduals.inlierCount()) / double(n);
        outlierRatio = 1.0 - inlierRatio;
        bound = RansacIterationBound(p.confidence, inlierRatio, kSampleSize);
        roundsWithoutGain = 0;
      } else {
        ++roundsWithoutGain;
      }

      if (bestResiduals.inlierCount() >= stopCount) break;
      if (iterations >= p.minIterations && iterations >= std::min(p.maxIterations, bound)) break;
      if (p.maxRoundsWithoutGain != 0 && roundsWithoutGain > p.maxRoundsWithoutGain) break;
    }
    if (bestResiduals.inlierCount() < kMinInliers) return false;
    return refineModel(model, data);
  }

  // One round of sampling in `roundPool` (a prefix of the correspondences),
  // scoring each model on the pool's members only.
  RoundResult runRound(ModelT& model, const Correspondences& data, SamplingPool& roundPool, std::uint64_t roundMin,
                       double outlierRatio, std::uint64_t roundMax) {
    RoundResult result;
    const std::uint64_t m = roundPool.size();
    const std::uint64_t stopCount = InlierCountForRatio(m, parameters.stopInlierRatio);
    // Fewer members than a sample can never give a sample without repeats.
    if (stopCount == 0 || m < std::uint64_t(kSampleSize) || m > data.size()) return result;

    IndexList members;
    if (m < data.size()) {
      members.resize(m);
      for (std::uint64_t i = 0; i < m; ++i) members[i] = i;
    }
    std::uint64_t bound = RansacIterationBound(parameters.confidence, 1.0 - outlierRatio, kSampleSize);
    ModelType candidate = ModelT::initialModel();
    std::uint64_t& i = result.iterations;
    while (i < roundMin || i < std::min(roundMax, bound)) {
      DrawSample(roundPool, kSampleSize, mGenerator, mSample);
      ++i;
      if (!model.isValidSample(data, mSample)) {
        ++result.rejectedSamples;
      } else if (!model.estimate(candidate, data, mSample)) {
        ++result.failedEstimates;
      } else {
        model.computeResiduals(candidate, data, members, mScratch);
        if (mScratch.inlierCount() > result.residuals.inlierCount()) {
          result.model = candidate;
          std::swap(result.residuals, mScratch);
          bound = RansacIterationBound(parameters.confidence, double(result.residuals.inlierCount()) / double(m),
                                       kSampleSize);
        }
      }
      if (result.residuals.inlierCount() >= stopCount) break;
    }
    return result;
  }

  // Refines the best model on its inliers. True when refinement is off or
  // kept at least half the inliers (at least 4).
  bool refineModel(ModelT& model, const Correspondences& data) {
    if (!parameters.refine) return true;
    const std::size_t before = bestResiduals.inlierCount();
    bestModel = model.refine(bestResiduals, data, bestModel);
    const std::size_t half = before / 2;
    return bestResiduals.inlierCount() >= std::max<std::size_t>(half, 4);
  }
  bool refineModel(const Correspondences& data) {
    ModelT model = makeModel();
    return refineModel(model, data);
  }

 private:
  static bool acceptable(const Correspondences& data) {
    return data.consistent() && data.size() >= std::size_t(kSampleSize);
  }

  std::mt19937 mGenerator;
  IndexList mSample;
  Residuals mScratch;
};

}  // namespace KYRVision
