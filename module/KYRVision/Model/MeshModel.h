#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "KYRVision/Image/Image.h"

namespace KYRVision {

struct MeshVertex {
  Eigen::Vector3f mPosition = Eigen::Vector3f::Zero();  // scaled model units
  Eigen::Vector4f mColor = Eigen::Vector4f::Zero();     // RGBA of the first colour set, 0 when absent
  Eigen::Vector2f mTexCoord = Eigen::Vector2f::Zero();  // (u, 1 - v) of the first set, 0 when absent
  Eigen::Vector3f mNormal = Eigen::Vector3f::Zero();    // 0 when absent
};

struct MeshFace {
  std::vector<std::uint32_t> mIndices;  // into MeshModel::mVertices
  // Unit normal of the first three vertices (right-handed); zero for points
  // and lines, unnormalised when the triangle is degenerate.
  Eigen::Vector3f mNormal = Eigen::Vector3f::Zero();
};

// One mesh of the file: its slice of MeshModel::mIndices and its material's
// diffuse texture (empty when the material has none).
struct SubMesh {
  std::int32_t mFirstIndex = 0;
  std::int32_t mIndexCount = 0;
  ImageRGB mTexture;
};

// A feature edge: the two ends of an edge between faces that meet at an angle.
struct MeshEdge {
  Eigen::Vector3f mStart = Eigen::Vector3f::Zero();
  Eigen::Vector3f mEnd = Eigen::Vector3f::Zero();
};

// A point sampled along a feature edge, with the index of that edge.
struct EdgePoint {
  Eigen::Vector3f mPosition = Eigen::Vector3f::Zero();
  std::uint64_t mEdgeIndex = 0;
};

// A mesh file flattened into one vertex list, one index list and per-mesh
// slices, with its diffuse textures, centroid, radius and bounding box.
// Every face index is below mVertices.size().
class MeshModel {
 public:
  // Imports the file through Assimp (triangulated, identical vertices joined)
  // and scales every position by `scale`. Relative texture paths are taken
  // from textureFolder, or from the model's folder when that is empty; a
  // texture that cannot be read stays empty. mLoaded is false, and the model
  // empty with its box at +-FLT_MAX, when the file cannot be imported, holds
  // no vertices, or names a vertex or material it does not have.
  MeshModel(const std::string& modelPath, const std::string& textureFolder, float scale);
  // An empty, not-loaded model.
  MeshModel() = default;

  // Edges shared by two faces whose normals meet at more than angleDegrees
  // (either orientation). Compares every pair of faces: meant for small meshes.
  static std::vector<MeshEdge> extractFeatureEdges(const MeshModel& mesh, float angleDegrees);

  std::vector<MeshVertex> mVertices;    // all meshes, in file order
  std::vector<std::uint32_t> mIndices;  // every face's indices, face after face
  std::vector<MeshFace> mFaces;
  std::vector<SubMesh> mSubMeshes;                      // one per mesh of the file
  float mRadius = 0.0f;                                 // largest distance of a vertex from the centroid
  Eigen::Vector3f mCentroid = Eigen::Vector3f::Zero();  // mean vertex position
  bool mHasColors = false;
  bool mHasTextures = false;  // some material names a diffuse texture
  bool mLoaded = false;
  bool mHasNormals = false;
  Eigen::Vector3f mBoundsMin = Eigen::Vector3f::Constant(std::numeric_limits<float>::max());
  Eigen::Vector3f mBoundsMax = Eigen::Vector3f::Constant(-std::numeric_limits<float>::max());
};

}  // namespace KYRVision
