/*
 * Finds feature edges by testing every pair of faces for two corners at the same position and for
 * normals further apart than the given angle.
 */
#include <cmath>
#include <limits>

#include "KYRVision/Model/MeshModel.h"

namespace KYRVision {

std::vector<MeshEdge> MeshModel::extractFeatureEdges(const MeshModel& mesh, float angleDegrees) {
  const float minCosine = std::cos(angleDegrees * 3.1415927f / 180.0f);
  const float tolerance = std::numeric_limits<float>::epsilon();
  auto position = [&](std::uint32_t index) -> const Eigen::Vector3f& { return mesh.mVertices[index].mPosition; };

  std::vector<MeshEdge> edges;
  std::vector<std::uint32_t> shared;
  for (std::size_t a = 0; a < mesh.mFaces.size(); ++a) {
    const MeshFace& faceA = mesh.mFaces[a];
    for (std::size_t b = a + 1; b < mesh.mFaces.size(); ++b) {
      const MeshFace& faceB = mesh.mFaces[b];
      // Vertices are compared by position: the same corner may be stored
      // twice when its attributes differ between the faces.
      shared.clear();
      for (const std::uint32_t ib : faceB.mIndices) {
        for (const std::uint32_t ia : faceA.mIndices) {
          if ((position(ib) - position(ia)).norm() <= tolerance) {
            shared.push_back(ib);
            // Stops at the first match so that one corner of faceB is counted once.
            break;
          }
        }
      }
      // With the absolute dot product, opposite normals count as parallel. At 30 degrees minCosine
      // is about 0.866, so two faces at right angles (dot 0) yield an edge and coplanar ones (dot
      // 1) do not.
      if (shared.size() >= 2 && minCosine > std::abs(faceA.mNormal.dot(faceB.mNormal)))
        edges.push_back({position(shared[0]), position(shared[1])});
    }
  }
  return edges;
}

}  // namespace KYRVision
