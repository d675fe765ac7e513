#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <vector>

#include "KYRVision/Estimator/Model.h"

namespace KYRVision {

struct HomographyParameters {
  bool normalize = true;     // Hartley normalisation of both point sets
  std::int32_t method = 1;   // 1: eight unknowns with h33 = 1; otherwise nine-unknown DLT
  double threshold = 1.0;    // inlier threshold on the residual length, in second-point units
};

// Similarity moving points to their centroid at a given mean distance.
struct NormalizationTransform {
  Eigen::Vector2d centroid = Eigen::Vector2d::Zero();
  double scale = 1.0;
  Eigen::Matrix3d T = Eigen::Matrix3d::Identity();
};

// Plane-to-plane model: H maps first points onto second points,
// (x, y) -> (H·(x, y, 1)) divided by its third coordinate.
class HomographyEstimator final
    : public Model<double, double, 4, 2, 2, 2, Eigen::Matrix3d>,
      public HomographyParameters {
 public:
  using Parameters = HomographyParameters;
  using Point = Eigen::Vector2d;
  using Model::computeResiduals;

  static constexpr double kNormalizedMeanDistance = 1.4142135623730951;

  Eigen::Matrix3d H = Eigen::Matrix3d::Zero();
  NormalizationTransform firstNormalization;
  NormalizationTransform secondNormalization;

  explicit HomographyEstimator(const HomographyParameters& parameters = HomographyParameters())
      : HomographyParameters(parameters) {}

  static Eigen::Matrix3d initialModel() { return Eigen::Matrix3d::Zero(); }

  bool estimate(Eigen::Matrix3d& model, const Correspondences& data, const IndexList& indices) override;
  void computeResiduals(const Eigen::Matrix3d& model, const Correspondences& data, const IndexList& indices,
                        Residuals& out) const override;
  Eigen::Matrix3d refine(Residuals& residuals, const Correspondences& data, const Eigen::Matrix3d& model) override;
  bool isValidSample(const Correspondences& data, const IndexList& sample) const override;

  // Moves `points` to their centroid and scales them to `targetMeanDistance`;
  // false for no points or points that all coincide.
  static bool normalizePoints(std::vector<Point>& points, double targetMeanDistance, NormalizationTransform& out);

  // Solvers on point pairs; the result goes to H. Only solveLinear4 reports
  // a rank-deficient system, the others return what the decomposition gives.
  bool solveLinear4(const std::vector<Point>& from, const std::vector<Point>& to);
  void solveDlt4(const std::vector<Point>& from, const std::vector<Point>& to);
  void solveLinearN(const std::vector<Point>& from, const std::vector<Point>& to);
  void solveDltN(const std::vector<Point>& from, const std::vector<Point>& to);

  static Point apply(const Eigen::Matrix3d& h, const Point& p) {
    const Eigen::Vector3d q = h * Eigen::Vector3d(p.x(), p.y(), 1.0);
    return q.head<2>() / q.z();
  }

 private:
  std::vector<Point> mFrom, mTo;  // gathered pairs, reused between calls
};

}  // namespace KYRVision
