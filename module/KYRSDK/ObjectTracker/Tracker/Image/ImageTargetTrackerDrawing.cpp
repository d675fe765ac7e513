/*
 * Draws a debug picture of image-tracker matches. Two grey images are placed side by side on a
 * canvas as wide as twice the right image, then converted to colour. Every third correspondence is
 * joined by a grey line from its frame point on the left to its target point on the right. Cyan
 * crosses mark the ends that lie far enough from their half's border.
 */
#include <algorithm>
#include <cstring>

#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "KYRVision/Image/ColorConversion.h"
#include "KYRVision/Image/Draw/ColorPalette.h"
#include "KYRVision/Image/Draw/Draw.h"

namespace KYRSDK {
namespace {

// Copies the part of `source` that fits into the half of `canvas` starting at column x0.
void CopyIntoHalf(const KYRVision::ImageGray& source, KYRVision::ImageGray& canvas, int x0, int halfWidth) {
  // Clips the source to the half's width and to the canvas height; a negative width copies
  // nothing.
  const int width = std::min(source.width(), halfWidth), height = std::min(source.height(), canvas.height());
  for (int y = 0; y < height; ++y)
    std::memcpy(canvas.row(y) + x0, source.row(y), std::size_t(std::max(width, 0)) * sizeof(KYRVision::PixelGray));
}

// The ranges are half-open, with the border trimmed from each side of the region starting at
// column x0.
bool Inside(const Eigen::Vector2i& p, int x0, int width, int height, int border) {
  return p.x() >= x0 + border && p.x() < x0 + width - border && p.y() >= border && p.y() < height - border;
}

void DrawCross(KYRVision::ImageRGB& image, const Eigen::Vector2i& centre, const KYRVision::PixelRGB& colour) {
  constexpr int kArm = 2;
  KYRVision::DrawLine(image, centre - Eigen::Vector2i(kArm, 0), centre + Eigen::Vector2i(kArm, 0), colour);
  KYRVision::DrawLine(image, centre - Eigen::Vector2i(0, kArm), centre + Eigen::Vector2i(0, kArm), colour);
}

}  // namespace

void ImageTargetTrackerImpl::drawCorrespondences(const std::vector<const TargetModelPoint*>& points,
                                                 const std::vector<Eigen::Vector2i>& framePoints,
                                                 const KYRVision::ImageGray& left, const KYRVision::ImageGray& right,
                                                 KYRVision::ImageRGB& output) {
  // The canvas height and each half's width come from the right image, so a taller or wider left
  // image is cut off.
  const int half = right.width(), height = right.height();
  KYRVision::ImageGray canvas(2 * half, height, KYRVision::PixelGray{{0}});
  // A right image with zero width or height gives an empty canvas, and the output is cleared.
  if (canvas.empty()) {
    output = KYRVision::ImageRGB();
    return;
  }
  CopyIntoHalf(left, canvas, 0, half);
  CopyIntoHalf(right, canvas, half, half);
  output = KYRVision::ConvertGrayToRGB(canvas);

  // Each end must lie inside the part of the canvas its own image covers.
  const int leftWidth = std::min(left.width(), half), leftHeight = std::min(left.height(), height);
  const KYRVision::PixelRGB gray{{128, 128, 128}};
  const KYRVision::PixelRGB cyan = KYRVision::ColorPalette::Cyan.mRGB;
  constexpr int kCrossBorder = 3;
  // Only every third pair (indices 0, 3, 6, ...) is drawn, and only up to the shorter of the two
  // lists.
  for (std::size_t i = 0; i < std::min(points.size(), framePoints.size()); i += 3) {
    if (!points[i] || points[i]->mLevelPositions.empty()) continue;
    const Eigen::Vector2d& onTarget = points[i]->mLevelPositions.front();
    // Target points use their level-0 position and must fall inside the right half, so they never
    // spill past the canvas edge.
    if (!(onTarget.x() >= 0 && onTarget.y() >= 0 && onTarget.x() < half && onTarget.y() < height)) continue;
    const Eigen::Vector2i start = framePoints[i];
    const Eigen::Vector2i end(half + int(onTarget.x()), int(onTarget.y()));
    // Frame points must lie on the copied part of the left image, so no line starts over the empty
    // canvas.
    if (!Inside(start, 0, leftWidth, leftHeight, 0)) continue;
    KYRVision::DrawLine(output, start, end, gray);
    // The 3-pixel border keeps a cross's 2-pixel arms inside its half.
    if (Inside(start, 0, leftWidth, leftHeight, kCrossBorder)) DrawCross(output, start, cyan);
    if (Inside(end, half, half, height, kCrossBorder)) DrawCross(output, end, cyan);
  }
}

}  // namespace KYRSDK
