#pragma once

// Synthetic plane-to-image and world-to-image problems with known ground
// truth, shared by the estimator tests and benchmarks.

#include <Eigen/Geometry>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "KYRVision/Estimator/Model.h"

namespace KYRTest {

// A camera looking at the plane z = 0 from about one unit away, slightly tilted.
struct PlaneView {
  Eigen::Matrix3d R;
  Eigen::Vector3d t;
  // Plane point (x, y) to normalised image point: H = [r1 r2 t].
  Eigen::Matrix3d homography() const {
    Eigen::Matrix3d H;
    H << R.col(0), R.col(1), t;
    return H / t.z();
  }
};

inline Eigen::Matrix3d RandomRotation(std::mt19937& rng, double maxAngle) {
  std::uniform_real_distribution<double> angle(-maxAngle, maxAngle);
  return (Eigen::AngleAxisd(angle(rng), Eigen::Vector3d::UnitX()) *
          Eigen::AngleAxisd(angle(rng), Eigen::Vector3d::UnitY()) *
          Eigen::AngleAxisd(angle(rng), Eigen::Vector3d::UnitZ()))
      .toRotationMatrix();
}

inline PlaneView RandomPlaneView(std::mt19937& rng) {
  std::uniform_real_distribution<double> offset(-0.1, 0.1), depth(0.8, 1.5);
  return {RandomRotation(rng, 0.5), Eigen::Vector3d(offset(rng), offset(rng), depth(rng))};
}

// Correspondences with a known set of inliers; `keys` rank them the way a
// descriptor distance would (inliers tend to come first but overlap outliers).
template <typename Set>
struct Problem {
  Set data;
  std::vector<bool> isInlier;
  std::size_t inlierCount() const { return std::size_t(std::count(isInlier.begin(), isInlier.end(), true)); }
};

// Orders a problem by a noisy key on which inliers score better on average.
template <typename Set>
void SortLikeMatcher(Problem<Set>& problem, std::mt19937& rng) {
  std::uniform_real_distribution<double> inlierKey(0, 60), outlierKey(20, 80);
  const std::size_t n = problem.data.size();
  std::vector<double> keys(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = problem.isInlier[i] ? inlierKey(rng) : outlierKey(rng);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  Problem<Set> sorted;
  for (std::size_t i : order) {
    sorted.data.add(problem.data.first[i], problem.data.second[i]);
    sorted.isInlier.push_back(problem.isInlier[i]);
  }
  problem = std::move(sorted);
}

// Plane points in [-0.5, 0.5]² seen through `view`, image noise of `noise`
// (normalised units), outliers spread over the same field of view.
template <typename Set>
Problem<Set> MakePlaneProblem(const PlaneView& view, std::size_t n, double outlierRatio, double noise,
                              std::mt19937& rng) {
  std::uniform_real_distribution<double> plane(-0.5, 0.5), image(-0.6, 0.6), unit(0, 1);
  std::normal_distribution<double> jitter(0, noise);
  const Eigen::Matrix3d H = view.homography();
  Problem<Set> problem;
  for (std::size_t i = 0; i < n; ++i) {
    const Eigen::Vector2d p(plane(rng), plane(rng));
    const bool inlier = unit(rng) >= outlierRatio;
    Eigen::Vector2d q;
    if (inlier) {
      const Eigen::Vector3d h = H * Eigen::Vector3d(p.x(), p.y(), 1);
      q = h.head<2>() / h.z() + Eigen::Vector2d(jitter(rng), jitter(rng));
    } else {
      q = Eigen::Vector2d(image(rng), image(rng));
    }
    problem.data.add(p, q);
    problem.isInlier.push_back(inlier);
  }
  return problem;
}

// World points in a box in front of the camera of pose (R, t) (world to camera).
template <typename Set>
Problem<Set> MakePnPProblem(const Eigen::Matrix3d& R, const Eigen::Vector3d& t, std::size_t n, double outlierRatio,
                            double noise, std::mt19937& rng) {
  std::uniform_real_distribution<double> lateral(-1, 1), depth(2, 6), image(-0.6, 0.6), unit(0, 1);
  std::normal_distribution<double> jitter(0, noise);
  Problem<Set> problem;
  for (std::size_t i = 0; i < n; ++i) {
    const Eigen::Vector3d camera(lateral(rng), lateral(rng), depth(rng));
    const Eigen::Vector3d world = R.transpose() * (camera - t);
    const bool inlier = unit(rng) >= outlierRatio;
    const Eigen::Vector2d q = inlier ? Eigen::Vector2d(camera.head<2>() / camera.z() +
                                                       Eigen::Vector2d(jitter(rng), jitter(rng)))
                                     : Eigen::Vector2d(image(rng), image(rng));
    problem.data.add(world, q);
    problem.isInlier.push_back(inlier);
  }
  return problem;
}

// Fraction of the true inliers found among `inliers`.
template <typename Set>
double InlierRecall(const Problem<Set>& problem, const KYRVision::IndexList& inliers) {
  std::size_t found = 0;
  for (auto i : inliers) found += problem.isInlier[i] ? 1 : 0;
  return double(found) / double(std::max<std::size_t>(1, problem.inlierCount()));
}

}  // namespace KYRTest
