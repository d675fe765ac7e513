#pragma once

#include <cstdint>

// The readers the model-file entry picks by the input's first byte; the seed
// writer puts that byte in front of each file it writes.
namespace KYRFuzz {

enum class ModelReader : std::uint8_t { kEdges, kPoints, kObj, kPly, kStl };
inline constexpr int kModelReaderCount = 5;

inline const char* ModelFileExtension(ModelReader reader) {
  static const char* const kExtensions[kModelReaderCount] = {".edges", ".points", ".obj", ".ply", ".stl"};
  return kExtensions[int(reader)];
}

}  // namespace KYRFuzz
