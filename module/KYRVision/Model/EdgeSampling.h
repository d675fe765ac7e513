#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "KYRVision/Model/MeshModel.h"

namespace KYRVision {

// Points along each edge, all tagged with the edge's index: its midpoint, and
// for an edge longer than 3 steps the points k steps (k = 1 ... n - 1, with
// n = max(2, L / step / 2)) to either side of it. With a voxel size the
// result is thinned by DownsamplePoints. Empty for a step that is not
// positive, and when the edges would give more than kMaxSampledEdgePoints.
constexpr std::uint64_t kMaxSampledEdgePoints = std::uint64_t(1) << 22;
std::vector<EdgePoint> SampleEdgePoints(const std::vector<MeshEdge>& edges, std::optional<float> voxelSize, float step);

// One point per occupied cube of edge voxelSize (cells aligned to multiples of
// it): the point nearest the cube's centre, the earliest on a tie. Cells come
// in the order of their first point. A voxel size that is not positive
// returns the points unchanged.
std::vector<EdgePoint> DownsamplePoints(const std::vector<EdgePoint>& points, float voxelSize);

}  // namespace KYRVision
