/*
 * Draws the template rectangle, mapped through a homography, onto an RGB image: each corner is
 * projected with perspective division and rounded to a pixel, then the four sides are drawn in
 * red.
 */
#include <array>
#include <cmath>

#include "KYRVision/Estimator/EsmTemplate.h"
#include "KYRVision/Image/Draw/Draw.h"

namespace KYRVision {

void EsmTemplate::drawWarpedOutline(ImageRGB& image, const Eigen::Matrix3d& homography) const {
  if (image.empty()) return;
  const double Wt = templateImage.width(), Ht = templateImage.height();
  const std::array<Eigen::Vector2d, 4> corners = {Eigen::Vector2d(0, 0), Eigen::Vector2d(Wt, 0),
                                                  Eigen::Vector2d(Wt, Ht), Eigen::Vector2d(0, Ht)};
  std::array<Eigen::Vector2i, 4> pixels;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const Eigen::Vector3d p = homography * Eigen::Vector3d(corners[i].x(), corners[i].y(), 1);
    // Adding 0.5 before the int conversion rounds non-negative coordinates to the nearest pixel,
    // e.g. 3.6 becomes 4.1 and then 4.
    const Eigen::Vector2d q = p.head<2>() / p.z() + Eigen::Vector2d::Constant(0.5);
    // An outline through infinity, or far beyond any image, is not drawn.
    constexpr double kLimit = 1e9;
    // The negated comparison also rejects NaN, as from a corner with a zero third coordinate;
    // returning here draws nothing, since no line is drawn before all four corners pass.
    if (!(std::abs(q.x()) < kLimit && std::abs(q.y()) < kLimit)) return;
    pixels[i] = Eigen::Vector2i(int(q.x()), int(q.y()));
  }
  const PixelRGB red = ColorPalette::Red.mRGB;
  DrawLine(image, pixels[0], pixels[1], red, 1, false);
  DrawLine(image, pixels[1], pixels[2], red, 1, false);
  DrawLine(image, pixels[2], pixels[3], red, 1, false);
  DrawLine(image, pixels[0], pixels[3], red, 1, false);
}

}  // namespace KYRVision
