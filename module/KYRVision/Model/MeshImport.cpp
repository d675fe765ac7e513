/*
 * Imports a mesh file through Assimp and flattens the resulting scene into one MeshModel. The
 * constructor reads the raw scene with validation only, checks it with IsConsistent, and only then
 * applies the remaining post-processing. FlattenScene checks the processed scene again and reads
 * one diffuse texture per material. It then copies vertices and faces in two passes: the first
 * counts them and averages the positions, the second fills the pre-sized arrays and measures
 * radius and bounds against that centroid.
 */
#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <limits>

#include "KYRVision/File/FileSystem.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "KYRVision/Model/MeshModel.h"
#include "KYRVision/Model/MeshSceneImport.h"
#include "KYRVision/Model/PlyHeaderCheck.h"

namespace KYRVision {
namespace {

// Keeps the plain constant of the header, which does not include Assimp, equal to these Assimp
// flags.
static_assert(kMeshImportFlags == (aiProcess_CalcTangentSpace | aiProcess_JoinIdenticalVertices |
                                   aiProcess_Triangulate | aiProcess_SortByPType | aiProcess_ValidateDataStructure),
              "import flags");

// Assimp validates the structure too, but the records below index with these
// numbers, so they are checked here before anything is read through them.
bool IsConsistent(const aiScene& scene) {
  // The loops below dereference these arrays, so a positive count with a null array fails here.
  if (scene.mNumMeshes > 0 && !scene.mMeshes) return false;
  std::uint64_t vertices = 0, indices = 0;
  for (unsigned m = 0; m < scene.mNumMeshes; ++m) {
    const aiMesh* mesh = scene.mMeshes[m];
    if (!mesh || (mesh->mNumVertices > 0 && !mesh->mVertices) || (mesh->mNumFaces > 0 && !mesh->mFaces)) return false;
    if (mesh->mMaterialIndex >= scene.mNumMaterials || !scene.mMaterials || !scene.mMaterials[mesh->mMaterialIndex])
      return false;
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
      const aiFace& face = mesh->mFaces[f];
      if (face.mNumIndices == 0 || !face.mIndices) return false;
      // Triangulation trusts the mesh's primitive flags and aborts the process when a face contradicts them.
      const unsigned type = face.mNumIndices == 1   ? aiPrimitiveType_POINT
                            : face.mNumIndices == 2 ? aiPrimitiveType_LINE
                            : face.mNumIndices == 3 ? aiPrimitiveType_TRIANGLE
                                                    : aiPrimitiveType_POLYGON;
      // A face whose index count has no matching bit in mPrimitiveTypes fails here; a 4-index
      // face, for example, needs the POLYGON bit.
      if (!(mesh->mPrimitiveTypes & type)) return false;
      for (unsigned i = 0; i < face.mNumIndices; ++i)
        if (face.mIndices[i] >= mesh->mNumVertices) return false;
      indices += face.mNumIndices;
    }
    vertices += mesh->mNumVertices;
  }
  // Face indices are stored as uint32, and SubMesh offsets and counts as int32, so the totals must
  // fit those types. A scene with no vertices is refused.
  return vertices > 0 && vertices <= std::numeric_limits<std::uint32_t>::max() &&
         indices <= std::uint64_t(std::numeric_limits<std::int32_t>::max());
}

// The first diffuse texture of each material, in material order; empty where
// a material has none or its file cannot be read.
std::vector<ImageRGB> ReadDiffuseTextures(const aiScene& scene, const std::string& textureFolder, bool& hasTextures) {
  // There is one slot per material, so a mesh's mMaterialIndex selects its texture directly.
  std::vector<ImageRGB> textures(scene.mNumMaterials);
  for (unsigned m = 0; m < scene.mNumMaterials; ++m) {
    const aiMaterial* material = scene.mMaterials[m];
    if (!material || aiGetMaterialTextureCount(material, aiTextureType_DIFFUSE) == 0) continue;
    // Set as soon as a material names a diffuse texture, even if its path or file cannot then be
    // read.
    hasTextures = true;
    aiString path;
    if (aiGetMaterialTexture(material, aiTextureType_DIFFUSE, 0, &path) != aiReturn_SUCCESS) continue;
    // An absolute path stands alone; a relative one is taken from the folder.
    textures[m] = ReadImage<PixelRGB>(JoinPath(textureFolder, path.C_Str()));
  }
  return textures;
}

Eigen::Vector3f ToVector(const aiVector3D& v) { return Eigen::Vector3f(v.x, v.y, v.z); }

}  // namespace

