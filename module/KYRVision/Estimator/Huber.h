#pragma once

#include <cmath>

namespace KYRVision {

template <typename Scalar>
struct MEstimatorWeight {
  bool outlier;
  Scalar weight;
};

// An M-estimator: the weight and cost it gives an error x.
template <typename Scalar>
class MEstimator {
 public:
  virtual ~MEstimator() = default;
  virtual MEstimatorWeight<Scalar> weight(Scalar x) const = 0;
  virtual Scalar rho(Scalar x) const = 0;
};

// Quadratic cost up to the threshold k, linear beyond it.
template <typename Scalar>
class Huber final : public MEstimator<Scalar> {
 public:
  Scalar k;

  explicit Huber(Scalar threshold) : k(threshold) {}

  MEstimatorWeight<Scalar> weight(Scalar x) const override {
    const Scalar magnitude = std::abs(x);
    if (magnitude > k) return {true, k / magnitude};
    return {false, Scalar(1)};
  }
  Scalar rho(Scalar x) const override {
    const Scalar magnitude = std::abs(x);
    if (magnitude < k) return x * x / 2;
    return k * (magnitude - k / 2);
  }
};

}  // namespace KYRVision
