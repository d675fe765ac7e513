#pragma once

// Raster drawing for debug images, and the pixel geometry of segments and
// polygons. Every drawing call clips to the image: nothing is written outside
// it, whatever the coordinates. Positions are (x, y) pixels.

#include <Eigen/Core>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Geometry/SE3.h"
#include "KYRVision/Image/Draw/ColorPalette.h"
#include "KYRVision/Image/Draw/FontBitmap8x15.h"
#include "KYRVision/Image/Image.h"

namespace KYRVision {

// Clips the segment to the rectangle [0, width) x [0, height) (Cohen-Sutherland,
// moved end points truncated toward zero). False when nothing of it is inside.
bool ClipLineToSize(int width, int height, const Eigen::Vector2i& start, const Eigen::Vector2i& end,
                    Eigen::Vector2i& clippedStart, Eigen::Vector2i& clippedEnd);

template <typename P>
bool ClipLine(const Image<P>& image, const Eigen::Vector2i& start, const Eigen::Vector2i& end,
              Eigen::Vector2i& clippedStart, Eigen::Vector2i& clippedEnd) {
  return ClipLineToSize(image.width(), image.height(), start, end, clippedStart, clippedEnd);
}

// Thickness t: 1 sets the pixel; 2 the 2 x 2 block to the lower right; 3 the
// 3 x 3 block around it; 0 and 4 to 127 the square of half-size t / 2 around
// it; 128 and up nothing. A figure that would leave the image is not drawn.
void DrawPoint(ImageRGB& image, const Eigen::Vector2i& position, const PixelRGB& color, std::uint8_t thickness);

// False for an empty image or a segment that misses the image. The
// anti-aliased line spreads the colour over neighbours with BlendLinePixel.
bool DrawLine(ImageRGB& image, const Eigen::Vector2i& start, const Eigen::Vector2i& end, const PixelRGB& color,
              std::uint8_t thickness = 1, bool antiAliased = false);

// One pixel of an anti-aliased line: the colour weighted by the centre of a
// 3 x 3 Gaussian (sigma 0.5) plus the current neighbours under the other
// weights, drawn with DrawPoint.
void BlendLinePixel(ImageRGB& image, int x, int y, const PixelRGB& color, std::uint8_t thickness);

// Midpoint circle. False for an empty image.
bool DrawCircle(ImageRGB& image, const Eigen::Vector2i& center, const PixelRGB& color, int radius,
                std::uint8_t thickness = 1);

// Draws one glyph of the 8 x 15 font with its top-left corner at the
// position, set pixels only (no background). False, with nothing drawn, for
// character codes outside 32 to 127 (bytes from 128 up included).
bool DrawCharacter(ImageRGB& image, const Eigen::Vector2i& topLeft, const PixelRGB& color, char character);

// Glyphs of the 8 x 15 font side by side from the top-left corner, 8 pixels
// apart; a character DrawCharacter refuses ends the text there.
void DrawText(ImageRGB& image, const Eigen::Vector2i& topLeft, const PixelRGB& color, const std::string& text);

// The pixel ((int)(u + 0.5), (int)(v + 0.5)) of a target point seen through
// the pose and the camera. False when the point is not in front of the
// camera or the pixel is not a finite int32 position.
bool ProjectToPixel(const Camera& camera, const SE3& pose, const Eigen::Vector3d& point, Eigen::Vector2i& pixel);

// The segment between two target points; nothing when an end cannot be projected.
void DrawProjectedSegment(const Camera& camera, const SE3& pose, const Eigen::Vector3d& from,
                          const Eigen::Vector3d& to, const PixelRGB& color, ImageRGB& image, std::uint8_t thickness);

// The target frame's axes of the given length: x red, y green, z blue.
// An axis with an end that cannot be projected is left out.
void DrawAxes(const Camera& camera, const SE3& pose, ImageRGB& image, std::uint8_t thickness, double axisLength);

// The closed outline of the first four points (0-1, 1-2, 2-3, 0-3); nothing
// for fewer than four. A side with an end that cannot be projected is left out.
void DrawProjectedQuad(const Camera& camera, const SE3& pose, const std::vector<Eigen::Vector3d>& points,
                       const PixelRGB& color, ImageRGB& image, std::uint8_t thickness);

// Pixels of the segment, both ends included: vertical and horizontal
// segments in increasing order, others by Bresenham from start to end.
// Unless noClipping is set the segment is first clipped to the image (empty
// when it misses); an empty image gives an empty list.
std::vector<Eigen::Vector2i> GetLinePixels(const ImageGray& image, const Eigen::Vector2i& start,
                                           const Eigen::Vector2i& end, bool noClipping);

// One horizontal span per image row covered by a closed polygon.
struct PolygonSpans {
  std::int32_t mFirstRow = -1;
  std::int32_t mLastRow = -1;
  std::int32_t mMinX = 0;  // the image width when there is no span
  std::int32_t mMaxX = -1;
  // (start x, end x) for every row from mFirstRow to mLastRow. Starts below 0
  // and ends beyond the image are clamped; a row beside the image keeps
  // start > end, and callers skip it.
  std::vector<std::pair<std::int32_t, std::int32_t>> mSpans;
};

// Spans of the closed polygon over the image's rows: every edge, the closing
// one included, contributes the pixels GetLinePixels (without clipping) gives
// it; a row with at least two pixels gets the span from its smallest to its
// largest column. Only the image's rows are computed, so far-away vertices
// cost nothing. Fewer than two vertices, or an empty image, give no span.
PolygonSpans ComputePolygonSpans(const ImageGray& image, const std::vector<Eigen::Vector2i>& polygon);

}  // namespace KYRVision
