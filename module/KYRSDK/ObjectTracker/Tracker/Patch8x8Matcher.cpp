#include "KYRSDK/ObjectTracker/Tracker/Patch8x8Matcher.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "KYRSDK/ObjectTracker/Tracker/Patch8x8Kernels.h"
#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Core/Simd.h"
#include "KYRVision/Estimator/EsmTemplate.h"

namespace KYRSDK {

namespace {

constexpr int kCentre = 4;  // pixel (4, 4) is the patch's reference point

// The search ranks windows by their correlation with the patch,
// K / sqrt(Vw) (the patch variance is common to all). Compared squared and
// cross-multiplied, K^2 Vw* > K*^2 Vw, which needs up to 2^26 * 2^26 * 2^14
// and so 128 bits: exact, with no division or rounding.
bool CorrelatesBetter(std::int64_t K, std::int64_t Vw, std::int64_t bestK, std::int64_t bestVw) {
  using Wide = __int128;
  return Wide(K) * K * bestVw > Wide(bestK) * bestK * Vw;
}

// The variance of 64 values with sum s and sum of squares ss, floored.
std::int64_t FlooredVariance(std::int64_t s, std::int64_t ss) { return (64 * ss - s * s) >> 12; }

void PatchWindowSums(const std::uint8_t* patch, const std::uint8_t* const* windows, std::ptrdiff_t stride, int count,
                     const kernels::WindowSums& out) {
  if (KYRVision::UseAvx2())
    kernels::PatchWindowSumsAvx2(patch, windows, stride, count, out);
  else
    kernels::PatchWindowSumsScalar(patch, windows, stride, count, out);
}

}  // namespace

void Patch8x8Matcher::setSearchRadius(std::uint8_t radius) {
  const CircularSearchMask mask(radius);
  mRadius = mask.mRadius;
  mOffsets.clear();
  for (int row = 0; row <= 2 * radius; ++row) {
    const CircularSearchMask::RowSpan& span = mask.mRows[std::size_t(row)];
    for (int dx = span.mMinDx; dx <= span.mMaxDx; ++dx) mOffsets.emplace_back(dx, row - radius);
  }
  mWindows.resize(mOffsets.size());
  mProducts.resize(mOffsets.size());
  mSums.resize(mOffsets.size());
  mSquares.resize(mOffsets.size());
}

std::uint64_t Patch8x8Matcher::sum(const Patch8x8& patch) {
  return KYRVision::UseAvx2() ? kernels::PatchSumAvx2(patch.data()) : kernels::PatchSumScalar(patch.data());
}

std::uint64_t Patch8x8Matcher::sumOfSquares(const Patch8x8& patch) {
  return KYRVision::UseAvx2() ? kernels::PatchSumOfSquaresAvx2(patch.data())
                              : kernels::PatchSumOfSquaresScalar(patch.data());
}

bool Patch8x8Matcher::warpPatch(Patch8x8& patch, const KYRVision::ImageGray& image,
                                const Eigen::Matrix<double, 2, 3>& warp) {
  if (image.empty()) return false;
  const Eigen::Vector2d a = warp.col(0), b = warp.col(1), c = warp.col(2);
  // A corner truncating to 1 .. W - 2 is a corner in [1, W - 1): compared as
  // doubles, so a huge or undefined corner is never converted to an integer.
  const double xEnd = image.width() - 1.0, yEnd = image.height() - 1.0;
  for (const double su : {-4.0, 4.0})
    for (const double sv : {-4.0, 4.0}) {
      const Eigen::Vector2d p = c + su * a + sv * b;
      if (!(p.x() >= 1.0 && p.x() < xEnd && p.y() >= 1.0 && p.y() < yEnd)) return false;
    }
  // Every sample lies between the corners; the test below only guards rounding.
  for (int j = 0; j < 8; ++j) {
    const Eigen::Vector2d rowStart = c - double(kCentre) * a + double(j - kCentre) * b;
    for (int i = 0; i < 8; ++i) {
      const Eigen::Vector2d p = rowStart + double(i) * a;
      if (p.x() >= 0.0 && p.x() < xEnd && p.y() >= 0.0 && p.y() < yEnd)
        patch[std::size_t(8 * j + i)] = KYRVision::SampleBilinearFixed(image, p.x(), p.y());
    }
  }
  return true;
}

PatchMatchResult Patch8x8Matcher::run(const Patch8x8& patch, const KYRVision::ImageGray& image, double x, double y,
                                      std::int64_t minWindowVariance) {
  KYR_PROFILE_SCOPE("patch8x8.run");
  assert(mRadius >= 0 && "setSearchRadius comes before run");
  const PatchMatchResult failure;
  if (image.empty()) return failure;
  // Nearest pixel, converted only once it is known to lie in the image.
  const double xr = x + 0.5, yr = y + 0.5;
  if (!(xr >= 0.0 && xr < image.width() && yr >= 0.0 && yr < image.height())) return failure;
  const int xi = int(xr), yi = int(yr);
  const int reach = mRadius + kCentre;  // the window spans xi - reach .. xi + reach
  if (xi < reach || yi < reach || xi + reach >= image.width() || yi + reach >= image.height()) return failure;

  const std::int64_t St = std::int64_t(sum(patch));
  const std::int64_t Vt = FlooredVariance(St, std::int64_t(sumOfSquares(patch)));
  // A flat patch correlates with nothing, and its score would divide by zero.
  if (Vt <= 0) return failure;

  // Each window's sums in one pass over its pixels: for discs of the radii in
  // use this is cheaper than summed-area tables of the search area.
  const std::ptrdiff_t stride = std::ptrdiff_t(image.mRowPixels) * std::ptrdiff_t(sizeof(KYRVision::PixelGray));
  const std::uint8_t* centre = &image.row(yi - kCentre)[xi - kCentre][0];
  const int count = int(mOffsets.size());
  for (int k = 0; k < count; ++k) {
    const Eigen::Vector2i& offset = mOffsets[std::size_t(k)];
    mWindows[std::size_t(k)] = centre + offset.y() * stride + offset.x();
  }
  PatchWindowSums(patch.data(), mWindows.data(), stride, count, {mProducts.data(), mSums.data(), mSquares.data()});

  // A window of floored variance 0 would win every comparison with an
  // infinite ratio, so it never takes part.
  const std::int64_t minVariance = std::max<std::int64_t>(minWindowVariance, 1);
  std::int64_t bestK = 0, bestVw = 1;
  Eigen::Vector2i bestOffset = Eigen::Vector2i::Zero();
  for (int k = 0; k < count; ++k) {
    const std::int64_t Sw = mSums[std::size_t(k)];
    const std::int64_t K = 64 * std::int64_t(mProducts[std::size_t(k)]) - Sw * St;  // 4096 times the covariance
    if (K <= 0) continue;
    const std::int64_t Vw = FlooredVariance(Sw, mSquares[std::size_t(k)]);
    if (Vw < minVariance) continue;
    if (CorrelatesBetter(K, Vw, bestK, bestVw)) {
      bestK = K;
      bestVw = Vw;
      bestOffset = mOffsets[std::size_t(k)];
    }
  }
  if (bestK == 0) return failure;
  PatchMatchResult result;
  result.x = xi + bestOffset.x();
  result.y = yi + bestOffset.y();
  result.score = double(bestK >> 12) / std::sqrt(double(std::uint64_t(Vt) * std::uint64_t(bestVw)));
  return result;
}

}  // namespace KYRSDK
