#pragma once

#include <cstddef>
#include <cstdint>

// Walks over the structure of a file's bytes before stb decodes them. stb
// trusts lengths and sizes it has not checked against the bytes present (a
// PNG data chunk's length, a JPEG Huffman table's code counts, a BMP's size),
// so a few bytes can make it allocate gigabytes or write past a table. A walk
// accepts every well-formed file and refuses a file whose lengths leave its
// bytes, whose size exceeds kMaxImageDimension, or whose pixels could not come
// from the coded data it holds (the decoded size is then bounded by a fixed
// multiple of the file size).
namespace KYRVision {

bool PngWalkIsSound(const std::uint8_t* bytes, std::size_t size);
bool JpegWalkIsSound(const std::uint8_t* bytes, std::size_t size);
bool BmpWalkIsSound(const std::uint8_t* bytes, std::size_t size);

namespace walk {

inline std::uint32_t BigEndian16(const std::uint8_t* p) { return std::uint32_t(p[0]) << 8 | p[1]; }
inline std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
inline std::uint32_t LittleEndian16(const std::uint8_t* p) { return std::uint32_t(p[1]) << 8 | p[0]; }
inline std::uint32_t LittleEndian32(const std::uint8_t* p) {
  return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

}  // namespace walk
}  // namespace KYRVision
