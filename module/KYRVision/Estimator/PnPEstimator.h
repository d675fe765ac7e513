#pragma once

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "KYRVision/Estimator/Model.h"
#include "KYRVision/Estimator/PoseRefiner.h"
#include "KYRVision/Geometry/SE3.h"

namespace KYRVision {

struct PnPParameters {
  double threshold = 1.0;  // inlier threshold on the residual length, normalised image units
  std::uint32_t refineMinIterations = 2;
  std::uint32_t refineMaxIterations = 5;
};

// A pose of the minimal solver: X_camera = R X_world + t.
struct P3PCandidate {
  Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
  Eigen::Vector3d t = Eigen::Vector3d::Zero();
  double score = std::numeric_limits<double>::max();
};

// Camera-pose model: world points against observations in normalised image
// coordinates. Minimal solve by perspective-three-point on the first three
// correspondences of a sample, the fourth choosing among the solutions;
// refinement by Gauss-Newton on the inliers.
class PnPEstimator final : public Model<double, double, 4, 3, 2, 2, SE3>, public PnPParameters {
 public:
  using Parameters = PnPParameters;
  using Model::computeResiduals;

  PoseRefiner refiner;

  explicit PnPEstimator(const PnPParameters& parameters = PnPParameters()) : PnPParameters(parameters) {}

  static SE3 initialModel() { return SE3(); }

  bool estimate(SE3& model, const Correspondences& data, const IndexList& indices) override;
  void computeResiduals(const SE3& model, const Correspondences& data, const IndexList& indices,
                        Residuals& out) const override;
  SE3 refine(Residuals& residuals, const Correspondences& data, const SE3& model) override;
  bool isValidSample(const Correspondences&, const IndexList&) const override { return true; }

  // Poses from the first three pairs; with exactly four pairs ranked by the
  // fourth one's reprojection error. False when no pose is found.
  static bool solveMinimal(const std::vector<Eigen::Vector3d>& points,
                           const std::vector<Eigen::Vector2d>& observations, std::vector<SE3>& poses);

  // Up to four finite poses from three unit bearing vectors and their world
  // points; degenerate input (collinear points, parallel bearings) gives none.
  static int solveP3P(const std::array<Eigen::Vector3d, 3>& bearings, const std::array<Eigen::Vector3d, 3>& points,
                      std::array<P3PCandidate, 4>& candidates);

 private:
  std::vector<Eigen::Vector3d> mPoints;
  std::vector<Eigen::Vector2d> mObservations;
  std::vector<SE3> mPoses;
};

}  // namespace KYRVision
