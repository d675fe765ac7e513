/*
 * Feeds broken mesh, edge and point files to every reader and checks that each one refuses them
 * without side effects. MeshModel must come out unloaded, with empty vertices, faces and slices
 * and its bounds at their starting extremes. A missing material library or a texture that is not
 * an image still loads, with an empty texture. LoadEdgeFile and LoadPointFile must return false,
 * leave the caller's one-element vector as it was, and never request more than 1 MiB in a single
 * allocation.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KYRVision/Model/EdgeFiles.h"
#include "KYRVision/Model/MeshModel.h"
#include "MeshFixtures.h"
#include "support/AllocationCeiling.h"
#include "support/TestSupport.h"

// Mesh, edge and point files as they arrive broken. Every reader must refuse
// them cleanly (run under AddressSanitizer).
namespace {

// 2^20 bytes, far below what the 2^60-record counts would need.
constexpr std::size_t kAllocationCeiling = std::size_t(1) << 20;

// Keeps zero and high bytes that a plain string literal would cut short or need escapes for.
std::string Bytes(std::initializer_list<std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

template <typename T>
std::string LittleEndian(T value) {
  std::string bytes(sizeof(T), '\0');
  std::memcpy(&bytes[0], &value, sizeof(T));  // the test machines are little-endian
  return bytes;
}

// A binary STL announcing `count` triangles and holding `present` of them.
std::string BinaryStl(std::uint32_t count, std::uint32_t present) {
  std::string text(80, ' ');
  text += LittleEndian(count);
  for (std::uint32_t t = 0; t < present; ++t) {
    // Normal (0, 0, 1), then corners (0, 0, 0), (1, 0, 0) and (0, 1, 0).
    const float values[12] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    for (float v : values) text += LittleEndian(v);
    text += std::string(2, '\0');
  }
  return text;
}

}  // namespace

TEST(ModelCorruptInput, BrokenMeshFilesGiveEmptyUnloadedModels) {
  struct Case {
    const char* label;
    const char* file;
    std::string text;
    bool loads;
  };
  // Negative OBJ indices count back from the last vertex, so -7 with three vertices falls before
  // the first.
  const std::vector<Case> cases = {
      {"face index past its vertices", "a.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n", false},
      {"negative face index past the start", "b.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -1 -2 -7\n", false},
      {"empty file", "c.obj", "", false},
      {"vertices without faces", "d.obj", "v 0 0 0\nv 1 0 0\n", false},
      {"garbage", "e.obj", Bytes({0xff, 0x00, 0x13, 0x37, 'f', ' ', '1'}), false},
      {"binary STL cut inside its triangles", "f.stl", BinaryStl(1000, 2), false},
      {"binary STL announcing no triangles", "g.stl", BinaryStl(0, 0), false},
      {"PLY cut inside its header", "h.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty fl", false},
      {"PLY header without its end, named otherwise", "h.mesh", "ply\nformat ascii 1.0\nelement vertex 3\n", false},
      {"PLY face naming a missing vertex", "i.ply",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
       "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n",
       false},
      {"PLY with a misspelt element line", "m.ply",
       "ply\nformat ascii 1.0\nelemenv 1 1  1 1\nv 0 1 1\nend_header\n3 0 1 2\n", false},
      {"PLY with binary bytes in its property lines", "n.ply",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float " + Bytes({0x89}) +
           "\nproperty float z\nend_header\n0 0 0\n1 0 0\n0 1 0\n",
       false},
      {"binary PLY cut short", "j.ply",
       "ply\nformat binary_little_endian 1.0\nelement vertex 100\nproperty float x\nproperty float y\n"
       "property float z\nelement face 100\nproperty list uchar int vertex_indices\nend_header\n" +
           LittleEndian(1.0f) + LittleEndian(2.0f),
       false},
      {"missing material library", "k.obj", "mtllib nowhere.mtl\nusemtl x\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", true},
      {"texture that is not an image", "l.obj", "mtllib l.mtl\nusemtl x\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", true},
  };
  KYRTest::TempDir dir;
  // l.mtl points its texture at l.obj, a text file, so the last case has a material whose image
  // cannot be decoded.
  KYRTest::WriteText(dir.file("l.mtl"), "newmtl x\nmap_Kd l.obj\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KYRTest::WriteText(dir.file(c.file), c.text);
    const KYRVision::MeshModel mesh(dir.file(c.file), "", 1.0f);
    EXPECT_EQ(mesh.mLoaded, c.loads);
    if (c.loads) {
      ASSERT_EQ(mesh.mSubMeshes.size(), 1u);
      EXPECT_TRUE(mesh.mSubMeshes[0].mTexture.empty());
      continue;
    }
    EXPECT_TRUE(mesh.mVertices.empty());
    EXPECT_TRUE(mesh.mFaces.empty());
    EXPECT_TRUE(mesh.mSubMeshes.empty());
    // An unloaded model keeps its bounds at their starting extremes: the minimum at the largest
    // float and the maximum at its negative.
    EXPECT_EQ(mesh.mBoundsMin.x(), std::numeric_limits<float>::max());
    EXPECT_EQ(mesh.mBoundsMax.x(), -std::numeric_limits<float>::max());
  }
  EXPECT_FALSE(KYRVision::MeshModel(dir.file("missing.obj"), "", 1.0f).mLoaded);
  // A directory given in place of a file is refused as well.
  EXPECT_FALSE(KYRVision::MeshModel(dir.path(), "", 1.0f).mLoaded);
}

TEST(ModelCorruptInput, BrokenEdgeAndPointFilesAreRefusedAndLeaveTheListAlone) {
  const std::string count2 = LittleEndian(std::uint64_t(2));
  // 2^60 records of 24 or 20 bytes would far exceed both the ceiling and the bytes present.
  const std::string huge = LittleEndian(std::uint64_t(1) << 60);
  const std::string edge(24, '\0'), point(20, '\0');
  struct Case {
    const char* label;
    std::string bytes;
    bool edgeFile;  // else a point file
  };
  // Flag 0 marks big-endian data, as the big-endian round trip shows, so 1 is the other order and
  // 2 is neither.
  const std::vector<Case> cases = {
      {"empty", "", true},
      {"flag only", "\x01", false},
      {"unknown byte-order flag", "\x02" + count2 + edge + edge, true},
      {"cut inside the count", "\x01" + count2.substr(0, 5), true},
      {"edge file cut inside a record", "\x01" + count2 + edge + edge.substr(0, 23), true},
      {"point file cut inside a record", "\x01" + count2 + point + point.substr(0, 12), false},
      {"edge count of 2^60", "\x01" + huge + edge, true},
      {"point count of 2^60", "\x01" + huge + point, false},
  };
  KYRTest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KYRTest::WriteText(dir.file("f.bin"), c.bytes);
    // Starting with one element shows whether a failed load touched the vector.
    std::vector<KYRVision::MeshEdge> edges(1);
    std::vector<KYRVision::EdgePoint> points(1);
    // Counts are checked against the bytes present before anything is sized.
    const KYRTest::AllocationCeiling ceiling(kAllocationCeiling);
    if (c.edgeFile) {
      EXPECT_FALSE(KYRVision::LoadEdgeFile(dir.file("f.bin"), edges));
      EXPECT_EQ(edges.size(), 1u);
    } else {
      EXPECT_FALSE(KYRVision::LoadPointFile(dir.file("f.bin"), points));
      EXPECT_EQ(points.size(), 1u);
    }
    EXPECT_LE(ceiling.largestRequest(), kAllocationCeiling);
  }
  std::vector<KYRVision::MeshEdge> edges;
  EXPECT_FALSE(KYRVision::LoadEdgeFile(dir.file("missing.bin"), edges));
  // A directory given in place of a file is refused.
  EXPECT_FALSE(KYRVision::LoadEdgeFile(dir.path(), edges));
}
