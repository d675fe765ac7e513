#include "KYRVision/Model/EdgeSampling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>

namespace KYRVision {
namespace {

// Whole steps along an edge; NaN counts none and huge ratios saturate.
int WholeSteps(double ratio) {
  if (!(ratio > 0.0)) return 0;
  return ratio >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : static_cast<int>(ratio);
}

// A rounded x / v as a cell coordinate, bounded so that the key arithmetic
// stays defined for any input (non-finite coordinates land in extreme cells).
std::int64_t ToCell(double q) {
  constexpr double kLimit = 4.0e18;
  if (!(q > -kLimit)) return std::int64_t(-kLimit);
  if (!(q < kLimit)) return std::int64_t(kLimit);
  return static_cast<std::int64_t>(q);
}

}  // namespace

std::vector<EdgePoint> SampleEdgePoints(const std::vector<MeshEdge>& edges, std::optional<float> voxelSize, float step) {
  std::vector<EdgePoint> points;
  if (!(step > 0.0f)) return points;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const Eigen::Vector3f d = edges[i].mEnd - edges[i].mStart;
    const float length = d.norm();
    const Eigen::Vector3f stride = length > 0.0f ? Eigen::Vector3f(step * d / length) : Eigen::Vector3f(step * d);
    const Eigen::Vector3f middle = 0.5f * (edges[i].mStart + edges[i].mEnd);
    points.push_back({middle, i});
    const int steps = WholeSteps(double(length) / step);
    if (steps <= 3) continue;
    const int n = std::max(2, steps / 2);
    for (int k = 1; k < n; ++k) {
      points.push_back({middle + float(k) * stride, i});
      points.push_back({middle - float(k) * stride, i});
    }
  }
  return voxelSize ? DownsamplePoints(points, *voxelSize) : points;
}

std::vector<EdgePoint> DownsamplePoints(const std::vector<EdgePoint>& points, float voxelSize) {
  if (points.empty() || !(voxelSize > 0.0f)) return points;
  const double v = voxelSize;
  Eigen::Vector3f lo = points.front().mPosition, hi = lo;
  for (const EdgePoint& p : points) {
    lo = lo.cwiseMin(p.mPosition);
    hi = hi.cwiseMax(p.mPosition);
  }
  const std::int64_t x0 = ToCell(std::floor(lo.x() / v)), y0 = ToCell(std::floor(lo.y() / v)), z0 = ToCell(std::floor(lo.z() / v));
  // Unsigned arithmetic: the key wraps instead of overflowing on absurd extents.
  const std::uint64_t nx = std::uint64_t(ToCell(std::ceil(hi.x() / v)) - x0) + 1;
  const std::uint64_t ny = std::uint64_t(ToCell(std::ceil(hi.y() / v)) - y0) + 1;

  std::vector<EdgePoint> kept;
  std::vector<double> keptDistance;
  std::unordered_map<std::uint64_t, std::size_t> slotOfCell;
  slotOfCell.reserve(points.size());
  for (const EdgePoint& p : points) {
    const std::int64_t i = ToCell(std::floor(p.mPosition.x() / v));
    const std::int64_t j = ToCell(std::floor(p.mPosition.y() / v));
    const std::int64_t k = ToCell(std::floor(p.mPosition.z() / v));
    const std::uint64_t key =
        std::uint64_t(i - x0) + (std::uint64_t(j - y0) + std::uint64_t(k - z0) * ny) * nx;
    const Eigen::Vector3d centre((double(i) + 0.5) * v, (double(j) + 0.5) * v, (double(k) + 0.5) * v);
    const double distance = (p.mPosition.cast<double>() - centre).squaredNorm();
    const auto [slot, isNew] = slotOfCell.try_emplace(key, kept.size());
    if (isNew) {
      kept.push_back(p);
      keptDistance.push_back(distance);
    } else if (distance < keptDistance[slot->second]) {
      kept[slot->second] = p;
      keptDistance[slot->second] = distance;
    }
  }
  return kept;
}

}  // namespace KYRVision
