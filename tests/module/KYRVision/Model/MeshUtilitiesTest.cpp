/*
 * Tests the geometry helpers behind edge models. MeshModel::extractFeatureEdges finds edges where
 * two faces bend by more than an angle in degrees, SampleEdgePoints spreads points along edges at
 * a step with optional voxel thinning, and DownsamplePoints keeps one point per voxel.
 * TriangleMesh gives every triangle three fresh vertices, so faces never share vertex indices.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <vector>

#include "KYRVision/Model/EdgeSampling.h"
#include "KYRVision/Model/MeshModel.h"

using KYRVision::EdgePoint;
using KYRVision::MeshEdge;
using KYRVision::MeshModel;

namespace {

constexpr float kSampleTolerance = 1e-5f;

// A mesh of the given triangles, with their right-handed unit normals.
MeshModel TriangleMesh(const std::vector<std::array<Eigen::Vector3f, 3>>& triangles) {
  // Only vertices and faces are filled; the flat index buffer and the derived fields keep their
  // defaults.
  MeshModel mesh;
  for (const auto& t : triangles) {
    KYRVision::MeshFace face;
    for (const Eigen::Vector3f& p : t) {
      face.mIndices.push_back(static_cast<std::uint32_t>(mesh.mVertices.size()));
      mesh.mVertices.push_back({p});
    }
    face.mNormal = (t[1] - t[0]).cross(t[2] - t[0]).normalized();
    mesh.mFaces.push_back(face);
  }
  return mesh;
}

}  // namespace

TEST(FeatureEdges, OnlyFacesMeetingAtMoreThanTheAngleGiveTheirSharedEdge) {
  const Eigen::Vector3f o(0, 0, 0), x(1, 0, 0), y(0, 1, 0), z(0, 0, 1), xy(1, 1, 0);
  // Corners are stored per face, so shared ones are found by position.
  const MeshModel flat = TriangleMesh({{o, x, xy}, {o, xy, y}});
  // Both halves of the square have normal +z, so their shared diagonal is never a feature edge.
  for (float angle : {1.0f, 45.0f, 89.0f}) EXPECT_TRUE(MeshModel::extractFeatureEdges(flat, angle).empty()) << angle;

  // The first face has normal +z and the second +y, a 90-degree fold along the edge between o and
  // x.
  const MeshModel fold = TriangleMesh({{o, x, xy}, {x, o, z}});
  const std::vector<MeshEdge> edges = MeshModel::extractFeatureEdges(fold, 45.0f);
  ASSERT_EQ(edges.size(), 1u);
  // In the second face's order.
  EXPECT_EQ(edges[0].mStart, x);
  EXPECT_EQ(edges[0].mEnd, o);
  // At exactly 90 the fold no longer counts, so the angle must be exceeded, not just reached.
  EXPECT_TRUE(MeshModel::extractFeatureEdges(fold, 90.0f).empty());

  const MeshModel apart = TriangleMesh({{o, x, y}, {z, x + z, y + z}});
  EXPECT_TRUE(MeshModel::extractFeatureEdges(apart, 45.0f).empty());
}

TEST(SampleEdgePoints, MidpointAndWholeStepsToEitherSide) {
  const std::vector<MeshEdge> edges = {{Eigen::Vector3f(0, 0, 0), Eigen::Vector3f(10, 0, 0)},
                                       {Eigen::Vector3f(0, 1, 0), Eigen::Vector3f(0, 4, 0)},
                                       {Eigen::Vector3f(2, 2, 2), Eigen::Vector3f(2, 2, 2)}};
  // With step 1 and no voxel, the 10-long edge gives the nine interior points 1..9, the 3-long
  // edge only its midpoint 2.5, and the zero-length edge its single position.
  const std::vector<EdgePoint> points = KYRVision::SampleEdgePoints(edges, std::nullopt, 1.0f);
  ASSERT_EQ(points.size(), 9u + 1u + 1u);
  std::vector<float> xs;
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(points[i].mEdgeIndex, 0u);
    EXPECT_NEAR(points[i].mPosition.y(), 0.0f, kSampleTolerance);
    xs.push_back(points[i].mPosition.x());
  }
  // The test fixes only the set of x values, so they are sorted before comparing.
  std::sort(xs.begin(), xs.end());
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(xs[i], 1.0f + i, kSampleTolerance);
  EXPECT_EQ(points[9].mEdgeIndex, 1u);
  EXPECT_LT((points[9].mPosition - Eigen::Vector3f(0, 2.5f, 0)).norm(), kSampleTolerance);
  EXPECT_EQ(points[10].mEdgeIndex, 2u);
  EXPECT_EQ(points[10].mPosition, Eigen::Vector3f(2, 2, 2));

  for (float step : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()})
    EXPECT_TRUE(KYRVision::SampleEdgePoints(edges, std::nullopt, step).empty()) << step;
  EXPECT_TRUE(KYRVision::SampleEdgePoints({}, 0.5f, 1.0f).empty());
  // A voxel of 2 leaves one point per occupied 2-unit cell of the long edge.
  EXPECT_EQ(KYRVision::SampleEdgePoints({edges[0]}, 2.0f, 1.0f).size(), 5u);

  // An edge file can name an edge far longer than the step: refused, not billions of points.
  const KYRVision::MeshEdge huge{Eigen::Vector3f(0, 0, 0), Eigen::Vector3f(1e9f, 0, 0)};
  EXPECT_TRUE(KYRVision::SampleEdgePoints({huge}, std::nullopt, 1.0f).empty());
  const KYRVision::MeshEdge atLimit{Eigen::Vector3f(0, 0, 0), Eigen::Vector3f(float(KYRVision::kMaxSampledEdgePoints), 0, 0)};
  // An edge exactly kMaxSampledEdgePoints long gives one point fewer than its length, as the
  // 10-long edge does.
  EXPECT_EQ(KYRVision::SampleEdgePoints({atLimit}, std::nullopt, 1.0f).size(), KYRVision::kMaxSampledEdgePoints - 1);
}

TEST(DownsamplePoints, KeepsThePointNearestEachVoxelCentreTheFirstOnATie) {
  struct Case {
    const char* label;
    std::vector<EdgePoint> points;
    std::vector<std::uint64_t> keptEdges;  // in the order of their cells' first points
  };
  // With voxel 1, cell centres sit at half units. In the tie case both points are 0.25 from (0.5,
  // 0.5, 0.5), and (-0.5, -0.5, -0.5) is the centre of its cell.
  const std::vector<Case> cases = {
      {"nearer wins", {{{0.1f, 0.1f, 0.1f}, 0}, {{0.45f, 0.55f, 0.5f}, 1}}, {1}},
      {"first stays on a tie", {{{0.25f, 0.5f, 0.5f}, 0}, {{0.75f, 0.5f, 0.5f}, 1}}, {0}},
      {"farther later point loses", {{{0.5f, 0.5f, 0.5f}, 0}, {{0.9f, 0.9f, 0.9f}, 1}}, {0}},
      {"separate voxels", {{{0.5f, 0.5f, 0.5f}, 0}, {{1.5f, 0.5f, 0.5f}, 1}, {{0.5f, -0.5f, 3.5f}, 2}}, {0, 1, 2}},
      {"negative cells", {{{-0.9f, -0.9f, -0.9f}, 0}, {{-0.5f, -0.5f, -0.5f}, 1}}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<EdgePoint> kept = KYRVision::DownsamplePoints(c.points, 1.0f);
    ASSERT_EQ(kept.size(), c.keptEdges.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(kept[i].mEdgeIndex, c.keptEdges[i]);
      // Kept points are the input points unchanged, not averages of their cell.
      EXPECT_EQ(kept[i].mPosition, c.points[c.keptEdges[i]].mPosition);
    }
  }
  const std::vector<EdgePoint> two = cases[0].points;
  // A non-positive or NaN voxel keeps both points.
  for (float voxel : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()})
    EXPECT_EQ(KYRVision::DownsamplePoints(two, voxel).size(), 2u) << voxel;
  EXPECT_TRUE(KYRVision::DownsamplePoints({}, 1.0f).empty());
  // Absurd extents and non-finite points stay defined.
  const std::vector<EdgePoint> wild = {
      {{-3e38f, 0, 0}, 0}, {{3e38f, 3e38f, 3e38f}, 1}, {{std::numeric_limits<float>::quiet_NaN(), 0, 0}, 2}};
  EXPECT_FALSE(KYRVision::DownsamplePoints(wild, 1e-30f).empty());
}
