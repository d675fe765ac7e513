/*
 * Refines a camera pose by weighted Gauss-Newton. refine binds the caller's point and observation
 * lists into the workspace. evaluate projects every point under a pose and fills per-point
 * residuals and Huber weights. solveStep builds and solves the 6×6 normal equations from them, and
 * ExpSE3 turns the step into a pose update. refine keeps the workspace describing the same pose as
 * `pose`, so solveStep always reads the errors of the current pose.
 */
#include "KYRVision/Estimator/PoseRefiner.h"

#include <Eigen/LU>

#include <algorithm>
#include <cassert>
#include <cmath>

namespace KYRVision {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Cross-product matrix: Skew(v) * u equals v × u.
Eigen::Matrix3d Skew(const Eigen::Vector3d& v) {
  Eigen::Matrix3d m;
  m << 0, -v.z(), v.y(), v.z(), 0, -v.x(), -v.y(), v.x(), 0;
  return m;
}

}  // namespace

SE3 ExpSE3(const PoseStep& twist) {
  const Eigen::Vector3d rho = twist.head<3>();
  const Eigen::Vector3d omega = twist.tail<3>();
  PoseVector rotationOnly;
  rotationOnly << 0, 0, 0, omega;
  const Eigen::Quaterniond q = VectorToPose(rotationOnly).mSO3;
  const double theta2 = omega.squaredNorm();
  // Below 2^-104, θ is under 2^-52, so the terms of V beyond the identity fall below rounding and
  // the divisions by θ are skipped.
  if (theta2 < 0x1p-104) return SE3(q, q.toRotationMatrix() * rho);
  const double theta = std::sqrt(theta2);
  // (1 - cos θ) / θ² and (θ - sin θ) / θ³ in forms that do not cancel for small θ.
  const double halfSine = std::sin(0.5 * theta) / theta;
  // a = 2 sin²(θ/2)/θ² = (1 − cos θ)/θ²; for θ = π, halfSine = 1/π and a = 2/π² ≈ 0.203.
  const double a = 2 * halfSine * halfSine;
  // The series is used below θ² = 1e-4, where θ − sin θ would lose most of its digits to
  // cancellation.
  const double b = theta2 < 1e-4 ? 1.0 / 6 - theta2 / 120 + theta2 * theta2 / 5040
                                 : (theta - std::sin(theta)) / (theta2 * theta);
  const Eigen::Matrix3d W = Skew(omega);
  const Eigen::Matrix3d V = Eigen::Matrix3d::Identity() + a * W + b * W * W;
  return SE3(q, V * rho);
}

RobustScaleResult RobustScale(std::vector<double>& squaredErrors) {
  assert(!squaredErrors.empty());
  const std::size_t n = squaredErrors.size();
  // For n = 4 the element at n / 2 is the third smallest, the upper of the two middle values.
  auto middle = squaredErrors.begin() + std::ptrdiff_t(n / 2);
  std::nth_element(squaredErrors.begin(), middle, squaredErrors.end());
  const double rootMedian = std::sqrt(*middle);
  // The correction would be infinite at n = 6 and meaningless below.
  const double correction = n > 6 ? 1.0 + 5.0 / double(n - 6) : 1.0;
  return {1.4825999736785889 * correction * rootMedian, rootMedian};
}

void PoseRefiner::evaluate(const SE3& candidate, bool robust) {
  PoseRefinerWorkspace& ws = workspace;
  assert(ws.points && ws.observations);
  const auto& points = *ws.points;
  const auto& observations = *ws.observations;
  ws.previousCost = ws.cost;
  double sum = 0;
  for (std::size_t i = 0; i < ws.count; ++i) {
    PoseRefinerPoint& p = ws.perPoint[i];
    p.transformed = candidate * points[i];
    p.projection = p.transformed.head<2>() / p.transformed.z();
    p.residual = observations[i] - p.projection;
    p.squaredError = p.residual.squaredNorm();
    p.weight = 1;
    // A point at depth zero divides by zero. Its error becomes infinity, so the sum and the cost
    // are infinite whenever any point cannot be projected.
    if (!std::isfinite(p.squaredError)) {
      p.projection = p.residual = Eigen::Vector2d::Constant(kInfinity);
      p.squaredError = kInfinity;
      p.weight = 0;
    }
    sum += p.squaredError;
  }
  // RMS reprojection error over all count points, which refine compares with costTolerance.
  ws.cost = std::sqrt(sum / double(ws.count));
  if (!robust) return;

  ws.medianScratch.resize(ws.count);
  for (std::size_t i = 0; i < ws.count; ++i) ws.medianScratch[i] = ws.perPoint[i].squaredError;
  // RobustScale reorders its input, so the squared errors are copied into scratch rather than
  // taken from perPoint.
  const double scale = RobustScale(ws.medianScratch).scale;
  // A zero median squared error would give a zero threshold, so the initial threshold is used
  // instead.
  huber.k = scale == 0 ? kInitialHuberThreshold : scale;
  // Points already at weight 0 stay excluded; the rest get the Huber weight of their error length,
  // not the squared error.
  for (PoseRefinerPoint& p : ws.perPoint)
    if (p.weight > 0) p.weight = huber.weight(std::sqrt(p.squaredError)).weight;
}

