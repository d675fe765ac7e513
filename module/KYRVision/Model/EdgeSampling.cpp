#include "KYRVision/Model/EdgeSampling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace KYRVision {
namespace {

// Whole steps along an edge; NaN counts none and huge ratios saturate.
int WholeSteps(double ratio) {
  if (!(ratio > 0.0)) return 0;
  return ratio >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : static_cast<int>(ratio);
}

// Points an edge of this length yields on either side of its midpoint: n - 1,
// none up to 3 steps.
int SidePointsOnEdge(float length, float step) {
  const int steps = WholeSteps(double(length) / step);
  return steps <= 3 ? 0 : std::max(2, steps / 2) - 1;
}

// floor(x / v) as a cell coordinate, bounded so that the key arithmetic stays
// defined for any input (non-finite coordinates land in extreme cells). The
// rounding is done by hand: std::floor is a library call on baseline x86-64.
std::int64_t FloorCell(double x, double v) {
  constexpr double kLimit = 4.0e18;
  const double q = x / v;
  if (!(q > -kLimit)) return std::int64_t(-kLimit);
  if (!(q < kLimit)) return std::int64_t(kLimit);
  const std::int64_t t = static_cast<std::int64_t>(q);
  return double(t) > q ? t - 1 : t;
}

// ceil(x / v), bounded alike.
std::int64_t CeilCell(double x, double v) { return -FloorCell(-x, v); }

// Cell key -> slot of the kept point: open addressing with linear probing
// over a power-of-two table kept at most half full, key and slot side by
// side so a probe touches one cache line. A million mostly distinct cells
// go several times faster than through std::unordered_map.
class CellTable {
 public:
  // The slot stored for key, or newSlot after storing it; `inserted` tells which.
  std::size_t findOrInsert(std::uint64_t key, std::size_t newSlot, bool& inserted) {
    if (2 * (mCount + 1) > mEntries.size()) grow();
    Entry& entry = probe(key);
    inserted = entry.slot == kEmpty;
    if (inserted) {
      entry = {key, newSlot};
      ++mCount;
    }
    return entry.slot;
  }

 private:
  struct Entry {
    std::uint64_t key;
    std::size_t slot;
  };
  static constexpr std::size_t kEmpty = std::numeric_limits<std::size_t>::max();

  Entry& probe(std::uint64_t key) {
    const std::size_t mask = mEntries.size() - 1;
    std::size_t at = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 24) & mask;
    while (mEntries[at].slot != kEmpty && mEntries[at].key != key) at = (at + 1) & mask;
    return mEntries[at];
  }

  void grow() {
    std::vector<Entry> old(std::max<std::size_t>(1024, 2 * mEntries.size()), Entry{0, kEmpty});
    old.swap(mEntries);
    for (const Entry& entry : old)
      if (entry.slot != kEmpty) probe(entry.key) = entry;
  }

  std::vector<Entry> mEntries;
  std::size_t mCount = 0;
};

}  // namespace

std::vector<EdgePoint> SampleEdgePoints(const std::vector<MeshEdge>& edges, std::optional<float> voxelSize,
                                        float step) {
  std::vector<EdgePoint> points;
  if (!(step > 0.0f)) return points;
  // Edges come from mesh and edge files: a huge edge over a tiny step would ask for billions of points.
  std::uint64_t total = 0;
  for (const MeshEdge& edge : edges)
    total += 1 + 2 * std::uint64_t(SidePointsOnEdge((edge.mEnd - edge.mStart).norm(), step));
  if (total > kMaxSampledEdgePoints) return points;
  points.reserve(total);
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const Eigen::Vector3f d = edges[i].mEnd - edges[i].mStart;
    const float length = d.norm();
    const Eigen::Vector3f stride = length > 0.0f ? Eigen::Vector3f(step * d / length) : Eigen::Vector3f(step * d);
    const Eigen::Vector3f middle = 0.5f * (edges[i].mStart + edges[i].mEnd);
    points.push_back({middle, i});
    const int sidePoints = SidePointsOnEdge(length, step);
    for (int k = 1; k <= sidePoints; ++k) {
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
  const std::int64_t x0 = FloorCell(lo.x(), v), y0 = FloorCell(lo.y(), v), z0 = FloorCell(lo.z(), v);
  // Unsigned arithmetic: the key wraps instead of overflowing on absurd extents.
  const std::uint64_t nx = std::uint64_t(CeilCell(hi.x(), v) - x0) + 1;
  const std::uint64_t ny = std::uint64_t(CeilCell(hi.y(), v) - y0) + 1;

  std::vector<EdgePoint> kept;
  std::vector<double> keptDistance;
  CellTable cells;
  for (const EdgePoint& p : points) {
    const std::int64_t i = FloorCell(p.mPosition.x(), v);
    const std::int64_t j = FloorCell(p.mPosition.y(), v);
    const std::int64_t k = FloorCell(p.mPosition.z(), v);
    const std::uint64_t key = std::uint64_t(i - x0) + (std::uint64_t(j - y0) + std::uint64_t(k - z0) * ny) * nx;
    const Eigen::Vector3d centre((double(i) + 0.5) * v, (double(j) + 0.5) * v, (double(k) + 0.5) * v);
    const double distance = (p.mPosition.cast<double>() - centre).squaredNorm();
    bool isNew = false;
    const std::size_t slot = cells.findOrInsert(key, kept.size(), isNew);
    if (isNew) {
      kept.push_back(p);
      keptDistance.push_back(distance);
    } else if (distance < keptDistance[slot]) {
      kept[slot] = p;
      keptDistance[slot] = distance;
    }
  }
  return kept;
}

}  // namespace KYRVision
