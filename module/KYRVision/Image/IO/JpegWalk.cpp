#include <algorithm>
#include <optional>
#include <vector>

#include "KYRVision/Image/IO/ImageFile.h"
#include "KYRVision/Image/IO/ImageFileWalk.h"

namespace KYRVision {
namespace {

constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr std::uint8_t kHuffmanTables = 0xC4;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kQuantizationTables = 0xDB;
constexpr std::uint8_t kProgressiveFrame = 0xC2;

bool IsStartOfFrame(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != kHuffmanTables && marker != 0xC8 && marker != 0xCC;
}
bool IsRestart(std::uint8_t marker) { return marker >= 0xD0 && marker <= 0xD7; }

std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// The tables defined so far. stb keeps its tables in memory it never
// clears, so a scan that uses a table no segment defined decodes with
// garbage (and indexes its arrays with it).
struct DefinedTables {
  bool dc[4] = {}, ac[4] = {}, quantization[4] = {};
};

// Each table: class and id, 16 code counts, then as many symbols as the
// counts add up to. stb sizes its tables for 256 codes and writes past them
// when the counts add up to more.
bool ReadHuffmanTables(const std::uint8_t* data, std::size_t length, DefinedTables& tables) {
  std::size_t at = 0;
  while (at < length) {
    if (length - at < 17) return false;
    const int tableClass = data[at] >> 4, id = data[at] & 15;
    if (tableClass > 1 || id > 3) return false;
    std::size_t codes = 0;
    for (int i = 1; i <= 16; ++i) codes += data[at + i];
    if (codes > 256 || length - at - 17 < codes) return false;
    (tableClass == 0 ? tables.dc : tables.ac)[id] = true;
    at += 17 + codes;
  }
  return true;
}

// Each table: precision and id, then 64 values of one or two bytes.
bool ReadQuantizationTables(const std::uint8_t* data, std::size_t length, DefinedTables& tables) {
  std::size_t at = 0;
  while (at < length) {
    const int precision = data[at] >> 4, id = data[at] & 15;
    if (precision > 1 || id > 3) return false;
    const std::size_t size = precision ? 129 : 65;
    if (length - at < size) return false;
    tables.quantization[id] = true;
    at += size;
  }
  return true;
}

struct Frame {
  bool progressive = false;
  std::uint64_t blocks = 0;  // 8 x 8 blocks of all components
  struct Component {
    int id = 0, quantization = 0;
  };
  std::vector<Component> components;
};

// Frame header: precision, height, width, component count, then per
// component its id, sampling factors and quantization table. False for a
// frame stb cannot take or one beyond the size limit.
bool ReadFrame(const std::uint8_t* data, std::size_t length, Frame& frame) {
  if (length < 6) return false;
  const std::uint64_t height = walk::BigEndian16(data + 1);
  const std::uint64_t width = walk::BigEndian16(data + 3);
  const int count = data[5];
  if (height == 0 || width == 0 || height > kMaxImageDimension || width > kMaxImageDimension) return false;
  if (count < 1 || length != 6 + 3 * std::size_t(count)) return false;
  int maxH = 1, maxV = 1;
  for (int c = 0; c < count; ++c) {
    const int h = data[7 + 3 * c] >> 4, v = data[7 + 3 * c] & 15;
    if (h < 1 || h > 4 || v < 1 || v > 4 || data[8 + 3 * c] > 3) return false;
    maxH = std::max(maxH, h);
    maxV = std::max(maxV, v);
    frame.components.push_back({data[6 + 3 * c], data[8 + 3 * c]});
  }
  for (int c = 0; c < count; ++c) {
    const int h = data[7 + 3 * c] >> 4, v = data[7 + 3 * c] & 15;
    frame.blocks += CeilDiv(CeilDiv(width * h, maxH), 8) * CeilDiv(CeilDiv(height * v, maxV), 8);
  }
  return true;
}

// Scan header: component count, per component its id and table ids, then
// spectral selection and successive approximation. The tables the scan will
// decode with, and the quantization tables of its components, must exist.
bool ScanTablesAreDefined(const std::uint8_t* data, std::size_t length, const Frame& frame,
                          const DefinedTables& tables) {
  if (length < 1) return false;
  const int count = data[0];
  if (count < 1 || length != 4 + 2 * std::size_t(count)) return false;
  const int spectralStart = data[1 + 2 * count], approximationHigh = data[3 + 2 * count] >> 4;
  // Progressive scans use only DC tables (first DC scan) or only AC tables.
  const bool usesDc = !frame.progressive || (spectralStart == 0 && approximationHigh == 0);
  const bool usesAc = !frame.progressive || spectralStart > 0;
  for (int i = 0; i < count; ++i) {
    const int id = data[1 + 2 * i], dc = data[2 + 2 * i] >> 4, ac = data[2 + 2 * i] & 15;
    const auto component = std::find_if(frame.components.begin(), frame.components.end(),
                                        [&](const Frame::Component& c) { return c.id == id; });
    if (component == frame.components.end() || dc > 3 || ac > 3) return false;
    if (!tables.quantization[component->quantization]) return false;
    if ((usesDc && !tables.dc[dc]) || (usesAc && !tables.ac[ac])) return false;
  }
  return true;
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

  DefinedTables tables;
  std::optional<Frame> frame;
  std::uint64_t codedBytes = 0;
  while (nextMarker(marker) && marker != kEndOfImage) {
    if (IsRestart(marker) || marker == 0x01 || marker == 0x00) continue;  // no length follows
    if (size - at < 2) return false;
    const std::size_t length = walk::BigEndian16(bytes + at);
    if (length < 2 || length > size - at) return false;
    const std::uint8_t* data = bytes + at + 2;
    if (marker == kHuffmanTables && !ReadHuffmanTables(data, length - 2, tables)) return false;
    if (marker == kQuantizationTables && !ReadQuantizationTables(data, length - 2, tables)) return false;
    if (IsStartOfFrame(marker)) {
      if (frame) return false;  // one frame per file
      frame.emplace();
      frame->progressive = marker == kProgressiveFrame;
      if (!ReadFrame(data, length - 2, *frame)) return false;
    }
    at += length;
    if (marker == kStartOfScan) {
      if (!frame || !ScanTablesAreDefined(data, length - 2, *frame, tables)) return false;
      codedBytes += SkipScanData(bytes, size, at);
    }
  }
  // Every block codes at least its DC difference, one bit or more, so the
  // coded bytes bound the frame (stb would fill a missing tail with zeros).
  return frame && frame->blocks <= 8 * codedBytes;
}

}  // namespace KYRVision
