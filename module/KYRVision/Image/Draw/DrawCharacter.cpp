/*
 * Draws one glyph of the built-in 8 x 15 font. Each set font bit puts the colour on the matching
 * image pixel, and glyph pixels that fall outside the image are skipped.
 */
#include "KYRVision/Image/Draw/Draw.h"

namespace KYRVision {

bool DrawCharacter(ImageRGB& image, const Eigen::Vector2i& topLeft, const PixelRGB& color, char character) {
  // Codes are signed bytes, so every byte from 128 up is refused too.
  const int code = static_cast<signed char>(character);
  if (code < FontBitmap8x15::kFirstCode) return false;
  // An empty image still counts as drawn, so a caller walking a string keeps going.
  if (image.empty()) return true;
  const ImageGray& font = FontBitmap8x15::image();
  // Glyphs sit side by side in the font image; 'A' (65) starts at column (65 - 32) * 8 = 264.
  const int glyphX = (code - FontBitmap8x15::kFirstCode) * FontBitmap8x15::kGlyphWidth;
  for (int i = 0; i < FontBitmap8x15::kGlyphHeight; ++i) {
    const std::int64_t y = std::int64_t(topLeft.y()) + i;
    if (y < 0 || y >= image.height()) continue;
    for (int j = 0; j < FontBitmap8x15::kGlyphWidth; ++j) {
      const std::int64_t x = std::int64_t(topLeft.x()) + j;
      if (x >= 0 && x < image.width() && font.at(glyphX + j, i)[0] != 0) image.at(int(x), int(y)) = color;
    }
  }
  return true;
}

}  // namespace KYRVision
