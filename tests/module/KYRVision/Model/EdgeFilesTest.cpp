/*
 * Round-trips mesh edges and edge points through SaveEdgeFile, SavePointFile and their loaders,
 * and pins down the file layout. Each file holds a one-byte byte-order flag and an 8-byte count,
 * then 24 bytes per edge (two three-float points) or 20 per point (three floats and an 8-byte edge
 * index). A point file written big-endian with cereal's portable archive must load to the same
 * values, and the writers must return false for paths they cannot create.
 */
#include <gtest/gtest.h>

#include <cereal/archives/portable_binary.hpp>

#include <filesystem>
#include <fstream>
#include <vector>

#include "KYRVision/Model/EdgeFiles.h"
#include "support/TestSupport.h"

using KYRVision::EdgePoint;
using KYRVision::MeshEdge;

namespace {

const std::vector<MeshEdge> kEdges = {{Eigen::Vector3f(1, 2, 3), Eigen::Vector3f(-4, 5.5f, 6)},
                                      {Eigen::Vector3f(0, 0, 0), Eigen::Vector3f(7, 8, 9e-3f)}};
// An edge index of 2^40 survives only if the record keeps it in 64 bits.
const std::vector<EdgePoint> kPoints = {{Eigen::Vector3f(0.5f, -1, 2), 0}, {Eigen::Vector3f(3, 4, 5), 1ull << 40}};

void ExpectEqual(const std::vector<MeshEdge>& a, const std::vector<MeshEdge>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].mStart, b[i].mStart);
    EXPECT_EQ(a[i].mEnd, b[i].mEnd);
  }
}

void ExpectEqual(const std::vector<EdgePoint>& a, const std::vector<EdgePoint>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].mPosition, b[i].mPosition);
    EXPECT_EQ(a[i].mEdgeIndex, b[i].mEdgeIndex);
  }
}

}  // namespace

TEST(EdgeFiles, WriteTheirLayoutAndReadBackEqual) {
  KYRTest::TempDir dir;
  // The edge file sits in folders that do not exist yet, and saving must still succeed.
  const std::string edgePath = dir.file("new/folder/edges.bin"), pointPath = dir.file("points.bin");
  ASSERT_TRUE(KYRVision::SaveEdgeFile(edgePath, kEdges));
  ASSERT_TRUE(KYRVision::SavePointFile(pointPath, kPoints));
  // 1 + 8 + 2 * 24 = 57 bytes for two edges.
  EXPECT_EQ(std::filesystem::file_size(edgePath), 1u + 8u + 2u * 24u);
  EXPECT_EQ(std::filesystem::file_size(pointPath), 1u + 8u + 2u * 20u);

  std::vector<MeshEdge> edges;
  std::vector<EdgePoint> points;
  ASSERT_TRUE(KYRVision::LoadEdgeFile(edgePath, edges));
  ASSERT_TRUE(KYRVision::LoadPointFile(pointPath, points));
  ExpectEqual(edges, kEdges);
  ExpectEqual(points, kPoints);

  // Saving an empty list overwrites the earlier file, and reading it back gives an empty list, not
  // a failure.
  ASSERT_TRUE(KYRVision::SavePointFile(pointPath, {}));
  EXPECT_TRUE(KYRVision::LoadPointFile(pointPath, points));
  EXPECT_TRUE(points.empty());
}

TEST(EdgeFiles, BigEndianFilesReadTheSameValues) {
  KYRTest::TempDir dir;
  {
    std::ofstream stream(dir.file("edges.bin"), std::ios::binary);
    cereal::PortableBinaryOutputArchive archive(
        stream,
        cereal::PortableBinaryOutputArchive::Options(cereal::PortableBinaryOutputArchive::Options::Endianness::big));
    archive(std::uint64_t(kPoints.size()));
    for (const EdgePoint& p : kPoints) archive(p.mPosition.x(), p.mPosition.y(), p.mPosition.z(), p.mEdgeIndex);
  }
  std::ifstream in(dir.file("edges.bin"), std::ios::binary);
  EXPECT_EQ(in.get(), 0);  // the big-endian flag
  std::vector<EdgePoint> points;
  ASSERT_TRUE(KYRVision::LoadPointFile(dir.file("edges.bin"), points));
  ExpectEqual(points, kPoints);
}

TEST(EdgeFiles, WritersReportFilesTheyCannotWrite) {
  KYRTest::TempDir dir;
  EXPECT_FALSE(KYRVision::SaveEdgeFile(dir.path(), kEdges));  // a folder, not a file
  std::ofstream(dir.file("plain")) << "x";
  EXPECT_FALSE(KYRVision::SavePointFile(dir.file("plain/points.bin"), kPoints));  // parent is a file
}
