#pragma once

#include <array>
#include <cstdint>

#include "KYRVision/Image/Image.h"

namespace KYRVision {

// The built-in 8 x 15 bitmap font for the character codes 32 to 127, kept as
// one 1-bit image of 768 x 15 pixels (glyph g in columns 8g to 8g + 7). Byte
// i of the table holds pixels 8i to 8i + 7 of the image counted row by row,
// the least significant bit being the leftmost pixel.
struct FontBitmap8x15 {
  static constexpr int kGlyphWidth = 8;
  static constexpr int kGlyphHeight = 15;
  static constexpr int kFirstCode = 32;
  static constexpr int kGlyphCount = 96;
  static constexpr int kImageWidth = kGlyphWidth * kGlyphCount;
  static constexpr int kImageHeight = kGlyphHeight;
  static constexpr int kTableBytes = kImageWidth * kImageHeight / 8;

  static const std::array<std::uint8_t, kTableBytes> kBits;

  // The table decoded to grey (255 where a bit is set, 0 elsewhere); made on
  // first use, thread-safe, shared for the life of the process.
  static const ImageGray& image();
};

}  // namespace KYRVision
