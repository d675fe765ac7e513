#pragma once

#include <string>

#include "KYRVision/Model/MeshModel.h"

// The two steps of a mesh import, apart so they can be measured apart. Only
// MeshImport.cpp and the import benchmark see Assimp itself.
struct aiScene;

namespace KYRVision {

// Assimp post-processing of every import: tangent space, joined identical
// vertices, triangulation and sorting by primitive type, with Assimp's own
// validation of the data structure on top.
constexpr unsigned kMeshImportFlags = 0x800B | 0x400;

// Flattens an imported scene into `mesh` (which must be empty), scaling every
// position and reading the diffuse textures relative to textureFolder. False,
// with `mesh` left empty, when the scene has no vertices, a face names a
// vertex its mesh lacks, a mesh names a material the scene lacks, or the
// totals do not fit the index types.
bool FlattenScene(const aiScene& scene, const std::string& textureFolder, float scale, MeshModel& mesh);

}  // namespace KYRVision
