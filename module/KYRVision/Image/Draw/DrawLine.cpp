/*
 * Draws straight segments into an RGB image, either plainly with Bresenham steps or as a blended
 * trace two pixels wide. DrawLine clips through ClipLine only when an end lies outside the image,
 * then hands the integer ends to one of the two walkers. Both walkers plot through DrawPoint, so
 * thickness follows its rules. ClipLineToSize does a Cohen–Sutherland clip against a width x
 * height rectangle. BlendLinePixel mixes the colour with the current 3 x 3 neighbourhood before
 * plotting.
 */
#include "KYRVision/Image/Draw/Draw.h"

#include <cmath>
#include <cstdlib>

namespace KYRVision {

namespace {

// Region-code bits: a point can carry one horizontal and one vertical bit at once, and 0 means
// inside.
enum OutCode : int { kLeft = 1, kRight = 2, kTop = 4, kBottom = 8 };

int OutCodeOf(const Eigen::Vector2i& p, int width, int height) {
  int code = 0;
  if (p.x() < 0) code |= kLeft;
  else if (p.x() >= width) code |= kRight;
  if (p.y() < 0) code |= kTop;
  else if (p.y() >= height) code |= kBottom;
  return code;
}

// Gaussian of sigma 0.5 over 3 x 3, normalised to sum 1.
constexpr float kBlendCorner = 0.011343737f;
constexpr float kBlendEdge = 0.0838195f;
constexpr float kBlendCenter = 0.619347f;

void DrawPlainLine(ImageRGB& image, Eigen::Vector2i p, const Eigen::Vector2i& end, const PixelRGB& color,
                   std::uint8_t thickness) {
  const int dx = std::abs(end.x() - p.x()), dy = std::abs(end.y() - p.y());
  const int sx = p.x() < end.x() ? 1 : -1, sy = p.y() < end.y() ? 1 : -1;
  // The error starts at half the dominant delta. For a step of (4, 1) it is 2, and the single y
  // step comes on the third move, giving (0,0), (1,0), (2,0), (3,1), (4,1).
  int err = (dx > dy ? dx : -dy) / 2;
  for (;;) {
    DrawPoint(image, p, color, thickness);
    if (p == end) break;
    // Both tests use the error from before either update, so a diagonal move changes x and y in
    // the same step.
    const int e = err;
    if (e > -dx) {
      err -= dy;
      p.x() += sx;
    }
    if (e < dy) {
      err += dx;
      p.y() += sy;
    }
  }
}

void DrawAntiAliasedLine(ImageRGB& image, Eigen::Vector2i a, Eigen::Vector2i b, const PixelRGB& color,
                         std::uint8_t thickness) {
  // Walk the major axis; the minor coordinate follows in single precision.
  const bool steep = std::abs(b.x() - a.x()) < std::abs(b.y() - a.y());
  const int major = steep ? 1 : 0, minor = 1 - major;
  // Ordering the ends by the major axis lets the loop count upward between them.
  if (a[major] > b[major]) std::swap(a, b);
  // Each major position lights the floor of the minor coordinate and the pixel after it, turning
  // back to (x, y) order for steep lines.
  const auto plotPair = [&](int m, int n) {
    for (int k = 0; k < 2; ++k) {
      if (steep) BlendLinePixel(image, n + k, m, color, thickness);
      else BlendLinePixel(image, m, n + k, color, thickness);
    }
  };
  // Equal major coordinates mean both ends coincide, because the major delta is at least the minor
  // one, so any gradient does.
  const float gradient =
      a[major] == b[major] ? 1.0f : float(b[minor] - a[minor]) / float(b[major] - a[major]);
  // Both ends are plotted first. The loop then covers only the interior major positions, advancing
  // the minor coordinate by one gradient per step from the start.
  plotPair(a[major], a[minor]);
  plotPair(b[major], b[minor]);
  float n = float(a[minor]) + gradient;
  for (int m = a[major] + 1; m < b[major]; ++m) {
    plotPair(m, int(std::floor(n)));
    n += gradient;
  }
}

}  // namespace

bool ClipLineToSize(int width, int height, const Eigen::Vector2i& start, const Eigen::Vector2i& end,
                    Eigen::Vector2i& clippedStart, Eigen::Vector2i& clippedEnd) {
  // Without a pixel the borders cross and the clipping would never settle.
  if (width <= 0 || height <= 0) return false;
  Eigen::Vector2i p0 = start, p1 = end;
  int code0 = OutCodeOf(p0, width, height), code1 = OutCodeOf(p1, width, height);
  for (;;) {
    if ((code0 | code1) == 0) {
      clippedStart = p0;
      clippedEnd = p1;
      return true;
    }
    // A shared bit puts both points beyond the same border, so no part of the segment can be
    // inside.
    if (code0 & code1) return false;
    // Only the first point still outside moves, and only onto the first border its code names. The
    // loop repeats until both codes clear or share a bit.
    const bool moveStart = code0 != 0;
    const int code = moveStart ? code0 : code1;
    // The moved point lies on the segment between the two current points, so
    // its coordinates stay inside the int32 range of the end points.
    const double x0 = p0.x(), y0 = p0.y();
    const double dx = double(p1.x()) - x0, dy = double(p1.y()) - y0;
    double x, y;
    // The divisor is the delta across the border being crossed. It is non-zero because a shared
    // bit would already have returned. From (5, -10) to (5, 10) in a 20 x 20 image, the top clip
    // gives (5, 0).
    if (code & kBottom) {
      y = height - 1;
      x = x0 + (height - 1 - y0) * dx / dy;
    } else if (code & kTop) {
      y = 0;
      x = x0 - y0 * dx / dy;
    } else if (code & kRight) {
      x = width - 1;
      y = y0 + (width - 1 - x0) * dy / dx;
    } else {
      x = 0;
      y = y0 - x0 * dy / dx;
    }
    // Truncation toward zero turns the crossing into integer pixels before its code is recomputed.
    const Eigen::Vector2i moved(static_cast<int>(x), static_cast<int>(y));
    if (moveStart) {
      p0 = moved;
      code0 = OutCodeOf(p0, width, height);
    } else {
      p1 = moved;
      code1 = OutCodeOf(p1, width, height);
    }
  }
}

bool DrawLine(ImageRGB& image, const Eigen::Vector2i& start, const Eigen::Vector2i& end, const PixelRGB& color,
              std::uint8_t thickness, bool antiAliased) {
  if (image.empty()) return false;
  Eigen::Vector2i a = start, b = end;
  // Segments with both ends already in the image skip clipping and keep their exact ends.
  const bool inside = image.contains(a.x(), a.y()) && image.contains(b.x(), b.y());
  if (!inside && !ClipLine(image, start, end, a, b)) return false;
  if (antiAliased) DrawAntiAliasedLine(image, a, b, color, thickness);
  else DrawPlainLine(image, a, b, color, thickness);
  return true;
}

// Each channel is the centre weight times the new colour plus the Gaussian weights times the eight
// current neighbours. Neighbours outside the image add nothing. The mixed pixel is then drawn with
// the given thickness.
void BlendLinePixel(ImageRGB& image, int x, int y, const PixelRGB& color, std::uint8_t thickness) {
  if (image.empty()) return;
  PixelRGB blended;
  for (int c = 0; c < 3; ++c) {
    // 8-bit sum; the weights add up to 1, so it stays below 256.
    std::uint8_t sum = std::uint8_t(int(kBlendCenter * float(color[c])));
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        if (dx == 0 && dy == 0) continue;
        const std::int64_t nx = std::int64_t(x) + dx, ny = std::int64_t(y) + dy;
        if (nx < 0 || ny < 0 || nx >= image.width() || ny >= image.height()) continue;
        const float weight = (dx != 0 && dy != 0) ? kBlendCorner : kBlendEdge;
        sum = std::uint8_t(sum + int(weight * float(image.at(int(nx), int(ny))[c])));
      }
    blended[c] = sum;
  }
  DrawPoint(image, Eigen::Vector2i(x, y), blended, thickness);
}

}  // namespace KYRVision
