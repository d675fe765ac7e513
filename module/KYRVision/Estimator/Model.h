#pragma once

#include <Eigen/Core>

#include <cassert>
#include <cmath>
#include <cstdint>
#include <vector>

namespace KYRVision {

using CorrespondenceIndex = std::uint64_t;
// An empty index list always means "every correspondence".
using IndexList = std::vector<CorrespondenceIndex>;

// Two parallel point lists; correspondence i pairs first[i] with second[i].
template <typename Scalar, int FirstDim, int SecondDim>
struct CorrespondenceSet {
  using FirstPoint = Eigen::Matrix<Scalar, FirstDim, 1>;
  using SecondPoint = Eigen::Matrix<Scalar, SecondDim, 1>;

  std::vector<FirstPoint> first;
  std::vector<SecondPoint> second;

  std::size_t size() const { return first.size(); }
  bool consistent() const { return first.size() == second.size(); }
  void add(const FirstPoint& a, const SecondPoint& b) {
    first.push_back(a);
    second.push_back(b);
  }
  void reserve(std::size_t n) {
    first.reserve(n);
    second.reserve(n);
  }
  void clear() {
    first.clear();
    second.clear();
  }
};

template <typename Scalar, int Dim>
struct ResidualEntry {
  Eigen::Matrix<Scalar, Dim, 1> residual = Eigen::Matrix<Scalar, Dim, 1>::Zero();
  Scalar squaredError = 0;
  bool inlier = false;
};

// Residuals of one model: one entry per correspondence of the set (entries
// that were not scored stay zero), the inliers in scoring order and their RMS.
template <typename Scalar, int Dim>
struct ResidualSet {
  std::vector<ResidualEntry<Scalar, Dim>> entries;
  Scalar cost = 0;
  IndexList inliers;

  std::size_t inlierCount() const { return inliers.size(); }
  // Keeps the buffers, so scoring in a loop does not allocate.
  void reset(std::size_t count) {
    entries.assign(count, ResidualEntry<Scalar, Dim>());
    cost = 0;
    inliers.clear();
  }
};

// The interface a robust estimator drives. The driver calls, per iteration,
// isValidSample, estimate and computeResiduals, and refine once at the end.
template <typename DataScalar, typename ModelScalar, int SampleSize, int FirstDim, int SecondDim,
          int ResidualDim, typename ModelT>
class Model {
 public:
  static constexpr int kSampleSize = SampleSize;
  using ModelType = ModelT;
  using Scalar = ModelScalar;
  using Correspondences = CorrespondenceSet<DataScalar, FirstDim, SecondDim>;
  using Residuals = ResidualSet<DataScalar, ResidualDim>;

  virtual ~Model() = default;

  // A model from the listed correspondences; false when none can be computed.
  virtual bool estimate(ModelType& model, const Correspondences& data, const IndexList& indices) = 0;
  // Residuals of the listed correspondences into a reused set.
  virtual void computeResiduals(const ModelType& model, const Correspondences& data, const IndexList& indices,
                                Residuals& out) const = 0;
  // A better model from the inliers of `residuals`, which then describe it.
  virtual ModelType refine(Residuals& residuals, const Correspondences& data, const ModelType& model) = 0;
  virtual bool isValidSample(const Correspondences& data, const IndexList& sample) const = 0;

  Residuals computeResiduals(const ModelType& model, const Correspondences& data,
                             const IndexList& indices = IndexList()) const {
    Residuals out;
    computeResiduals(model, data, indices, out);
    return out;
  }
};

// Scores correspondences with `predict(i)` giving the model's prediction of
// second point i. An error is an inlier when strictly below threshold².
template <typename Correspondences, typename Residuals, typename Predict>
void ScoreResiduals(const Correspondences& data, const IndexList& indices, double threshold, Residuals& out,
                    Predict predict) {
  const std::size_t n = data.size();
  out.reset(n);
  const double limit = threshold * threshold;
  double sum = 0;
  auto score = [&](CorrespondenceIndex i) {
    assert(i < n);
    auto& entry = out.entries[i];
    entry.residual = data.second[i] - predict(i);
    entry.squaredError = entry.residual.squaredNorm();
    if (entry.squaredError < limit) {
      entry.inlier = true;
      out.inliers.push_back(i);
      sum += entry.squaredError;
    }
  };
  if (indices.empty()) {
    for (std::size_t i = 0; i < n; ++i) score(i);
  } else {
    for (CorrespondenceIndex i : indices) score(i);
  }
  if (!out.inliers.empty()) out.cost = std::sqrt(sum / double(out.inliers.size()));
}

}  // namespace KYRVision