bool FlattenScene(const aiScene& scene, const std::string& textureFolder, float scale, MeshModel& mesh) {
  if (!IsConsistent(scene)) return false;
  // Set only after the consistency check, so a refused scene leaves the model unloaded.
  mesh.mLoaded = true;
  const std::vector<ImageRGB> textures = ReadDiffuseTextures(scene, textureFolder, mesh.mHasTextures);

  std::size_t vertexCount = 0, faceCount = 0, indexCount = 0;
  Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
  for (unsigned m = 0; m < scene.mNumMeshes; ++m) {
    const aiMesh& source = *scene.mMeshes[m];
    for (unsigned v = 0; v < source.mNumVertices; ++v) {
      ++vertexCount;
      const Eigen::Vector3d position = (scale * ToVector(source.mVertices[v])).cast<double>();
      // A running mean avoids summing every position: points 0, 2 and 4 give 0, then 1, then 2.
      centroid += (position - centroid) / double(vertexCount);  // running mean
    }
    faceCount += source.mNumFaces;
    for (unsigned f = 0; f < source.mNumFaces; ++f) indexCount += source.mFaces[f].mNumIndices;
    mesh.mHasNormals = mesh.mHasNormals || source.HasNormals();
    mesh.mHasColors = mesh.mHasColors || source.HasVertexColors(0);
  }
  // The centroid must be final before the second pass, which measures the radius from it.
  mesh.mCentroid = centroid.cast<float>();

  mesh.mVertices.resize(vertexCount);
  mesh.mIndices.resize(indexCount);
  mesh.mFaces.resize(faceCount);
  mesh.mSubMeshes.resize(scene.mNumMeshes);
  mesh.mRadius = 0.0f;

  std::size_t vertexBase = 0, indexPos = 0, facePos = 0;
  for (unsigned m = 0; m < scene.mNumMeshes; ++m) {
    const aiMesh& source = *scene.mMeshes[m];
    SubMesh& subMesh = mesh.mSubMeshes[m];
    // Each sub-mesh's slice starts where the previous one's indices ended.
    subMesh.mFirstIndex = static_cast<std::int32_t>(indexPos);

    for (unsigned v = 0; v < source.mNumVertices; ++v) {
      MeshVertex& vertex = mesh.mVertices[vertexBase + v];
      vertex.mPosition = scale * ToVector(source.mVertices[v]);
      if (source.HasTextureCoords(0)) {
        const aiVector3D& uv = source.mTextureCoords[0][v];
        vertex.mTexCoord = Eigen::Vector2f(uv.x, 1.0f - uv.y);
      }
      if (source.HasNormals()) vertex.mNormal = ToVector(source.mNormals[v]);
      if (source.HasVertexColors(0)) {
        const aiColor4D& c = source.mColors[0][v];
        vertex.mColor = Eigen::Vector4f(c.r, c.g, c.b, c.a);
      }
      // The bounds start at +-FLT_MAX from MeshModel's defaults, so the first vertex sets both
      // corners.
      mesh.mRadius = std::max(mesh.mRadius, (vertex.mPosition - mesh.mCentroid).norm());
      mesh.mBoundsMin = mesh.mBoundsMin.cwiseMin(vertex.mPosition);
      mesh.mBoundsMax = mesh.mBoundsMax.cwiseMax(vertex.mPosition);
    }

    const std::size_t firstIndex = indexPos;
    for (unsigned f = 0; f < source.mNumFaces; ++f) {
      const aiFace& sourceFace = source.mFaces[f];
      MeshFace& face = mesh.mFaces[facePos++];
      face.mIndices.resize(sourceFace.mNumIndices);
      for (unsigned i = 0; i < sourceFace.mNumIndices; ++i) {
        // Local indices are offset into the shared vertex list: after a first mesh of 8 vertices,
        // local index 2 becomes 10.
        face.mIndices[i] = static_cast<std::uint32_t>(vertexBase + sourceFace.mIndices[i]);
        mesh.mIndices[indexPos++] = face.mIndices[i];
      }
      // Points and lines (left apart by the primitive sorting) have no normal.
      if (face.mIndices.size() >= 3) {
        const Eigen::Vector3f& p0 = mesh.mVertices[face.mIndices[0]].mPosition;
        const Eigen::Vector3f& p1 = mesh.mVertices[face.mIndices[1]].mPosition;
        const Eigen::Vector3f& p2 = mesh.mVertices[face.mIndices[2]].mPosition;
        const Eigen::Vector3f normal = (p1 - p0).cross(p2 - p0);
        const float length = normal.norm();
        // A degenerate triangle keeps its zero-length cross product instead of dividing by zero.
        face.mNormal = length > 0.0f ? Eigen::Vector3f(normal / length) : normal;
      }
    }
    subMesh.mIndexCount = static_cast<std::int32_t>(indexPos - firstIndex);
    // IsConsistent has already bounded mMaterialIndex by the material count and required a
    // non-null material there.
    subMesh.mTexture = textures[source.mMaterialIndex];
    vertexBase += source.mNumVertices;
  }
  return true;
}

MeshModel::MeshModel(const std::string& modelPath, const std::string& textureFolder, float scale) {
  // A file that fails the PLY header check leaves an unloaded, empty model.
  if (!PassesPlyHeaderCheck(modelPath)) return;
  Assimp::Importer importer;
  const aiScene* scene = nullptr;
  try {
    // The raw scene is checked before the post-processing steps, which assert
    // (ending the process) on indices or primitive flags they did not expect.
    scene = importer.ReadFile(modelPath, aiProcess_ValidateDataStructure);
    // Post-processing runs only on a complete scene that passed IsConsistent. Validation already
    // ran in ReadFile, so its flag is removed here.
    if (scene && !(scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) && IsConsistent(*scene))
      scene = importer.ApplyPostProcessing(kMeshImportFlags & ~aiProcess_ValidateDataStructure);
    else
      scene = nullptr;
  } catch (const std::exception&) {
    // An importer exception is treated like an unreadable file.
    scene = nullptr;
  }
  // An unreadable file is reported through mLoaded alone.
  if (!scene || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE)) return;
  const std::string folder =
      textureFolder.empty() ? std::filesystem::path(modelPath).parent_path().string() : textureFolder;
  // The result is not checked: a refused scene leaves mLoaded false.
  FlattenScene(*scene, folder, scale, *this);
}

}  // namespace KYRVision
