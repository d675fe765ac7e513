#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "KYRSDK/SLAM/Common/Map.h"
#include "KYRVision/Geometry/SE3.h"

namespace ceres {
class Problem;
}

namespace KYRVision {
class Camera;
}

namespace KYRSDK {
namespace SLAM {

// Bundle adjustment of a map's keyframe poses and map points (Triggs et al.,
// "Bundle Adjustment - A Modern Synthesis"), solved with Ceres by
// Levenberg-Marquardt over a Schur complement. Residuals are reprojection
// errors on the undistorted normalised image plane, under a Huber loss.
//
// Runs on the mapper's thread. The problem is built from the map without the
// map mutex (only the mapper changes a registered map), solved on copies, and
// written back under the mutex.
class MapOptimizer {
 public:
  struct ReprojectionError;  // the residual functor, in MapOptimizerReprojectionError.h

  enum Mode : std::int32_t {
    kLocalWindow = 0,  // the newest keyframe's map points and its best-sharing neighbours
    kWholeMap = 1,     // any value other than kLocalWindow
  };

  struct Parameters {
    std::int32_t mode = kLocalWindow;
    bool robust = true;  // Huber loss on every residual; plain squares when false
    double huberScalePixels = 3.0;
  };

  // Copies of the values a problem adjusts; its parameter blocks point into
  // them. Quaternions are stored x, y, z, w.
  struct ProblemBlocks {
    MapElementTable<KYRVision::SE3> poses;    // world-to-camera, by keyframe id
    MapElementTable<Eigen::Vector3d> points;  // world positions, by map point id
    MapElementIdSet constantPoints;           // points the problem holds fixed
    std::size_t residualCount = 0;
    bool finite = true;  // every copied value and observation is finite
  };

  struct Result {
    bool updated = false;  // the map received the solution
    std::size_t residualCount = 0;
    double initialCost = 0.0;  // Ceres' cost (half the sum of the losses)
    double finalCost = 0.0;
    int iterations = 0;
  };

  // The camera is not owned and must outlive the optimiser; only 1/fx is read.
  explicit MapOptimizer(const KYRVision::Camera* camera);
  MapOptimizer(const KYRVision::Camera* camera, const Parameters& parameters);

  // Builds the problem for the mode, solves it and, when its input is finite
  // and Ceres reports a usable solution with every value finite, writes it
  // back under mapMutex:
  // the poses of the keyframes in the problem, the non-constant map points,
  // and every keyframe's camera-to-world pose as the inverse. Otherwise, or
  // when the problem is empty, the map is left untouched. The caller bumps
  // the map's version.
  Result optimize(Map& map, std::mutex& mapMutex) const;

  // Residuals of the newest keyframe's window: up to 10 keyframes by
  // descending id, down to the first that sees none of the newest keyframe's
  // map points, sorted by how many of them they see (stably, largest first).
  // Only the first four keep free poses and only the newest keyframe's
  // non-constant map points move. Nothing for maps of fewer than 2 keyframes.
  void buildLocalProblem(ceres::Problem& problem, const Map& map, ProblemBlocks& blocks) const;
  // Residuals of every observation; only constant map points are held fixed.
  void buildGlobalProblem(ceres::Problem& problem, const Map& map, ProblemBlocks& blocks) const;

  const Parameters& parameters() const { return mParameters; }

 private:
  void addResidual(ceres::Problem& problem, const Keyframe& keyframe, const MapPoint& point,
                   const MapPointObservation& observation, bool holdPoint, ProblemBlocks& blocks) const;

  Parameters mParameters;
  const KYRVision::Camera* mCamera;  // not owned
};

}  // namespace SLAM
}  // namespace KYRSDK
