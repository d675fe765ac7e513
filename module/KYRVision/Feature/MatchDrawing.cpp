/*
 * Draws debug pictures of descriptor matches between two equally sized grayscale images. Both
 * public functions first check that the images match in size and that every match refers to
 * existing points and has a mask bit. They then convert a grayscale image to RGB and walk the
 * matches through one shared filter, which skips masked-out matches and points too close to an
 * edge. A per-layout callback draws cyan circles and lines for each match that passes. The result
 * is built in a local image and copied to the canvas only on success, so a false return leaves the
 * canvas as it was.
 */
#include "KYRVision/Feature/Matching.h"
#include "KYRVision/Image/ColorConversion.h"
#include "KYRVision/Image/Draw/Draw.h"

namespace KYRVision {
namespace {

// Every match refers to existing points and has a mask bit.
bool MatchesAreValid(const std::vector<IndexMatch>& matches, const std::vector<RawCorner>& points1,
                     const std::vector<RawCorner>& points2, const std::vector<bool>& mask) {
  // ForEachDrawnMatch reads mask[i] for every match, so a shorter mask would be read past its end.
  if (mask.size() < matches.size()) return false;
  // Checks every index before any drawing, so the drawing loop can index the point lists without
  // checks.
  for (const IndexMatch& m : matches)
    if (m.queryIndex >= points1.size() || m.trainIndex >= points2.size()) return false;
  return true;
}

// More than one pixel inside the image on every side.
bool WellInside(const RawCorner& p, const ImageGray& image) {
  // With width 100, x from 2 to 97 passes; the same rule holds for y against the height.
  return p.x > 1 && p.x < image.width() - 2 && p.y > 1 && p.y < image.height() - 2;
}

// Calls draw(first point, second point) for every match worth drawing.
template <typename Draw>
void ForEachDrawnMatch(const std::vector<IndexMatch>& matches, const ImageGray& image1, const ImageGray& image2,
                       const std::vector<RawCorner>& points1, const std::vector<RawCorner>& points2,
                       const std::vector<bool>& mask, Draw draw) {
  for (std::size_t i = 0; i < matches.size(); ++i) {
    // Masked-out matches are skipped before their points are looked up.
    if (!mask[i]) continue;
    const RawCorner& first = points1[matches[i].queryIndex];
    const RawCorner& second = points2[matches[i].trainIndex];
    // Both points must pass, each against its own image.
    if (WellInside(first, image1) && WellInside(second, image2))
      draw(Eigen::Vector2i(first.x, first.y), Eigen::Vector2i(second.x, second.y));
  }
}

}  // namespace

bool DrawMatchesSideBySide(const std::vector<IndexMatch>& matches, const ImageGray& image1,
                           const ImageGray& image2, const std::vector<RawCorner>& points1,
                           const std::vector<RawCorner>& points2, const std::vector<bool>& mask,
                           ImageRGB& canvas) {
  // Equal sizes let both layouts share one width and height.
  if (image1.size() != image2.size() || !MatchesAreValid(matches, points1, points2, mask)) return false;
  const int W = image1.width(), H = image1.height();
  // Twice the width holds the two images next to each other in each row.
  ImageGray both(2 * W, H);
  for (int y = 0; y < H; ++y) {
    // Image 1 fills columns 0 .. W-1 of each row and image 2 columns W .. 2W-1 on the next line.
    std::copy(image1.row(y), image1.row(y) + W, both.row(y));
    std::copy(image2.row(y), image2.row(y) + W, both.row(y) + W);
  }
  ImageRGB drawing = ConvertGrayToRGB(both);
  const PixelRGB& cyan = ColorPalette::Cyan.mRGB;
  ForEachDrawnMatch(matches, image1, image2, points1, points2, mask,
                    [&](const Eigen::Vector2i& first, const Eigen::Vector2i& second) {
                      // Points of image 2 move right by W into the right half.
                      const Eigen::Vector2i shifted = second + Eigen::Vector2i(W, 0);
                      DrawCircle(drawing, first, cyan, 2, 1);
                      DrawCircle(drawing, shifted, cyan, 2, 1);
                      DrawLine(drawing, first, shifted, cyan, 1, false);
                    });
  // Written only after all drawing succeeded.
  canvas = drawing;
  return true;
}

bool DrawMatchesOverlaid(const std::vector<IndexMatch>& matches, const ImageGray& image1, const ImageGray& image2,
                         const std::vector<RawCorner>& points1, const std::vector<RawCorner>& points2,
                         const std::vector<bool>& mask, ImageRGB& canvas) {
  if (image1.size() != image2.size() || !MatchesAreValid(matches, points1, points2, mask)) return false;
  // Points of image 1 are drawn in image 2's coordinates, so each line shows how far a point moved
  // between the images.
  ImageRGB drawing = ConvertGrayToRGB(image2);
  const PixelRGB& cyan = ColorPalette::Cyan.mRGB;
  ForEachDrawnMatch(matches, image1, image2, points1, points2, mask,
                    [&](const Eigen::Vector2i& first, const Eigen::Vector2i& second) {
                      // Only the image 2 end gets a circle; the image 1 end is just the start of
                      // the line.
                      DrawCircle(drawing, second, cyan, 2, 1);
                      DrawLine(drawing, first, second, cyan, 1, false);
                    });
  canvas = drawing;
  return true;
}

}  // namespace KYRVision
