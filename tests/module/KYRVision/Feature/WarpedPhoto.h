#pragma once

// The test photograph seen through a known homography: the ground truth of
// the suites that check corners, descriptors and estimation on it.

#include <Eigen/Dense>

#include <cmath>

#include "KYRVision/Image/Image.h"

namespace KYRTest {

// Homography about the centre of a width x height image: rotation by
// `degrees`, scaling, then the perspective terms (tiltX, tiltY) in its last row.
inline Eigen::Matrix3d WarpAboutCentre(int width, int height, double degrees, double scale, double tiltX = 0.0,
                                       double tiltY = 0.0) {
  const double cx = 0.5 * width, cy = 0.5 * height, a = degrees * M_PI / 180.0;
  Eigen::Matrix3d toCentre, fromCentre, similarity, tilt;
  toCentre << 1, 0, -cx, 0, 1, -cy, 0, 0, 1;
  fromCentre << 1, 0, cx, 0, 1, cy, 0, 0, 1;
  similarity << scale * std::cos(a), -scale * std::sin(a), 0, scale * std::sin(a), scale * std::cos(a), 0, 0, 0, 1;
  tilt << 1, 0, 0, 0, 1, 0, tiltX, tiltY, 1;
  return fromCentre * tilt * similarity * toCentre;
}

inline Eigen::Vector2d Apply(const Eigen::Matrix3d& h, const Eigen::Vector2d& p) {
  return (h * p.homogeneous()).hnormalized();
}

// The image seen through homography h (source -> result), bilinear, mid-grey outside.
inline KYRVision::ImageGray WarpImage(const KYRVision::ImageGray& source, const Eigen::Matrix3d& h) {
  KYRVision::ImageGray result(source.width(), source.height());
  const Eigen::Matrix3d inverse = h.inverse();
  for (int y = 0; y < result.height(); ++y) {
    for (int x = 0; x < result.width(); ++x) {
      const Eigen::Vector2d s = Apply(inverse, Eigen::Vector2d(x, y));
      const int x0 = int(std::floor(s.x())), y0 = int(std::floor(s.y()));
      double value = 128.0;
      if (x0 >= 0 && y0 >= 0 && x0 + 1 < source.width() && y0 + 1 < source.height()) {
        const double fx = s.x() - x0, fy = s.y() - y0;
        value = (1 - fy) * ((1 - fx) * source.at(x0, y0)[0] + fx * source.at(x0 + 1, y0)[0]) +
                fy * ((1 - fx) * source.at(x0, y0 + 1)[0] + fx * source.at(x0 + 1, y0 + 1)[0]);
      }
      result.at(x, y)[0] = std::uint8_t(std::lround(value));
    }
  }
  return result;
}

}  // namespace KYRTest
