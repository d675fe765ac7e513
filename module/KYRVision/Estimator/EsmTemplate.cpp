/*
 * Holds a grey template with its Sobel gradients, warps an input image into the template frame by
 * a homography, affine or translation matrix, and scores the fit by RMS grey difference.
 * setTemplate and setTemplateInRegion reset the buffers and then fill gradients, either everywhere
 * or only inside given row spans; a pixel whose gradient stays invalid is skipped by warping and
 * by the error. Each warp returns, per template row, the column span that maps inside the image.
 * computeRmsError sums only over those spans, and shouldContinue judges the recorded errors, steps
 * and travels.
 */
#include "KYRVision/Estimator/EsmTemplate.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>

#include "KYRVision/Image/ImageRecycler.h"

namespace KYRVision {

namespace {

// Sobel's division by 4 is a shift, which floors: -5 >> 2 is -2.
static_assert((-5 >> 2) == -2, "gradients rely on an arithmetic right shift");

bool IsValid(const PixelInt2& gradient) { return gradient[0] != kInvalidGradient[0]; }

// Sobel response at interior pixel (j, i), divided by 4 rounding toward -inf.
PixelInt2 Sobel(const ImageGray& I, int j, int i) {
  const PixelGray* above = I.row(i - 1);
  const PixelGray* row = I.row(i);
  const PixelGray* below = I.row(i + 1);
  auto v = [](const PixelGray* r, int x) { return std::int32_t(r[x][0]); };
  // Columns right minus left and rows below minus above, weighted 1, 2, 1. A step from 0 to 100
  // between columns j and j+1 gives gx 400, stored as 100. This needs 1 <= j <= width-2 and 1 <= i
  // <= height-2.
  const std::int32_t gx = v(above, j + 1) + 2 * v(row, j + 1) + v(below, j + 1) - v(above, j - 1) -
                          2 * v(row, j - 1) - v(below, j - 1);
  const std::int32_t gy = v(below, j - 1) + 2 * v(below, j) + v(below, j + 1) - v(above, j - 1) -
                          2 * v(above, j) - v(above, j + 1);
  return PixelInt2{{gx >> 2, gy >> 2}};
}

enum class WarpKind { Homography, Affine, Translation };

// Warps columns [span.begin, span.end) of template row v.
template <WarpKind kind>
void WarpRow(PixelGray* target, const PixelInt2* gradient, const ImageGray& image, const GreyTable* table,
             const Eigen::Matrix3d& M, const Eigen::Vector3d& rowStart, int v, const RowSpan& span) {
  const double W1 = image.width() - 1, H1 = image.height() - 1;
  // With a translation every pixel of row v has the same y, so a negative y zeroes the whole span
  // at once.
  if (kind == WarpKind::Translation && v + M(1, 2) < 0) {
    for (int u = span.begin; u < span.end; ++u) target[u][0] = 0;
    return;
  }
  const Eigen::Vector3d step = M.col(0);
  for (int u = span.begin; u < span.end; ++u) {
    // Affine and translation write 0 here; homography leaves the previous output pixel.
    if (!IsValid(gradient[u])) {
      if (kind != WarpKind::Homography) target[u][0] = 0;
      continue;
    }
    double x, y;
    if (kind == WarpKind::Translation) {
      x = u + M(0, 2);
      y = v + M(1, 2);
    } else {
      const Eigen::Vector3d p = rowStart + u * step;
      x = kind == WarpKind::Homography ? p.x() / p.z() : p.x();
      y = kind == WarpKind::Homography ? p.y() / p.z() : p.y();
    }
    // Negative positions give 0, while positions at or past the last column or row leave the
    // output pixel unwritten.
    if (x < 0 || y < 0) {
      target[u][0] = 0;
      continue;
    }
    // Compared as doubles first: an undefined or huge position is never converted.
    if (x < W1 && y < H1)
      target[u][0] = table ? SampleBilinearFixed(image, *table, x, y) : SampleBilinearFixed(image, x, y);
  }
}

// The span of each template row that falls inside the image, warping each with `warpRow`.
template <typename RowWarp>
RowSpans WarpRows(const ImageGray& templateImage, const GradientImage& templateGradient, ImageGray& out,
                  const ImageGray& image, const GreyTable* table, const Eigen::Matrix3d& M, RowWarp warpRow) {
  RowSpans spans;
  // Returns empty spans, with `out` untouched, for an empty template or for a gradient of another
  // size.
  if (templateImage.empty() || templateGradient.size() != templateImage.size()) return spans;
  if (out.size() != templateImage.size()) out.create(templateImage.size());
  const int Wt = templateImage.width(), Ht = templateImage.height();
  spans.resize(std::size_t(Ht));
  const Eigen::Vector2d bounds(image.width() - 1, image.height() - 1);
  const double lastColumn = Wt - 1;
  for (int v = 0; v < Ht; ++v) {
    const Eigen::Vector3d rowStart = M * Eigen::Vector3d(0, v, 1);
    const auto clip = EsmTemplate::clipRowSpan(bounds, rowStart, M * Eigen::Vector3d(lastColumn, v, 1));
    RowSpan& span = spans[std::size_t(v)];
    // clip holds fractions of the row from column 0 to the last column. With 101 columns and
    // (0.253, 0.5), begin is ceil(25.3) = 26 and end is floor(50) + 1 = 51, exclusive.
    span.begin = std::int32_t(std::ceil(lastColumn * clip.first));
    span.end = std::int32_t(std::floor(lastColumn * clip.second)) + 1;
    // With an empty image the spans are still computed, but nothing is warped.
    if (!image.empty()) warpRow(out.row(v), templateGradient.row(v), image, table, M, rowStart, v, span);
  }
  return spans;
}

}  // namespace

void EsmTemplate::resetTemplate(const ImageGray& image, double centerX, double centerY) {
  // A template renewed every frame keeps its size: its buffers are written
  // again in place when nothing else shares them.
  if (IsRewritableAs(templateImage, image.size()) && !image.empty()) {
    for (int y = 0; y < image.height(); ++y)
      std::copy(image.row(y), image.row(y) + image.width(), templateImage.row(y));
  } else {
    templateImage = image.clone();
  }
  if (IsRewritableAs(templateGradient, templateImage.size()))
    templateGradient.fill(PixelInt2{});
  else
    templateGradient = GradientImage(templateImage.size());
  center = Eigen::Vector2d(centerX, centerY);
  // Only the translation column is written here, and the inverse is recomputed from the whole
  // matrix.
  centerTransform(0, 2) = centerX;
  centerTransform(1, 2) = centerY;
  centerTransformInverse = centerTransform.inverse();
  warpedImage.resize(templateImage.size());
  if (!warpedGradient.mBuffers)
    warpedGradient.create(templateImage.size());
  else
    warpedGradient.resize(templateImage.size());
}

void EsmTemplate::setTemplate(const ImageGray& image, double centerX, double centerY) {
  resetTemplate(image, centerX, centerY);
  computeGradients(templateGradient, templateImage, RowSpans());
}

void EsmTemplate::setTemplateInRegion(const ImageGray& image, const RowSpans& region, double centerX,
                                      double centerY) {
  resetTemplate(image, centerX, centerY);
  // Every gradient is marked invalid first, so only pixels inside the region's spans get one; the
  // rest are skipped by warps and by the error.
  templateGradient.fill(kInvalidGradient);
  computeGradients(templateGradient, templateImage, region);
}

void EsmTemplate::computeGradients(GradientImage& out, const ImageGray& source, const RowSpans& spans) const {
  if (out.empty() || source.empty()) return;
  // Every image involved bounds the loops, so mismatched sizes never reach outside one.
  const int W = std::min(source.width(), out.width());
  const int H = std::min(source.height(), out.height());
  // Without spans, interior pixels are filled where the current template gradient is valid.
  if (spans.empty()) {
    const int validW = std::min(W, templateGradient.width()), validH = std::min(H, templateGradient.height());
    for (int i = 1; i < validH - 1; ++i)
      for (int j = 1; j < validW - 1; ++j)
        if (IsValid(templateGradient.at(j, i))) out.at(j, i) = Sobel(source, j, i);
    return;
  }
  // Sobel needs a neighbour on each side, so the loop covers rows 1 to min(spans.size() - 2, H -
  // 2) and columns from 1 up to W - 2. For example, 10 spans and H 20 give rows 1 to 8.
  const int lastRow = std::min<int>(int(spans.size()) - 2, H - 2);
  for (int i = 1; i <= lastRow; ++i) {
    const int begin = std::max(spans[i].begin, 1), end = std::min(spans[i].end, W - 1);
    for (int j = begin; j < end; ++j) out.at(j, i) = Sobel(source, j, i);
  }
}

std::pair<double, double> EsmTemplate::clipRowSpan(const Eigen::Vector2d& bounds, const Eigen::Vector3d& start,
                                                   const Eigen::Vector3d& end) {
  // The edge functions x, bounds.x*z - x, y and bounds.y*z - y are positive inside the image and
  // linear along the segment, so a sign change at t = r / (r - s) marks a crossing. Example: x
  // going from -10 to 90 with z 1 crosses at t = 0.1, which raises tmin.
  auto edges = [&](const Eigen::Vector3d& p) {
    return Eigen::Vector4d(p.x(), bounds.x() * p.z() - p.x(), p.y(), bounds.y() * p.z() - p.y());
  };
  const Eigen::Vector4d r = edges(start), s = edges(end);
  double tmin = 0, tmax = 1;
  for (int k = 0; k < 4; ++k) {
    // Both ends lie outside the same edge, so no part of the row is inside.
    if (r[k] <= 0 && s[k] <= 0) return {0, 0};
    if (r[k] * s[k] < 0) {
      const double t = r[k] / (r[k] - s[k]);
      if (std::isnan(t)) return {0, 0};  // infinite end points
      if (r[k] < 0)
        tmin = std::max(tmin, t);
      else
        tmax = std::min(tmax, t);
    }
  }
  // The limits from different edges do not overlap, so the row misses the image.
  if (tmin > tmax) return {0, 0};
  return {tmin, tmax};
}

RowSpans EsmTemplate::warpHomography(ImageGray& out, const ImageGray& image, const Eigen::Matrix3d& M,
                                     const GreyTable* table) const {
  return WarpRows(templateImage, templateGradient, out, image, table, M, WarpRow<WarpKind::Homography>);
}

RowSpans EsmTemplate::warpAffine(ImageGray& out, const ImageGray& image, const Eigen::Matrix3d& M,
                                 const GreyTable* table) const {
  return WarpRows(templateImage, templateGradient, out, image, table, M, WarpRow<WarpKind::Affine>);
}

RowSpans EsmTemplate::warpTranslation(ImageGray& out, const ImageGray& image, const Eigen::Matrix3d& M,
                                      const GreyTable* table) const {
  return WarpRows(templateImage, templateGradient, out, image, table, M, WarpRow<WarpKind::Translation>);
}

std::pair<double, double> EsmTemplate::computeRmsError(const RowSpans& spans) const {
  std::int64_t sum = 0, count = 0;
  const int W = std::min({templateImage.width(), warpedImage.width(), templateGradient.width()});
  const int H = std::min({templateImage.height(), warpedImage.height(), templateGradient.height()});
  // Covers rows 1 to min(spans.size() - 2, H - 1), with columns clipped to the image. Example:
  // differences 3 and -4 give sqrt(25 / 2) ≈ 3.54 with count 2.
  const int lastRow = std::min<int>(int(spans.size()) - 2, H - 1);
  for (int i = 1; i <= lastRow; ++i) {
    const int begin = std::max(spans[i].begin, 0), end = std::min(spans[i].end, W);
    for (int j = begin; j < end; ++j) {
      if (!IsValid(templateGradient.at(j, i))) continue;
      const std::int64_t d = std::int64_t(warpedImage.at(j, i)[0]) - templateImage.at(j, i)[0];
      sum += d * d;
      ++count;
    }
  }
  // No pixel: 0 / 0, not a number, so no caller mistakes it for a perfect fit.
  return {std::sqrt(double(sum) / double(count)), double(count)};
}

bool EsmTemplate::shouldContinue() const {
  // Stops past maxIterations, on a non-finite or too small last error or step, on a rising error,
  // or when the error fell by less than minErrorDecrease while travel is settled.
  if (iteration > maxIterations) return false;
  if (!errors.empty() && (!std::isfinite(errors.back()) || errors.back() < minError)) return false;
  if (!steps.empty() && (!std::isfinite(steps.back()) || steps.back() < minStep)) return false;
  if (errors.size() >= 2) {
    const double last = errors.back(), before = errors[errors.size() - 2];
    if (last > before) return false;
    // Written as !(>) so that a NaN travel counts as settled. Example: errors 10 then 9.95 with
    // minErrorDecrease 0.1 differ by -0.05, which stops a settled loop.
    const bool settled = travels.empty() || !(travels.back() > maxSettledTravel);
    if (last - before > -minErrorDecrease && settled) return false;
  }
  return true;
}

}  // namespace KYRVision
