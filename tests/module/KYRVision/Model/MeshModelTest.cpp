/*
 * Loads small OBJ, PLY and STL files through MeshModel and checks what the constructor derives
 * from them. These are positions multiplied by the scale argument, bounds, centroid and radius,
 * the normal, colour and texture flags, triangles with unit outward normals, and one index slice
 * per OBJ object with its material's texture. The TexturedObj fixture writes a PNG, an MTL and an
 * OBJ into a fresh temporary folder before each of its tests. The last test checks when
 * ObjectModel keeps its mesh.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "KYRVision/Image/IO/ImageFile.h"
#include "KYRVision/Model/MeshModel.h"
#include "KYRVision/Model/ObjectModel.h"
#include "MeshFixtures.h"
#include "support/TestSupport.h"

using KYRVision::MeshModel;

constexpr float kMeshTolerance = 1e-6f;  // metres, at millimetre-scale inputs

// Two triangles in two groups with their own materials: "painted" names a
// texture (written as a 4 x 2 PNG with distinct pixels), "bare" names a
// texture file that does not exist.
class TexturedObj : public testing::Test {
 protected:
  void SetUp() override {
    // Seed 7 makes the 4 x 2 pixels repeatable, so the loaded texture can be compared pixel by
    // pixel.
    mTexture = KYRTest::RandomImage<KYRVision::PixelRGB>(4, 2, 7);
    ASSERT_TRUE(KYRVision::SaveImage(mTexture, mDir.file("paint.png")));
    KYRTest::WriteText(mDir.file("model.mtl"),
                           "newmtl painted\nKd 1 1 1\nmap_Kd paint.png\n"
                           "newmtl bare\nKd 1 1 1\nmap_Kd missing.png\n");
    // The second object's triangle reaches vertex 4, which the first object never uses.
    KYRTest::WriteText(mDir.file("model.obj"),
                           "mtllib model.mtl\n"
                           "v 0 0 0\nv 10 0 0\nv 0 10 0\nv 0 0 10\n"
                           "vt 0 0\nvt 1 0\nvt 0 0.25\n"
                           "o first\nusemtl painted\nf 1/1 2/2 3/3\n"
                           "o second\nusemtl bare\nf 1/1 4/2 2/3\n");
  }

  KYRTest::TempDir mDir;
  KYRVision::ImageRGB mTexture;
};

TEST(MeshModel, CubeInMillimetresHasItsBoxCentroidAndRadiusInMetres) {
  KYRTest::TempDir dir;
  const Eigen::Vector3f origin(-20, 10, 30);
  KYRTest::WriteText(dir.file("cube.obj"), KYRTest::CubeObjText(origin, 100));
  // The corners span -20..80, 10..110 and 30..130. At scale 0.001 that is a 0.1 m cube, and its
  // half-diagonal, 0.05 * sqrt(3) or about 0.0866, is the expected radius.
  const MeshModel mesh(dir.file("cube.obj"), "", 0.001f);

  ASSERT_TRUE(mesh.mLoaded);
  const Eigen::Vector3f lo = 0.001f * origin, hi = lo + Eigen::Vector3f::Constant(0.1f);
  EXPECT_LT((mesh.mBoundsMin - lo).norm(), kMeshTolerance);
  EXPECT_LT((mesh.mBoundsMax - hi).norm(), kMeshTolerance);
  EXPECT_LT((mesh.mCentroid - 0.5f * (lo + hi)).norm(), kMeshTolerance);
  EXPECT_NEAR(mesh.mRadius, 0.05f * std::sqrt(3.0f), kMeshTolerance);
  EXPECT_FALSE(mesh.mHasNormals);
  EXPECT_FALSE(mesh.mHasColors);
  EXPECT_FALSE(mesh.mHasTextures);

  EXPECT_EQ(mesh.mVertices.size(), 8u);  // corners joined across faces
  // Without vt or vn lines, texture coordinates and vertex normals stay zero.
  for (const KYRVision::MeshVertex& vertex : mesh.mVertices) {
    EXPECT_EQ(vertex.mTexCoord, Eigen::Vector2f::Zero());
    EXPECT_EQ(vertex.mNormal, Eigen::Vector3f::Zero());
  }

  // Six quads split into two triangles each: 12 faces and 36 indices.
  ASSERT_EQ(mesh.mFaces.size(), 12u);
  ASSERT_EQ(mesh.mIndices.size(), 36u);
  for (std::size_t f = 0; f < mesh.mFaces.size(); ++f) {
    const KYRVision::MeshFace& face = mesh.mFaces[f];
    ASSERT_EQ(face.mIndices.size(), 3u);
    Eigen::Vector3f centre = Eigen::Vector3f::Zero();
    for (int i = 0; i < 3; ++i) {
      // Each face's indices must match the flat index buffer, in the same order.
      EXPECT_EQ(face.mIndices[i], mesh.mIndices[3 * f + i]);
      ASSERT_LT(face.mIndices[i], mesh.mVertices.size());
      centre += mesh.mVertices[face.mIndices[i]].mPosition / 3.0f;
    }
    // Unit, axis-aligned and pointing out of the cube.
    EXPECT_NEAR(face.mNormal.norm(), 1.0f, kMeshTolerance);
    EXPECT_NEAR(face.mNormal.cwiseAbs().maxCoeff(), 1.0f, kMeshTolerance);
    // A positive dot product with the direction from the centroid to the triangle's centre means
    // the normal faces outward.
    EXPECT_GT(face.mNormal.dot(centre - mesh.mCentroid), 0.0f);
  }
  ASSERT_EQ(mesh.mSubMeshes.size(), 1u);
  EXPECT_EQ(mesh.mSubMeshes[0].mFirstIndex, 0);
  EXPECT_EQ(mesh.mSubMeshes[0].mIndexCount, 36);
  EXPECT_TRUE(mesh.mSubMeshes[0].mTexture.empty());
}

TEST_F(TexturedObj, EachMeshGetsItsSliceAndItsMaterialsTexture) {
  const MeshModel mesh(mDir.file("model.obj"), "", 1.0f);
  ASSERT_TRUE(mesh.mLoaded);
  EXPECT_TRUE(mesh.mHasTextures);
  ASSERT_EQ(mesh.mSubMeshes.size(), 2u);
  EXPECT_EQ(mesh.mSubMeshes[0].mFirstIndex, 0);
  EXPECT_EQ(mesh.mSubMeshes[0].mIndexCount, 3);
  EXPECT_EQ(mesh.mSubMeshes[1].mFirstIndex, 3);
  EXPECT_EQ(mesh.mSubMeshes[1].mIndexCount, 3);
  // Indices of the second mesh point past the first mesh's vertices.
  EXPECT_GE(mesh.mIndices[3], 3u);

  const KYRVision::ImageRGB& texture = mesh.mSubMeshes[0].mTexture;
  ASSERT_EQ(texture.width(), mTexture.width());
  ASSERT_EQ(texture.height(), mTexture.height());
  for (int y = 0; y < texture.height(); ++y)
    for (int x = 0; x < texture.width(); ++x) EXPECT_EQ(texture.at(x, y), mTexture.at(x, y)) << x << "," << y;
  // The material that names missing.png leaves its slice without a texture, yet the model still
  // loads.
  EXPECT_TRUE(mesh.mSubMeshes[1].mTexture.empty());

  // v is flipped: the third corner's (0, 0.25) becomes (0, 0.75).
  const Eigen::Vector3f third(0, 10, 0);
  bool found = false;
  for (const KYRVision::MeshVertex& vertex : mesh.mVertices) {
    if (vertex.mPosition != third) continue;
    found = true;
    EXPECT_EQ(vertex.mTexCoord, Eigen::Vector2f(0.0f, 0.75f));
  }
  EXPECT_TRUE(found);
}

TEST_F(TexturedObj, TexturesComeFromTheGivenFolderWhenThereIsOne) {
  KYRTest::TempDir elsewhere;
  const MeshModel fromOther(mDir.file("model.obj"), elsewhere.path(), 1.0f);
  ASSERT_TRUE(fromOther.mLoaded);
  EXPECT_TRUE(fromOther.mSubMeshes[0].mTexture.empty());
  // With a folder given, paint.png is looked up there. The fixture's own folder plus a trailing
  // slash finds it; the empty folder does not.
  const MeshModel fromOwn(mDir.file("model.obj"), mDir.path() + "/", 1.0f);
  EXPECT_FALSE(fromOwn.mSubMeshes[0].mTexture.empty());
}

TEST(MeshModel, PlyCarriesColoursAndNormalsStlItsFacetNormals) {
  KYRTest::TempDir dir;
  KYRTest::WriteText(dir.file("tri.ply"), KYRTest::TrianglePlyText());
  // At scale 0.5 the vertex at (2, 0, 0), the green one, moves to (1, 0, 0), and the bounds top
  // out at (1, 1, 0).
  const MeshModel ply(dir.file("tri.ply"), "", 0.5f);
  ASSERT_TRUE(ply.mLoaded);
  EXPECT_TRUE(ply.mHasColors);
  EXPECT_TRUE(ply.mHasNormals);
  ASSERT_EQ(ply.mVertices.size(), 3u);
  for (const KYRVision::MeshVertex& vertex : ply.mVertices) {
    EXPECT_EQ(vertex.mNormal, Eigen::Vector3f(0, 0, 1));
    EXPECT_NEAR(vertex.mColor.head<3>().sum(), 1.0f, kMeshTolerance);  // one full channel each
    if (vertex.mPosition == Eigen::Vector3f(1, 0, 0)) {
      EXPECT_NEAR(vertex.mColor.y(), 1.0f, kMeshTolerance);
    }
  }
  EXPECT_EQ(ply.mBoundsMax, Eigen::Vector3f(1, 1, 0));
  ASSERT_EQ(ply.mFaces.size(), 1u);
  EXPECT_LT((ply.mFaces[0].mNormal - Eigen::Vector3f(0, 0, 1)).norm(), kMeshTolerance);

  KYRTest::WriteText(dir.file("tri.stl"), KYRTest::TriangleStlText());
  const MeshModel stl(dir.file("tri.stl"), "", 1.0f);
  ASSERT_TRUE(stl.mLoaded);
  ASSERT_EQ(stl.mFaces.size(), 1u);
  EXPECT_LT((stl.mFaces[0].mNormal - Eigen::Vector3f(0, 0, -1)).norm(), kMeshTolerance);
  // The expected centroid (1, 1, 0) is the mean of the three corners, not the centre of their box,
  // which would be (1.5, 1.5, 0).
  EXPECT_LT((stl.mCentroid - Eigen::Vector3f(1, 1, 0)).norm(), kMeshTolerance);
}

TEST(ObjectModel, KeepsTheMeshOnlyWhenAsked) {
  KYRTest::TempDir dir;
  KYRTest::WriteText(dir.file("cube.obj"), KYRTest::CubeObjText(Eigen::Vector3f::Zero(), 100));
  KYRVision::ObjectModelParameters parameters;
  parameters.mScale = 0.01f;
  // Scale 0.01 turns the 100-unit cube into a cube of edge 1, which the max bound checks.
  KYRVision::ObjectModel model(dir.file("cube.obj"), "cube", "", parameters);
  const auto unkept = model.getMeshModel(false);
  EXPECT_NEAR(unkept->mBoundsMax.x(), 1.0f, kMeshTolerance);  // the model's scale
  // Without keeping, each call builds a new mesh, so the pointers differ. After a keeping call,
  // later calls return the kept mesh.
  EXPECT_NE(model.getMeshModel(false), unkept);
  const auto kept = model.getMeshModel(true);
  EXPECT_EQ(model.getMeshModel(false), kept);

  KYRVision::ObjectModel missing(dir.file("none.obj"), "none", "", parameters);
  // A missing file still yields a mesh object, only an unloaded one.
  ASSERT_NE(missing.getMeshModel(false), nullptr);
  EXPECT_FALSE(missing.getMeshModel(false)->mLoaded);
}
