#include "KYRVision/Image/Draw/Draw.h"

namespace KYRVision {

void DrawText(ImageRGB& image, const Eigen::Vector2i& topLeft, const PixelRGB& color, const std::string& text) {
  Eigen::Vector2i position = topLeft;
  for (const char character : text) {
    if (!DrawCharacter(image, position, color, character)) return;
    // Far right of any image: the rest cannot show, and the position must not overflow.
    if (position.x() > image.width()) return;
    position.x() += FontBitmap8x15::kGlyphWidth;
  }
}

}  // namespace KYRVision
