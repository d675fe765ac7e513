/*
 * Triangulates map points from undistorted normalised observations. A linear two-view solve gives
 * a first estimate, and a Gauss-Newton loop refines a point over any number of views. Both read
 * poses as world-to-camera and reject points at or behind a camera. The refinement rebuilds one
 * ViewResidual per view on each iteration, so the weights, cost and Jacobian all come from the
 * same iterate.
 */
#include "KYRSDK/SLAM/Common/Triangulation.h"

#include <Eigen/LU>
#include <Eigen/QR>
#include <algorithm>
#include <cmath>

namespace KYRSDK {
namespace SLAM {
namespace {

// Single-precision constants kept as such, so scales match the stored maps' history.
constexpr double kMadToSigma = static_cast<double>(1.4826f);
// Floor for a robust scale of 0, so the later division by the squared scale has a non-zero
// divisor.
constexpr double kMinTukeyScale = static_cast<double>(1e-31f);

// Values of one view at the current iterate, filled by the first pass and reused by the weighting
// pass.
struct ViewResidual {
  Eigen::Vector3d pointInCamera;
  Eigen::Vector2d projection;
  Eigen::Vector2d residual;
  double length = 0.0;
};

}  // namespace

bool triangulateTwoView(const TriangulationParameters& parameters, const KYRVision::SE3& pose1,
                        const Eigen::Vector2d& observation1, const KYRVision::SE3& pose2,
                        const Eigen::Vector2d& observation2, Eigen::Vector3d& point) {
  Eigen::Matrix4d equations;
  const KYRVision::SE3* poses[2] = {&pose1, &pose2};
  const Eigen::Vector2d* observations[2] = {&observation1, &observation2};
  // Each view gives two rows linear in the homogeneous point, v*P3 - P2 and u*P3 - P1, with P the
  // 3x4 matrix [R|t] of that pose.
  for (int view = 0; view < 2; ++view) {
    Eigen::Matrix<double, 3, 4> projection;
    projection.leftCols<3>() = poses[view]->mSO3.toRotationMatrix();
    projection.col(3) = poses[view]->mTranslation;
    const Eigen::Vector2d& n = *observations[view];
    equations.row(2 * view) = n.y() * projection.row(2) - projection.row(1);
    equations.row(2 * view + 1) = n.x() * projection.row(2) - projection.row(0);
  }
  // The pivoting enforces the three equations of largest remaining norm; the
  // fourth reflector's direction is orthogonal to them.
  const Eigen::ColPivHouseholderQR<Eigen::Matrix4d> qr(equations.transpose());
  const Eigen::Matrix4d q = qr.householderQ();
  const Eigen::Vector4d homogeneous = q.col(3);
  // A homogeneous w of 0, as from parallel rays, gives inf or NaN here, and the finite check then
  // returns false.
  point = homogeneous.head<3>() / homogeneous.w();
  if (!point.allFinite()) {
    return false;
  }
  // A NaN depth also fails this test.
  return (pose1 * point).z() > 0.0 && (pose2 * point).z() > 0.0;
}

bool refinePointMultiView(const TriangulationParameters& parameters, const std::vector<KYRVision::SE3>& poses,
                          const std::vector<Eigen::Vector2d>& observations, Eigen::Vector3d& point,
                          std::int8_t iterations, double robustScale) {
  // Returns before the size checks, so empty or mismatched lists still give true here.
  if (iterations <= 0) {
    return true;
  }
  const std::size_t viewCount = poses.size();
  if (viewCount == 0 || observations.size() != viewCount) {
    return false;
  }
  // With 3 or fewer views every weight stays 1 and the cost is unweighted.
  const bool robust = viewCount > 3;
  const double threshold = parameters.convergenceThreshold * parameters.convergenceThreshold;

  std::vector<Eigen::Matrix3d> rotations(viewCount);
  for (std::size_t i = 0; i < viewCount; ++i) {
    rotations[i] = poses[i].mSO3.toRotationMatrix();
  }
  std::vector<ViewResidual> views(viewCount);
  std::vector<double> squaredLengths(viewCount);
  for (int iteration = 0; iteration < iterations; ++iteration) {
    for (std::size_t i = 0; i < viewCount; ++i) {
      ViewResidual& view = views[i];
      view.pointInCamera = rotations[i] * point + poses[i].mTranslation;
      if (!(view.pointInCamera.z() > 0.0)) {
        return false;  // behind the camera, or not finite
      }
      view.projection = view.pointInCamera.head<2>() / view.pointInCamera.z();
      view.residual = view.projection - observations[i];
      view.length = view.residual.norm();
      squaredLengths[i] = view.length * view.length;
    }

    double scale = robustScale;
    // Example with 4 views and squared residuals {1, 4, 9, 16}: nth_element puts 9 at index 2, so
    // scale = kMadToSigma * (1 + 5/1) * 3. Because viewCount > 3, the divisor viewCount - 3 is at
    // least 1. squaredLengths is reordered here but refilled on the next iteration.
    if (robust && robustScale == 0.0) {
      // Median absolute deviation with a small-sample correction (Rousseeuw and Leroy).
      std::nth_element(squaredLengths.begin(), squaredLengths.begin() + viewCount / 2, squaredLengths.end());
      scale = kMadToSigma * (1.0 + 5.0 / static_cast<double>(viewCount - 3)) * std::sqrt(squaredLengths[viewCount / 2]);
    }
    // A median residual of 0, where half or more of the views fit exactly, would otherwise give a
    // zero scale.
    if (robust && scale == 0.0) {
      scale = kMinTukeyScale;
    }
    const double squaredScale = scale * scale;

    Eigen::Matrix3d hessian = Eigen::Matrix3d::Zero();
    Eigen::Vector3d gradient = Eigen::Vector3d::Zero();
    double cost = 0.0;
    for (std::size_t i = 0; i < viewCount; ++i) {
      const ViewResidual& view = views[i];
      double weight = 1.0;
      if (robust) {
        // Tukey biweight on the residual length.
        const double ratio = view.length * view.length / squaredScale;
        // A residual of half the scale has ratio 0.25 and weight 0.5625. Beyond the scale a view
        // adds nothing to the normal equations but still adds squaredScale/6 to the cost.
        weight = view.length <= scale ? (1.0 - ratio) * (1.0 - ratio) : 0.0;
        cost += view.length < scale ? squaredScale / 6.0 * (1.0 - (1.0 - ratio) * (1.0 - ratio) * (1.0 - ratio))
                                    : squaredScale / 6.0;
      } else {
        // Without weights the cost adds the residual length, not its square.
        cost += view.length;
      }
      Eigen::Matrix<double, 2, 3> jacobian;
      // Derivative of (x/z, y/z) with respect to the world point: (R row k - projection_k * R row
      // 2) / z.
      jacobian.row(0) = rotations[i].row(0) - view.projection.x() * rotations[i].row(2);
      jacobian.row(1) = rotations[i].row(1) - view.projection.y() * rotations[i].row(2);
      jacobian /= view.pointInCamera.z();
      hessian += weight * jacobian.transpose() * jacobian;
      gradient += weight * jacobian.transpose() * view.residual;
    }
    // The test uses the residuals before this iteration's step, so a point that has already
    // converged returns unchanged.
    if (cost / static_cast<double>(viewCount) < threshold) {
      return true;
    }
    const Eigen::FullPivLU<Eigen::Matrix3d> lu(hessian);
    // The rank is below 3 when, for example, every robust weight is 0, which leaves the Hessian
    // zero.
    if (lu.rank() < 3) {
      return false;
    }
    const Eigen::Vector3d step = lu.solve(gradient);
    if (!step.allFinite()) {
      return false;
    }
    // Gauss-Newton: the Hessian times the step equals J^T r, and the point moves against the step.
    point -= step;
  }
  // Using up all iterations without converging still returns true.
  return true;
}

}  // namespace SLAM
}  // namespace KYRSDK
