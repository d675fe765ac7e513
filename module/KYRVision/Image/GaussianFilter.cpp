/*
 * Builds separable Gaussian kernels and smooths grey images with them, either in double precision
 * or in 8-bit fixed point. GaussianBlur makes a filter and calls apply, which sizes the
 * destination and a temporary. It then runs the row pass on each source row into the temporary.
 * Once a full window of rows is ready, it runs the column pass into the destination. Each pass in
 * the kernels namespace lets the AVX2 routine handle what it can when available, and scalar loops
 * finish from the column that routine returns.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Core/Simd.h"
#include "KYRVision/Image/Filters.h"
#include "KYRVision/Image/ImageKernels.h"

namespace KYRVision {
namespace kernels {
namespace {

void FloatHorizontalRange(const std::uint8_t* source, double* temporary, const double* taps, int radius, int begin,
                          int end) {
  // Only columns with a whole window are computed, so callers keep begin at least radius and end
  // at most width - radius.
  for (int x = begin; x < end; ++x) {
    double sum = 0.0;
    for (int k = 0; k <= 2 * radius; ++k) sum += taps[k] * source[x - radius + k];
    temporary[x] = sum;
  }
}

void FixedHorizontalRange(const std::uint8_t* source, std::uint8_t* temporary, int width, const std::int32_t* taps,
                          int radius, int begin, int end) {
  for (int x = begin; x < end; ++x) {
    std::uint32_t sum = 0;
    for (int k = 0; k <= 2 * radius; ++k) {
      const int xx = x - radius + k;
      // Taps that fall outside the row are dropped, which treats those pixels as 0.
      if (xx >= 0 && xx < width) sum += std::uint32_t(taps[k]) * source[xx];
    }
    // The shift undoes the 256 scale of the taps, truncating.
    temporary[x] = std::uint8_t(sum >> 8);
  }
}

}  // namespace

void GaussianFloatHorizontal(const std::uint8_t* source, double* temporary, int width, const double* taps,
                             int radius) {
  int done = radius;
  if (UseAvx2()) {
    // One widened copy of the row is kept per thread and reused across calls. The AVX2 routine
    // returns the first column it did not compute.
    thread_local std::vector<double> widened;
    widened.resize(std::size_t(width));
    done = avx2::GaussianFloatHorizontal(source, temporary, widened.data(), width, taps, radius);
  }
  // Scalar code finishes up to width - radius, so the outer radius columns of the temporary stay
  // unwritten.
  FloatHorizontalRange(source, temporary, taps, radius, done, width - radius);
}

void GaussianFloatVertical(const double* const* rows, std::uint8_t* out, int begin, int end, const double* taps,
                           int radius) {
  const int done = UseAvx2() ? avx2::GaussianFloatVertical(rows, out, begin, end, taps, radius) : begin;
  for (int x = done; x < end; ++x) {
    double sum = 0.0;
    for (int k = 0; k <= 2 * radius; ++k) sum += taps[k] * rows[k][x];
    // The double is truncated toward zero before becoming a byte.
    out[x] = std::uint8_t(int(sum));
  }
}

void GaussianFixedHorizontal(const std::uint8_t* source, std::uint8_t* temporary, int width,
                             const std::int32_t* taps, int radius) {
  // The first radius columns always use the bounds-checked loop because their windows reach left
  // of the row. min covers rows narrower than the radius.
  const int left = std::min(radius, width);
  FixedHorizontalRange(source, temporary, width, taps, radius, 0, left);
  const int done = UseAvx2() ? avx2::GaussianFixedHorizontal(source, temporary, width, taps, radius) : left;
  // The rest, including the last columns whose windows pass the right end, is finished by the
  // checked loop, starting no earlier than left.
  FixedHorizontalRange(source, temporary, width, taps, radius, std::max(done, left), width);
}

void GaussianFixedVertical(const std::uint8_t* const* rows, std::uint8_t* out, int width, const std::int32_t* taps,
                           int radius) {
  const int done = UseAvx2() ? avx2::GaussianFixedVertical(rows, out, width, taps, radius) : 0;
  for (int x = done; x < width; ++x) {
    std::uint32_t sum = 0;
    for (int k = 0; k <= 2 * radius; ++k) sum += std::uint32_t(taps[k]) * rows[k][x];
    out[x] = std::uint8_t(sum >> 8);
  }
}

}  // namespace kernels

namespace {

// A usable image of `size`: kept when it already is one, else resized or made.
template <typename P>
void EnsureSize(Image<P>& image, const Eigen::Vector2i& size) {
  if (!image.mBuffers)
    image.create(size);
  else if (image.mSize != size)
    image.resize(size);
}

}  // namespace

GaussianFilter::GaussianFilter(int kernelSize, bool fixedPoint, double sigma) : mFixedPoint(fixedPoint) {
  if (kernelSize != 3 && kernelSize != 5 && kernelSize != 7) return;
  mRadius = kernelSize / 2;
  const double c = 2.0 * sigma * sigma;
  double total = 0.0;
  for (int k = -mRadius; k <= mRadius; ++k) {
    // A zero (or undefined) sigma is the limit of ever narrower kernels: no smoothing.
    const double weight = c > 0.0 ? std::exp(-double(k * k) / c) : (k == 0 ? 1.0 : 0.0);
    mTaps[std::size_t(k + mRadius)] = weight;
    total += weight;
  }
  for (int i = 0; i <= 2 * mRadius; ++i) {
    mTaps[std::size_t(i)] /= total;
    // Fixed taps are truncated. Radius 1 with sigma 1 gives 70, 115, 70 (sum 255), so a flat row
    // of 100 comes out as 25500 >> 8 = 99.
    mFixedTaps[std::size_t(i)] = std::int32_t(mTaps[std::size_t(i)] * 256.0);
  }
}

void GaussianFilter::apply(const ImageGray& source, ImageGray& destination, FilterScratch* scratch) {
  // An invalid filter or an empty source leaves the destination untouched.
  if (!isValid() || source.empty()) return;
  EnsureSize(destination, source.mSize);
  if (mFixedPoint) {
    // Without scratch the member temporary is used, so concurrent applies on one filter object
    // share that buffer.
    ImageGray& temporary = scratch ? scratch->mGray : mFixedTemporary;
    EnsureSize(temporary, source.mSize);
    applyFixed(source, destination, temporary);
  } else {
    ImageDouble& temporary = scratch ? scratch->mDouble : mFloatTemporary;
    EnsureSize(temporary, source.mSize);
    applyFloat(source, destination, temporary);
  }
}

// Each output row is made as soon as the horizontal pass has the last row of
// its window, so the rows in use stay in cache. In place this is safe too: an
// output row is written only after every source row up to radius rows below it
// has been read.
void GaussianFilter::applyFloat(const ImageGray& source, ImageGray& destination, ImageDouble& temporary) const {
  const int w = source.width(), h = source.height(), r = mRadius;
  // For images narrower than the kernel, the destination keeps whatever it held after sizing.
  if (w < 2 * r + 1) return;
  // Shorter images still get the row pass but produce no output rows.
  const bool vertical = h >= 2 * r + 1;
  const double* rows[2 * kMaxRadius + 1];
  for (int y = 0; y < h; ++y) {
    kernels::GaussianFloatHorizontal(&source.row(y)[0][0], &temporary.row(y)[0][0], w, mTaps.data(), r);
    // Row out is the centre of the window that ends at row y, so output lags input by r rows. An
    // out below r would need rows above the image.
    const int out = y - r;
    if (!vertical || out < r) continue;
    for (int k = 0; k <= 2 * r; ++k) rows[k] = &temporary.row(out - r + k)[0][0];
    // Only columns r to w - r - 1 are written, the columns the row pass filled.
    kernels::GaussianFloatVertical(rows, &destination.row(out)[0][0], r, w - r, mTaps.data(), r);
  }
}

void GaussianFilter::applyFixed(const ImageGray& source, ImageGray& destination, ImageGray& temporary) const {
  const int w = source.width(), h = source.height(), r = mRadius;
  // The height must allow r <= h - r - 2, that is at least 2r + 2 rows.
  const bool vertical = h >= 2 * r + 2;
  const std::uint8_t* rows[2 * kMaxRadius + 1];
  for (int y = 0; y < h; ++y) {
    kernels::GaussianFixedHorizontal(&source.row(y)[0][0], &temporary.row(y)[0][0], w, mFixedTaps.data(), r);
    // The fixed form leaves one row more at the bottom: rows r .. h - r - 2.
    const int out = y - r;
    if (!vertical || out < r || out > h - r - 2) continue;
    for (int k = 0; k <= 2 * r; ++k) rows[k] = &temporary.row(out - r + k)[0][0];
    // Every column is filtered here, since the fixed row pass wrote the whole temporary row.
    kernels::GaussianFixedVertical(rows, &destination.row(out)[0][0], w, mFixedTaps.data(), r);
  }
}

bool GaussianBlur(const ImageGray& source, ImageGray& destination, int kernelSize, bool fixedPoint,
                  FilterScratch* scratch, bool useScratch, double sigma) {
  KYR_PROFILE_FUNCTION();
  GaussianFilter filter(kernelSize, fixedPoint, sigma);
  // The checks are repeated so the return value says whether apply ran. With useScratch false any
  // scratch pointer is ignored.
  if (!filter.isValid() || source.empty()) return false;
  filter.apply(source, destination, useScratch ? scratch : nullptr);
  return true;
}

}  // namespace KYRVision
