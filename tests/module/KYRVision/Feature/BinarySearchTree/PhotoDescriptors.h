#pragma once

// Descriptors of the test photograph and of warped copies of it, with the
// brute-force reference the tree's recall is measured against. Shared by the
// recall test and the benchmark.

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "KYRVision/Feature/BinaryDescriptor.h"
#include "KYRVision/Feature/FastCornerDetector.h"
#include "KYRVision/Feature/Matching.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "support/TestSupport.h"

namespace KYRTest {

struct PhotoFeatures {
  std::vector<KYRVision::BinaryDescriptor> descriptors;
  std::vector<Eigen::Vector2d> points;
};

inline KYRVision::ImageGray LoadPhoto() { return KYRVision::ReadImage<KYRVision::PixelGray>(PhotoPath()); }

// Homography about the image centre: rotation, scale and a little perspective.
inline Eigen::Matrix3d WarpAboutCentre(const KYRVision::ImageGray& image, double degrees, double scale,
                                       double perspective = 0.0) {
  const double cx = 0.5 * image.width(), cy = 0.5 * image.height();
  const double a = degrees * M_PI / 180.0;
  Eigen::Matrix3d toCentre, fromCentre, rotation, tilt;
  toCentre << 1, 0, -cx, 0, 1, -cy, 0, 0, 1;
  fromCentre << 1, 0, cx, 0, 1, cy, 0, 0, 1;
  rotation << scale * std::cos(a), -scale * std::sin(a), 0, scale * std::sin(a), scale * std::cos(a), 0, 0, 0, 1;
  tilt << 1, 0, 0, 0, 1, 0, perspective, 0, 1;
  return fromCentre * tilt * rotation * toCentre;
}

inline Eigen::Vector2d Apply(const Eigen::Matrix3d& h, const Eigen::Vector2d& p) {
  const Eigen::Vector3d q = h * p.homogeneous();
  return q.hnormalized();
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

// Corners and their level-0 descriptors as the image-target detector finds
// them: 2 x 2 grid, at most `budget` corners, 2 pixels apart, one level.
inline PhotoFeatures DetectFeatures(const KYRVision::ImageGray& image, std::size_t budget) {
  KYRVision::FastCornerDetector detector;
  PhotoFeatures features;
  if (!detector.configure(2, 2, std::int64_t(budget), 2) || !detector.initialize(image.width(), image.height()) ||
      !detector.detect(image, 1, false, nullptr, 0.5))
    return features;
  for (const KYRVision::FastCorner& corner : detector.corners) {
    features.descriptors.push_back(corner.descriptors.front());
    features.points.emplace_back(corner.x, corner.y);
  }
  return features;
}

// Per query: whether some stored descriptor lies strictly within maxDistance.
inline std::vector<bool> BruteForceFinds(const std::vector<KYRVision::BinaryDescriptor>& queries,
                                         const std::vector<KYRVision::BinaryDescriptor>& stored,
                                         std::uint32_t maxDistance) {
  std::vector<bool> found(queries.size(), false);
  for (std::size_t q = 0; q < queries.size(); ++q)
    for (const auto& s : stored)
      if (KYRVision::HammingDistance(queries[q], s) < maxDistance) {
        found[q] = true;
        break;
      }
  return found;
}

}  // namespace KYRTest
