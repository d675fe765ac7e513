#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <limits>
#include <vector>

#include "KYRVision/Estimator/Huber.h"
#include "KYRVision/Geometry/SE3.h"

namespace KYRVision {

struct PoseRefinerParameters {
  std::uint32_t minIterations = 2;
  std::uint32_t maxIterations = 20;
  double costTolerance = 1e-14;  // compared with the RMS error
  double stepTolerance = 1e-9;   // compared with the length of the step
  bool robust = true;            // Huber weights from a robust scale of the errors
};

// One correspondence under the pose of the last evaluation.
struct PoseRefinerPoint {
  Eigen::Vector3d transformed = Eigen::Vector3d::Zero();  // camera frame
  Eigen::Vector2d projection = Eigen::Vector2d::Zero();
  Eigen::Vector2d residual = Eigen::Vector2d::Zero();     // observation - projection
  double squaredError = 0;
  double weight = 0;
};

struct PoseRefinerWorkspace {
  // The caller's lists, set only while refine runs.
  const std::vector<Eigen::Vector3d>* points = nullptr;
  const std::vector<Eigen::Vector2d>* observations = nullptr;
  std::uint32_t iteration = 0;  // accepted steps
  std::uint64_t count = 0;
  std::vector<PoseRefinerPoint> perPoint;
  double cost = std::numeric_limits<double>::max();  // RMS error of the last evaluation
  double previousCost = std::numeric_limits<double>::max();
  std::vector<double> medianScratch;
};

// Step of the left-multiplied update: translation first, rotation second.
using PoseStep = Eigen::Matrix<double, 6, 1>;

// Gauss-Newton refinement of a camera pose from 3-D points and their
// observations in normalised image coordinates, Huber-weighted by a robust
// scale of the reprojection errors recomputed at every evaluation.
class PoseRefiner {
 public:
  // 1e-31 in single precision, the threshold before any refinement.
  static constexpr double kInitialHuberThreshold = double(1e-31f);

  SE3 pose;  // points' frame to camera frame; the result of refine
  PoseRefinerWorkspace workspace;
  Huber<double> huber{kInitialHuberThreshold};
  PoseRefinerParameters parameters;

  PoseRefiner() = default;
  explicit PoseRefiner(const PoseRefinerParameters& p, const SE3& initial = SE3()) : pose(initial), parameters(p) {}

  // Leaves the refined pose in `pose` and the final errors in `workspace`.
  // False, with `pose` = initial, for no points or lists of different length.
  bool refine(const std::vector<Eigen::Vector3d>& points, const std::vector<Eigen::Vector2d>& observations,
              const SE3& initial);

  // Fills the workspace for `candidate`. A projection that is not finite
  // (depth 0) gets error +infinity and weight 0, so it never poisons the
  // median, the step or the cost comparisons.
  void evaluate(const SE3& candidate, bool robust);

  // The Gauss-Newton step of the current workspace; false for a singular
  // (or non-finite) system.
  bool solveStep(PoseStep& step) const;
};

// Derivative of the projection (x, y) of a camera-frame point at depth z
// with respect to a left-multiplied update (translation first).
inline Eigen::Matrix<double, 2, 6> ProjectionJacobian(const Eigen::Vector2d& projection, double z) {
  const double x = projection.x(), y = projection.y(), invZ = 1.0 / z;
  Eigen::Matrix<double, 2, 6> J;
  J << invZ, 0, -x * invZ, -x * y, 1 + x * x, -y,  //
      0, invZ, -y * invZ, -(1 + y * y), x * y, x;
  return J;
}

// Exponential map of a twist (translation part first, rotation part second).
SE3 ExpSE3(const PoseStep& twist);

struct RobustScaleResult {
  double scale;       // in units of the error length
  double rootMedian;  // square root of the median squared error
};

// Robust scale of squared errors: 1.4826 (1 + 5 / (n - 6)) sqrt(median), the
// small-sample correction applying only above six values. The median is the
// element n / 2 of the sorted values. Reorders `squaredErrors`; needs one value.
RobustScaleResult RobustScale(std::vector<double>& squaredErrors);

}  // namespace KYRVision
