#pragma once

#include <Eigen/Core>

namespace KYRVision {

// Radial-tangential lens model on undistorted normalised coordinates. The
// tangential cross terms are p1*x*y and p2*x*y (not doubled); projection and
// unprojection both use this exact form.
struct RadTanModel {
  double mK1 = 0.0;
  double mK2 = 0.0;
  double mP1 = 0.0;
  double mP2 = 0.0;
  double mK3 = 0.0;

  RadTanModel() = default;
  RadTanModel(double k1, double k2, double p1, double p2, double k3)
      : mK1(k1), mK2(k2), mP1(p1), mP2(p2), mK3(k3) {}

  bool isZero() const { return mK1 == 0.0 && mK2 == 0.0 && mP1 == 0.0 && mP2 == 0.0 && mK3 == 0.0; }

  double radialFactor(double r2) const {
    const double r4 = r2 * r2;
    return 1.0 + mK1 * r2 + mK2 * r4 + mK3 * r4 * r2;
  }

  Eigen::Vector2d distort(const Eigen::Vector2d& p) const {
    const double x = p.x(), y = p.y();
    const double r2 = x * x + y * y;
    const double radial = radialFactor(r2);
    const double xy = x * y;
    return {x * radial + mP1 * xy + mP2 * (r2 + 2.0 * x * x),
            y * radial + mP2 * xy + mP1 * (r2 + 2.0 * y * y)};
  }

  // Derivative of distort() at p.
  Eigen::Matrix2d jacobian(const Eigen::Vector2d& p) const {
    const double x = p.x(), y = p.y();
    const double r2 = x * x + y * y;
    const double radial = radialFactor(r2);
    const double s = mK1 + 2.0 * mK2 * r2 + 3.0 * mK3 * r2 * r2;
    Eigen::Matrix2d j;
    j(0, 0) = radial + 2.0 * x * x * s + mP1 * y + 6.0 * mP2 * x;
    j(0, 1) = 2.0 * x * y * s + mP1 * x + 2.0 * mP2 * y;
    j(1, 0) = 2.0 * x * y * s + mP2 * y + 2.0 * mP1 * x;
    j(1, 1) = radial + 2.0 * y * y * s + mP2 * x + 6.0 * mP1 * y;
    return j;
  }
};

}  // namespace KYRVision
