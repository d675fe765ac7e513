#include <cstdlib>

#include "KYRVision/Image/IO/ImageFile.h"
#include "KYRVision/Image/IO/ImageFileWalk.h"

namespace KYRVision {

// File header (14 bytes: "BM", file size, reserved, pixel offset), then an
// info header of one of the sizes stb reads. Only uncompressed and bit-field
// pixels (compression 0 and 3) are let through: their rows take a known
// number of bytes, and stb would fill rows missing from the file with zeros.
bool BmpWalkIsSound(const std::uint8_t* bytes, std::size_t size) {
  if (size < 18 || bytes[0] != 'B' || bytes[1] != 'M') return false;
  const std::uint64_t pixelOffset = walk::LittleEndian32(bytes + 10);
  const std::uint32_t infoSize = walk::LittleEndian32(bytes + 14);
  if (infoSize != 12 && infoSize != 40 && infoSize != 56 && infoSize != 108 && infoSize != 124) return false;
  if (size - 14 < infoSize) return false;
  const std::uint8_t* info = bytes + 14;
  std::int64_t width = 0, height = 0;
  std::uint32_t bitsPerPixel = 0, compression = 0;
  if (infoSize == 12) {
    width = walk::LittleEndian16(info + 4);
    height = walk::LittleEndian16(info + 6);
    bitsPerPixel = walk::LittleEndian16(info + 10);
  } else {
    width = std::int32_t(walk::LittleEndian32(info + 4));
    height = std::int32_t(walk::LittleEndian32(info + 8));  // negative: rows stored top first
    bitsPerPixel = walk::LittleEndian16(info + 14);
    compression = walk::LittleEndian32(info + 16);
  }
  height = std::llabs(height);
  if (width <= 0 || height == 0 || width > kMaxImageDimension || height > kMaxImageDimension) return false;
  const bool depthKnown = bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == 16 ||
                          bitsPerPixel == 24 || bitsPerPixel == 32;
  if (!depthKnown || (compression != 0 && compression != 3)) return false;
  const std::uint64_t rowBytes = (std::uint64_t(width) * bitsPerPixel + 31) / 32 * 4;
  return pixelOffset <= size && rowBytes * std::uint64_t(height) <= size - pixelOffset;
}

}  // namespace KYRVision
