#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "KYRSDK/ObjectTracker/Detector/QRCode/QRContourFinder.h"

namespace KYRSDK {
namespace {

using Point = QRContourFinder::Point;

// Far-point distances are compared as truncated integers, so of points at
// nearly the same distance the first one found wins.
std::int32_t TruncatedDistance(double value) {
  return value < double(std::numeric_limits<std::int32_t>::max()) ? std::int32_t(value)
                                                                  : std::numeric_limits<std::int32_t>::max();
}

// The point farthest from the line A x + B y + C = 0 on its non-negative side
// and on its negative side; points within 10 pixels of the line are ignored.
bool FarthestOnBothSides(const std::vector<Point>& points, double A, double B, double C, Point& nonNegative,
                         Point& negative) {
  const double margin = 10.0 * std::sqrt(A * A + B * B);
  std::int32_t bestNonNegative = -1;
  std::int32_t bestNegative = -1;
  for (const Point& p : points) {
    const double value = A * p.x() + B * p.y() + C;
    const double distance = std::abs(value);
    if (distance < margin) continue;
    std::int32_t& best = value >= 0.0 ? bestNonNegative : bestNegative;
    if (distance > double(best)) {
      best = TruncatedDistance(distance);
      (value >= 0.0 ? nonNegative : negative) = p;
    }
  }
  return bestNonNegative >= 0 && bestNegative >= 0;
}

// Intersection of the lines through p with direction angle a and through q with angle b.
bool IntersectLines(const std::pair<Point, double>& first, const std::pair<Point, double>& second, Point& out) {
  const Point u(std::cos(first.second), std::sin(first.second));
  const Point v(std::cos(second.second), std::sin(second.second));
  const double det = u.x() * -v.y() - u.y() * -v.x();
  if (std::abs(det) < 1e-12) return false;
  const Point d = second.first - first.first;
  const double t = (d.x() * -v.y() - d.y() * -v.x()) / det;
  out = first.first + t * u;
  return true;
}

// Principal direction of a point set: half the angle of (var x - var y, 2 cov).
double PrincipalAngle(const std::vector<Point>& points, const Point& centroid) {
  double xx = 0.0, yy = 0.0, xy = 0.0;
  for (const Point& p : points) {
    const Point d = p - centroid;
    xx += d.x() * d.x();
    yy += d.y() * d.y();
    xy += d.x() * d.y();
  }
  return 0.5 * std::atan2(2.0 * xy, xx - yy);
}

}  // namespace

QRContourFinder::Quad QRContourFinder::quadFromContour(const std::vector<Point>& points) const {
  const Quad zero{Point::Zero(), Point::Zero(), Point::Zero(), Point::Zero()};
  if (points.empty()) return zero;

  // The far point c from the first point and the centroid g span the first dividing line.
  const Point& p0 = points.front();
  Point c = p0;
  std::int32_t farthest = -1;
  Eigen::Vector2f sum = Eigen::Vector2f::Zero();
  for (const Point& p : points) {
    const std::int32_t d = TruncatedDistance((p - p0).squaredNorm());
    if (d > farthest) {
      farthest = d;
      c = p;
    }
    sum += p.cast<float>();
  }
  const Point g = (sum * (1.0f / float(points.size()))).cast<double>();
  if (farthest < mMinDiagonalSquared) return zero;

  Point u, w;
  if (!FarthestOnBothSides(points, c.y() - g.y(), g.x() - c.x(), c.x() * g.y() - c.y() * g.x(), w, u)) return zero;
  Point e, f;
  if (!FarthestOnBothSides(points, u.y() - w.y(), w.x() - u.x(), w.y() * u.x() - w.x() * u.y(), e, f)) return zero;
  // F lies left of U -> W and E right of it, so this order runs clockwise on the image.
  return Quad{u, f, w, e};
}

std::pair<QRContourFinder::Point, double> QRContourFinder::fitEdgeLine(const KYRVision::ImageGray& binary,
                                                                       const Point& a, const Point& b) const {
  const double length = (b - a).norm();
  const Point direction = length > 0.0 ? Point((b - a) / length) : Point(1.0, 0.0);
  const Point normal(-direction.y(), direction.x());
  auto pixel = [&](const Point& p) {
    return Eigen::Vector2i(std::clamp(int(std::lround(p.x())), 0, binary.width() - 1),
                           std::clamp(int(std::lround(p.y())), 0, binary.height() - 1));
  };
  auto value = [&](const Eigen::Vector2i& p) { return int(binary.at(p.x(), p.y())[0]); };

  std::vector<Point> edgePoints;
  for (int k = 1; k <= 5; ++k) {
    const Point sample = a + direction * (length * k / 6.0);
    int bestDifference = 0;
    Eigen::Vector2i best;
    for (int offset = -3; offset <= 3; ++offset) {
      const Eigen::Vector2i p = pixel(sample + offset * normal);
      if (value(p) != 0) continue;
      const int difference =
          std::abs(value(pixel(sample + (offset + 1) * normal)) - value(pixel(sample + (offset - 1) * normal)));
      if (difference > bestDifference) {
        bestDifference = difference;
        best = p;
      }
    }
    if (bestDifference > 0) edgePoints.emplace_back(best.x(), best.y());
  }
  if (edgePoints.size() == 5) {
    Point centroid = Point::Zero();
    for (const Point& p : edgePoints) centroid += p;
    centroid /= 5.0;
    return {centroid, PrincipalAngle(edgePoints, centroid)};
  }
  const Point middle = 0.5 * (a + b);
  return {middle, PrincipalAngle({a, b}, middle)};
}

void QRContourFinder::refineQuadByLines(const KYRVision::ImageGray& binary, Quad& quad) const {
  if (binary.empty()) return;
  std::array<std::pair<Point, double>, 4> edges;
  for (int i = 0; i < 4; ++i) edges[i] = fitEdgeLine(binary, quad[i], quad[(i + 1) % 4]);
  // Corner i lies where edge i - 1 (ending at it) meets edge i (starting at it).
  Quad refined = quad;
  for (int i = 0; i < 4; ++i) IntersectLines(edges[(i + 3) % 4], edges[i], refined[i]);
  quad = refined;
}

}  // namespace KYRSDK
