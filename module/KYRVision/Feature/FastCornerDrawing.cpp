/*
 * Draws a corner list onto an RGB image for debugging: the count as red text, then for each corner
 * a cyan cross at its truncated pyramid position and a ring whose radius and colour rise with its
 * level.
 */
#include <string>

#include "KYRVision/Feature/FastCornerDetector.h"
#include "KYRVision/Image/Draw/Draw.h"

namespace KYRVision {

void FastCornerDetector::drawCorners(const std::vector<FastCorner>& list, ImageRGB& image) const {
  const int W = image.width(), H = image.height();
  DrawText(image, {10, H - 20}, ColorPalette::Red.mRGB, "# of corners : " + std::to_string(list.size()));

  for (const FastCorner& corner : list) {
    const int x = int(corner.pyramidX), y = int(corner.pyramidY);
    // The cross reaches one pixel each way, so it needs x in 2 .. W - 3 and y likewise; the rings
    // skip this test.
    if (!image.empty() && x > 1 && x < W - 2 && y > 1 && y < H - 2) {
      for (const auto& d : {Eigen::Vector2i(0, 0), Eigen::Vector2i(1, 0), Eigen::Vector2i(-1, 0),
                            Eigen::Vector2i(0, 1), Eigen::Vector2i(0, -1)})
        image.at(x + d.x(), y + d.y()) = ColorPalette::Cyan.mRGB;
    }
    // Rings grow with the highest level the corner reached.
    if (corner.level == 1)
      DrawCircle(image, {x, y}, ColorPalette::Blue.mRGB, 3, 1);
    else if (corner.level == 2)
      DrawCircle(image, {x, y}, ColorPalette::Green.mRGB, 5, 1);
    else if (corner.level > 2)
      DrawCircle(image, {x, y}, ColorPalette::Red.mRGB, 7, 1);
  }
}

}  // namespace KYRVision
