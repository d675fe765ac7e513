/*
 * Plots square points and midpoint-circle outlines into an RGB image. DrawPoint fills a square
 * whose size depends on the thickness, but only when the whole square fits, so a point near the
 * border disappears rather than being cut. DrawCircle walks one octant and mirrors each step eight
 * ways, plotting every position through DrawPoint.
 */
#include "KYRVision/Image/Draw/Draw.h"

namespace KYRVision {

namespace {

void FillSquare(ImageRGB& image, int x0, int y0, int size, const PixelRGB& color) {
  // Rows and columns are not checked here; callers pass only squares that lie wholly in the image.
  for (int y = y0; y < y0 + size; ++y) std::fill(image.row(y) + x0, image.row(y) + x0 + size, color);
}

bool Inside(const ImageRGB& image, std::int64_t x, std::int64_t y) {
  return x >= 0 && y >= 0 && x < image.width() && y < image.height();
}

}  // namespace

void DrawPoint(ImageRGB& image, const Eigen::Vector2i& position, const PixelRGB& color, std::uint8_t thickness) {
  // Thickness 128 and above draws nothing.
  if (image.empty() || thickness >= 128) return;
  const int x = position.x(), y = position.y(), w = image.width(), h = image.height();
  switch (thickness) {
    case 1:
      if (Inside(image, x, y)) image.at(x, y) = color;
      return;
    case 2:
    case 3:
      // Both keep one pixel clear of every edge; 2 draws to the lower right.
      if (x > 0 && x < w - 1 && y > 0 && y < h - 1) {
        if (thickness == 2) FillSquare(image, x, y, 2, color);
        else FillSquare(image, x - 1, y - 1, 3, color);
      }
      return;
    default: {
      // The side is 2r + 1, so even thicknesses grow by one. A thickness of 4 gives r = 2 and a 5
      // x 5 square centred on the point; 0 gives a single pixel.
      const int r = thickness / 2;
      if (x >= r && x < w - r && y >= r && y < h - r) FillSquare(image, x - r, y - r, 2 * r + 1, color);
    }
  }
}

bool DrawCircle(ImageRGB& image, const Eigen::Vector2i& center, const PixelRGB& color, int radius,
                std::uint8_t thickness) {
  if (image.empty()) return false;
  // 64-bit coordinates: centre plus radius may leave the int32 range.
  const std::int64_t cx = center.x(), cy = center.y(), r = radius;
  const auto plot = [&](std::int64_t px, std::int64_t py) {
    if (Inside(image, px, py)) DrawPoint(image, Eigen::Vector2i(int(px), int(py)), color, thickness);
  };
  // err tracks whether the next pixel lies inside or outside the true circle, and x steps inward
  // when it turns positive.
  std::int64_t x = r, err = 1 - r;
  for (std::int64_t y = 1; y <= x; ++y) {
    const std::int64_t next = err > 0 ? x - 1 : x;
    plot(cx + next, cy + y);
    plot(cx + y, cy + next);
    plot(cx - y, cy + next);
    plot(cx - next, cy + y);
    plot(cx - next, cy - y);
    plot(cx - y, cy - next);
    plot(cx + y, cy - next);
    plot(cx + next, cy - y);
    err += err <= 0 ? 2 * y + 1 : 2 * (y - x) + 3;
    x = next;
  }
  // The four axis points are plotted separately because the octant loop starts at y = 1. For
  // radius 0 all four land on the centre.
  plot(cx + r, cy);
  plot(cx, cy + r);
  plot(cx - r, cy);
  plot(cx, cy - r);
  return true;
}

}  // namespace KYRVision
