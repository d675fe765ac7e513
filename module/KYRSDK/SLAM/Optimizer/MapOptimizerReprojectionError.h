#pragma once

#include <ceres/autodiff_cost_function.h>

#include "KYRSDK/SLAM/Optimizer/MapOptimizer.h"

namespace KYRSDK {
namespace SLAM {

// Reprojection error of a world point in a keyframe, on the normalised image
// plane: pi(R(q) X + t) - (u, v). The quaternion (x, y, z, w) is applied as a
// unit quaternion without normalising; its manifold keeps it on the sphere.
struct MapOptimizer::ReprojectionError {
  ReprojectionError(double u, double v) : mU(u), mV(v) {}

  template <typename T>
  bool operator()(const T* const rotation, const T* const translation, const T* const point, T* residual) const {
    // v' = v + 2w (u x v) + 2 u x (u x v), u the vector part of q.
    const T ux = rotation[0], uy = rotation[1], uz = rotation[2], w = rotation[3];
    const T cx = uy * point[2] - uz * point[1];
    const T cy = uz * point[0] - ux * point[2];
    const T cz = ux * point[1] - uy * point[0];
    const T ccx = uy * cz - uz * cy;
    const T ccy = uz * cx - ux * cz;
    const T ccz = ux * cy - uy * cx;
    const T px = point[0] + T(2.0) * (w * cx + ccx) + translation[0];
    const T py = point[1] + T(2.0) * (w * cy + ccy) + translation[1];
    const T pz = point[2] + T(2.0) * (w * cz + ccz) + translation[2];
    residual[0] = px / pz - T(mU);
    residual[1] = py / pz - T(mV);
    return true;
  }

  // The cost function owns the functor.
  static ceres::CostFunction* Create(double u, double v) {
    return new ceres::AutoDiffCostFunction<ReprojectionError, 2, 4, 3, 3>(new ReprojectionError(u, v));
  }

  double mU;
  double mV;
};

}  // namespace SLAM
}  // namespace KYRSDK
