#include <algorithm>

#include "KYRVision/Image/IO/ImageFile.h"
#include "KYRVision/Image/IO/ImageFileWalk.h"

namespace KYRVision {
namespace {

constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr std::uint8_t kHuffmanTables = 0xC4;
constexpr std::uint8_t kStartOfScan = 0xDA;

bool IsStartOfFrame(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != kHuffmanTables && marker != 0xC8 && marker != 0xCC;
}
bool IsRestart(std::uint8_t marker) { return marker >= 0xD0 && marker <= 0xD7; }

std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// Each table: class and id, 16 code counts, then as many symbols as the
// counts add up to. stb sizes its tables for 256 codes and writes past them
// when the counts add up to more.
bool HuffmanTablesAreSound(const std::uint8_t* data, std::size_t length) {
  std::size_t at = 0;
  while (at < length) {
    if (length - at < 17) return false;
    std::size_t codes = 0;
    for (int i = 1; i <= 16; ++i) codes += data[at + i];
    if (codes > 256 || length - at - 17 < codes) return false;
    at += 17 + codes;
  }
  return true;
}

// Frame header: precision, height, width, component count, then per
// component its id, sampling factors and table. Gives the number of 8 x 8
// blocks the frame's components hold, 0 for a frame stb cannot take or one
// beyond the size limit.
std::uint64_t FrameBlockCount(const std::uint8_t* data, std::size_t length) {
  if (length < 6) return 0;
  const std::uint64_t height = walk::BigEndian16(data + 1);
  const std::uint64_t width = walk::BigEndian16(data + 3);
  const int components = data[5];
  if (height == 0 || width == 0 || height > kMaxImageDimension || width > kMaxImageDimension) return 0;
  if (components < 1 || length != 6 + 3 * std::size_t(components)) return 0;
  int maxH = 1, maxV = 1;
  for (int c = 0; c < components; ++c) {
    const int h = data[7 + 3 * c] >> 4, v = data[7 + 3 * c] & 15;
    if (h < 1 || h > 4 || v < 1 || v > 4) return 0;
    maxH = std::max(maxH, h);
    maxV = std::max(maxV, v);
  }
  std::uint64_t blocks = 0;
  for (int c = 0; c < components; ++c) {
    const int h = data[7 + 3 * c] >> 4, v = data[7 + 3 * c] & 15;
    blocks += CeilDiv(CeilDiv(width * h, maxH), 8) * CeilDiv(CeilDiv(height * v, maxV), 8);
  }
  return blocks;
}

// Entropy-coded bytes from `at` up to the next marker other than a restart;
// a stuffed 0xFF 0x00 counts as one byte. `at` ends on that marker's 0xFF.
std::uint64_t SkipScanData(const std::uint8_t* bytes, std::size_t size, std::size_t& at) {
  std::uint64_t coded = 0;
  while (at < size) {
    if (bytes[at] != 0xFF) {
      ++coded;
      ++at;
    } else if (at + 1 < size && bytes[at + 1] == 0x00) {
      ++coded;
      at += 2;
    } else if (at + 1 < size && IsRestart(bytes[at + 1])) {
      at += 2;
    } else {
      break;
    }
  }
  return coded;
}

}  // namespace

bool JpegWalkIsSound(const std::uint8_t* bytes, std::size_t size) {
  // stb, like the standard, lets fill bytes 0xFF precede any marker.
  std::size_t at = 0;
  auto nextMarker = [&](std::uint8_t& marker) {
    while (at < size && bytes[at] != 0xFF) ++at;  // stb skips padding between segments
    while (at < size && bytes[at] == 0xFF) ++at;
    if (at >= size) return false;
    marker = bytes[at++];
    return true;
  };
  std::uint8_t marker = 0;
  if (size < 2 || bytes[0] != 0xFF || !nextMarker(marker) || marker != kStartOfImage) return false;

  std::uint64_t blocks = 0, codedBytes = 0;
  while (nextMarker(marker) && marker != kEndOfImage) {
    if (IsRestart(marker) || marker == 0x01 || marker == 0x00) continue;  // no length follows
    if (size - at < 2) return false;
    const std::size_t length = walk::BigEndian16(bytes + at);
    if (length < 2 || length > size - at) return false;
    const std::uint8_t* data = bytes + at + 2;
    if (marker == kHuffmanTables && !HuffmanTablesAreSound(data, length - 2)) return false;
    if (IsStartOfFrame(marker)) {
      if (blocks != 0) return false;  // one frame per file
      blocks = FrameBlockCount(data, length - 2);
      if (blocks == 0) return false;
    }
    at += length;
    if (marker == kStartOfScan) {
      if (blocks == 0) return false;  // a scan before the frame
      codedBytes += SkipScanData(bytes, size, at);
    }
  }
  // Every block codes at least its DC difference, one bit or more, so the
  // coded bytes bound the frame (stb would fill a missing tail with zeros).
  return blocks != 0 && blocks <= 8 * codedBytes;
}

}  // namespace KYRVision
