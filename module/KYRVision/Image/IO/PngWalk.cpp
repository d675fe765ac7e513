#include <cstring>

#include "KYRVision/Image/IO/ImageFile.h"
#include "KYRVision/Image/IO/ImageFileWalk.h"

namespace KYRVision {
namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Deflate codes at most 258 bytes in two bits, so a zlib stream of n bytes
// inflates to at most 1032 n bytes.
constexpr std::uint64_t kDeflateMaxRatio = 1032;

bool IsChunk(const std::uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// Bits per pixel of a colour type and bit depth; 0 for a combination stb refuses.
int BitsPerPixel(int colourType, int depth) {
  const bool depthKnown = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
  if (!depthKnown) return 0;
  switch (colourType) {
    case 0:
      return depth;  // grey
    case 2:
      return depth >= 8 ? 3 * depth : 0;  // RGB
    case 3:
      return depth <= 8 ? depth : 0;  // palette
    case 4:
      return depth >= 8 ? 2 * depth : 0;  // grey and alpha
    case 6:
      return depth >= 8 ? 4 * depth : 0;  // RGBA
    default:
      return 0;
  }
}

}  // namespace

bool PngWalkIsSound(const std::uint8_t* bytes, std::size_t size) {
  if (size < sizeof(kPngSignature) || std::memcmp(bytes, kPngSignature, sizeof(kPngSignature)) != 0) return false;
  std::size_t at = sizeof(kPngSignature);
  std::uint64_t width = 0, height = 0, idatBytes = 0;
  int bitsPerPixel = 0;
  bool first = true;
  while (true) {
    if (size - at < 12) return false;  // length, type and CRC of a chunk; the file ends without IEND
    const std::uint64_t length = walk::BigEndian32(bytes + at);
    const std::uint8_t* type = bytes + at + 4;
    if (length > size - at - 12) return false;
    const std::uint8_t* data = bytes + at + 8;
    if (IsChunk(type, "IHDR")) {
      if (!first || length != 13) return false;
      width = walk::BigEndian32(data);
      height = walk::BigEndian32(data + 4);
      bitsPerPixel = BitsPerPixel(data[9], data[8]);
      if (width == 0 || height == 0 || width > kMaxImageDimension || height > kMaxImageDimension) return false;
      if (bitsPerPixel == 0) return false;
    } else if (first && !IsChunk(type, "CgBI")) {  // stb reads Apple's CgBI chunk before IHDR
      return false;
    } else if (IsChunk(type, "IDAT")) {
      idatBytes += length;
    } else if (IsChunk(type, "IEND")) {
      break;
    }
    first = first && IsChunk(type, "CgBI");
    at += 12 + length;
  }
  // Interlaced or not, the filtered rows hold at least this many bytes.
  const std::uint64_t leastRawBytes = height * (width * std::uint64_t(bitsPerPixel) / 8);
  return leastRawBytes <= kDeflateMaxRatio * idatBytes;
}

}  // namespace KYRVision
