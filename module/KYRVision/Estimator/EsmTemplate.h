#pragma once

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "KYRVision/Image/Image.h"

namespace KYRVision {

// Columns begin .. end-1 of one template row.
struct RowSpan {
  std::int32_t begin = 0;
  std::int32_t end = 0;
};
// One entry per template row, entry i for row i.
using RowSpans = std::vector<RowSpan>;

// A grey-level table: level v becomes table[v].
using GreyTable = std::array<std::uint8_t, 256>;

// Sobel gradients (gx, gy); kInvalidGradient marks a pixel outside the template region.
using GradientImage = ImageInt2;
constexpr PixelInt2 kInvalidGradient{{std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max()}};

// Template of the motion model's image alignment: the template with its
// gradients, the current frame warped into the template frame, and the
// alignment's limits and histories. Warps sample with 15-bit fixed-point
// bilinear weights, only over the part of each row that falls in the image.
// 3 x 3 warps map (u, v) to M (u, v, 1) divided by its third coordinate.
class EsmTemplate {
 public:
  ImageGray templateImage;
  GradientImage templateGradient;
  ImageGray warpedImage;
  GradientImage warpedGradient;
  ImageRGB debugImage;
  std::uint32_t iteration = 0;
  std::vector<double> errors;  // RMS error after each iteration
  std::vector<double> steps;   // size of each update step
  // The furthest a template corner moved in each update, in image pixels.
  std::vector<double> travels;
  Eigen::Matrix3d warp = Eigen::Matrix3d::Zero();
  Eigen::Vector2d center = Eigen::Vector2d::Zero();
  Eigen::Matrix3d centerTransform = Eigen::Matrix3d::Identity();
  Eigen::Matrix3d centerTransformInverse = Eigen::Matrix3d::Identity();
  std::uint32_t maxIterations = 20;
  double minError = 50.0;
  double minStep = 0.01;
  double minErrorDecrease = 1.0;
  // An error that fell by less than minErrorDecrease ends the alignment only
  // after an update that moved no template corner further than this (image
  // pixels): a small decrease over a long step is a plateau being crossed,
  // far from where the error settles, not convergence.
  double maxSettledTravel = 1.0;
  std::uint32_t degreesOfFreedom = 8;  // 2, 5 or 8
  bool debug = false;
  std::string debugFolder;

  // The template becomes a copy of `image`, every interior pixel valid.
  void setTemplate(const ImageGray& image, double centerX, double centerY);
  // As setTemplate, with only the pixels of the region's spans valid.
  void setTemplateInRegion(const ImageGray& image, const RowSpans& region, double centerX, double centerY);

  // Sobel gradients of `source` into `out`: without spans every interior
  // pixel whose template gradient is valid; with spans the interior of rows
  // 1 .. n-2 of the spans. Other pixels keep their values.
  void computeGradients(GradientImage& out, const ImageGray& source, const RowSpans& spans) const;

  // Warp `image` into `out` (template size) and return the span of each
  // template row that falls inside the image. Pixels whose sample would
  // leave the image keep their value; negative positions give 0. With a
  // table, the image is read through it (its pixels, before interpolation).
  RowSpans warpHomography(ImageGray& out, const ImageGray& image, const Eigen::Matrix3d& M,
                          const GreyTable* table = nullptr) const;
  // The affine part of M, no perspective division; invalid template pixels become 0.
  RowSpans warpAffine(ImageGray& out, const ImageGray& image, const Eigen::Matrix3d& M,
                      const GreyTable* table = nullptr) const;
  // Translation by M's third column; invalid template pixels become 0.
  RowSpans warpTranslation(ImageGray& out, const ImageGray& image, const Eigen::Matrix3d& M,
                           const GreyTable* table = nullptr) const;

  // Liang-Barsky in homogeneous coordinates against [0, bounds.x] x [0, bounds.y]:
  // the fractions (tmin, tmax) of the segment inside, (0, 0) when none.
  static std::pair<double, double> clipRowSpan(const Eigen::Vector2d& bounds, const Eigen::Vector3d& start,
                                               const Eigen::Vector3d& end);

  // RMS of warped minus template over the valid pixels of rows 1 .. n-2 of
  // the spans, and their count. Not a number when no pixel counts.
  std::pair<double, double> computeRmsError(const RowSpans& spans) const;

  // Whether the alignment should take another step. A history entry that is
  // not finite stops it, so it never iterates on an undefined error. Without
  // travels every small decrease of the error stops it.
  bool shouldContinue() const;

  // The template rectangle (0, 0)-(Wt, Ht) through the homography, as four
  // red lines one pixel wide. Nothing is drawn for an outline that reaches
  // infinity or lies far beyond any image.
  void drawWarpedOutline(ImageRGB& image, const Eigen::Matrix3d& homography) const;

 private:
  void resetTemplate(const ImageGray& image, double centerX, double centerY);
};

// Bilinear weights of the 15-bit fractions of x and y (x, y >= 0); they sum to about 32768.
// Inline: the warps and the patch sampler call them once per pixel.
struct FixedPointWeights {
  std::uint32_t w00, w10, w01, w11;
};
inline FixedPointWeights BilinearFixedWeights(double x, double y) {
  const std::uint32_t fx = std::uint32_t(std::int64_t(32768.0 * x) & 32767);
  const std::uint32_t fy = std::uint32_t(std::int64_t(32768.0 * y) & 32767);
  return {((32768 - fx) * (32768 - fy)) >> 15, ((32768 - fy) * fx) >> 15, ((32768 - fx) * fy) >> 15, (fx * fy) >> 15};
}

// The fixed-point bilinear sample at (x, y), 0 <= x < W-1, 0 <= y < H-1, of
// `image`'s pixels as `read` gives them.
template <typename Read>
inline std::uint8_t SampleBilinearFixedAs(const ImageGray& image, double x, double y, const Read& read) {
  const int X = int(x), Y = int(y);
  const FixedPointWeights w = BilinearFixedWeights(x, y);
  const PixelGray* top = image.row(Y) + X;
  const PixelGray* bottom = image.row(Y + 1) + X;
  const std::uint32_t sum = w.w00 * read(top[0][0]) + w.w10 * read(top[1][0]) + w.w01 * read(bottom[0][0]) +
                            w.w11 * read(bottom[1][0]);
  return std::uint8_t(sum >> 15);
}

// The fixed-point bilinear sample of `image` at (x, y), 0 <= x < W-1, 0 <= y < H-1.
inline std::uint8_t SampleBilinearFixed(const ImageGray& image, double x, double y) {
  return SampleBilinearFixedAs(image, x, y, [](std::uint32_t v) { return v; });
}

// As above, of the image read through `table`.
inline std::uint8_t SampleBilinearFixed(const ImageGray& image, const GreyTable& table, double x, double y) {
  return SampleBilinearFixedAs(image, x, y, [&table](std::uint8_t v) { return std::uint32_t(table[v]); });
}

}  // namespace KYRVision
