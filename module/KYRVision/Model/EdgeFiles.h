#pragma once

#include <string>
#include <vector>

#include "KYRVision/Model/MeshModel.h"

// Binary files of feature edges and edge points: a byte-order flag (1 for
// little-endian, which the writers always use), a uint64 count, then per edge
// six float32 (both ends) or per point three float32 and the uint64 edge index.
namespace KYRVision {

// Both create the missing parent folders. False when a folder cannot be
// created or the file cannot be written completely.
bool SaveEdgeFile(const std::string& path, const std::vector<MeshEdge>& edges);
bool SavePointFile(const std::string& path, const std::vector<EdgePoint>& points);

// Both read files of either byte order. False, with the list untouched, when
// the path is not a regular file, the flag is unknown, or the file ends
// before the records its count announces.
bool LoadEdgeFile(const std::string& path, std::vector<MeshEdge>& edges);
bool LoadPointFile(const std::string& path, std::vector<EdgePoint>& points);

}  // namespace KYRVision
