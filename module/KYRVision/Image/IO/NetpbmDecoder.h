#pragma once

#include <cstdint>
#include <vector>

// Binary Netpbm images held in memory: "P5" (grey) or "P6" (RGB), then the
// width, the height and the maximum value as decimal numbers separated by
// white space and "#" comments running to the end of their line, one
// white-space byte, and the samples row by row.
namespace KYRVision {

struct NetpbmPixels {
  int mWidth = 0;
  int mHeight = 0;
  int mChannels = 0;                    // 1 for P5, 3 for P6
  const std::uint8_t* mData = nullptr;  // packed rows inside the parsed bytes
};

bool IsNetpbm(const std::vector<std::uint8_t>& bytes);

// False for another format, a malformed header, a side of zero or beyond
// kMaxImageDimension, a maximum value above 255 (two bytes per sample) or
// fewer sample bytes than the header states. Samples are taken as they are
// stored, whatever the maximum value.
bool ParseNetpbm(const std::vector<std::uint8_t>& bytes, NetpbmPixels& pixels);

}  // namespace KYRVision