bool PoseRefiner::solveStep(PoseStep& step) const {
  Eigen::Matrix<double, 6, 6> H = Eigen::Matrix<double, 6, 6>::Zero();
  PoseStep g = PoseStep::Zero();
  for (const PoseRefinerPoint& p : workspace.perPoint) {
    // Written as !(w > 0) so that a NaN weight is skipped as well.
    if (!(p.weight > 0)) continue;
    const Eigen::Matrix<double, 2, 6> J = ProjectionJacobian(p.projection, p.transformed.z());
    const Eigen::Matrix<double, 6, 2> weightedJt = p.weight * J.transpose();
    // Each point adds rank at most 2, so the rank-6 test below needs at least three weighted
    // points.
    H.noalias() += weightedJt.lazyProduct(J);
    g.noalias() += weightedJt * p.residual;
  }
  Eigen::FullPivLU<Eigen::Matrix<double, 6, 6>> lu(H);
  // FullPivLU treats pivots below 6ε relative to the largest as zero, so a nearly singular H
  // reports rank below 6 instead of producing a huge step.
  lu.setThreshold(6 * std::numeric_limits<double>::epsilon());
  if (lu.rank() < 6) return false;
  // The negated step is undone by ExpSE3(step).inverse() in refine, so the pose moves by exp(H⁻¹g)
  // with g = Σ w Jᵀ r.
  step = -(lu.inverse() * g);
  return step.allFinite();
}

bool PoseRefiner::refine(const std::vector<Eigen::Vector3d>& points,
                         const std::vector<Eigen::Vector2d>& observations, const SE3& initial) {
  pose = initial;
  PoseRefinerWorkspace& ws = workspace;
  ws.iteration = 0;
  ws.count = points.size();
  ws.perPoint.assign(points.size(), PoseRefinerPoint());
  ws.cost = ws.previousCost = std::numeric_limits<double>::max();
  // The median that robust weighting needs does not exist for no points.
  if (points.empty() || points.size() != observations.size()) {
    ws.count = 0;
    ws.perPoint.clear();
    return false;
  }
  // The lists are borrowed only for this call: evaluate asserts they are set, and they are reset
  // to null before returning.
  ws.points = &points;
  ws.observations = &observations;

  const PoseRefinerParameters& p = parameters;
  // Squaring the tolerance lets the step test use squaredNorm without a square root.
  const double minStep2 = p.stepTolerance * p.stepTolerance;
  evaluate(pose, p.robust);
  while (true) {
    // Before minIterations accepted steps the loop always continues. After that it stops when the
    // cost drops below costTolerance or the iteration count exceeds maxIterations.
    if (ws.iteration >= p.minIterations && (p.costTolerance > ws.cost || ws.iteration > p.maxIterations)) break;
    PoseStep step;
    if (!solveStep(step)) break;
    // A step too small to matter ends here, so the workspace keeps describing `pose`.
    if (minStep2 > step.squaredNorm()) break;
    const SE3 candidate = ExpSE3(step).inverse() * pose;
    evaluate(candidate, p.robust);
    pose = candidate;
    ++ws.iteration;
  }
  ws.points = nullptr;
  ws.observations = nullptr;
  // True for any valid input, even when solveStep failed at once and no step was taken.
  return true;
}

}  // namespace KYRVision
