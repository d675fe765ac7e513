#pragma once

#include <array>
#include <cstdint>

#include "KYRVision/Image/Image.h"

namespace KYRVision {

// Temporaries a caller keeps so that repeated smoothing reuses their buffers:
// the grey one serves the fixed-point form, the double one the floating-point form.
struct FilterScratch {
  ImageGray mGray;
  ImageDouble mDouble;
};

// Separable Gaussian of kernel size 3, 5 or 7 (radius 1, 2 or 3).
class GaussianFilter {
 public:
  static constexpr int kMaxRadius = 3;

  // Taps exp(-k^2 / (2 sigma^2)) normalised to sum 1; fixed-point taps are
  // tap * 256 truncated. A kernel size other than 3, 5 or 7 makes an invalid filter.
  GaussianFilter(int kernelSize, bool fixedPoint, double sigma);

  bool isValid() const { return mRadius > 0; }
  int radius() const { return mRadius; }
  bool fixedPoint() const { return mFixedPoint; }
  double tap(int offset) const { return mTaps[std::size_t(offset + mRadius)]; }
  int fixedTap(int offset) const { return mFixedTaps[std::size_t(offset + mRadius)]; }

  // Smooths source into destination (which may be the source itself). The
  // temporary is the scratch's image of the chosen form when scratch is given.
  void apply(const ImageGray& source, ImageGray& destination, FilterScratch* scratch);

 private:
  void applyFloat(const ImageGray& source, ImageGray& destination, ImageDouble& temporary) const;
  void applyFixed(const ImageGray& source, ImageGray& destination, ImageGray& temporary) const;

  int mRadius = 0;
  bool mFixedPoint = false;
  std::array<double, 2 * kMaxRadius + 1> mTaps{};
  std::array<std::int32_t, 2 * kMaxRadius + 1> mFixedTaps{};
  ImageDouble mFloatTemporary;
  ImageGray mFixedTemporary;
};

// Floating point: the outermost `radius` rows and columns of the destination
// are not written. Fixed point: columns are all written (neighbours outside the
// row count as 0); rows radius .. height - radius - 2 are written.
// The destination is resized to the source size when its size differs. Returns
// false (and does nothing) for an empty source or a kernel size other than 3, 5, 7.
bool GaussianBlur(const ImageGray& source, ImageGray& destination, int kernelSize, bool fixedPoint,
                  FilterScratch* scratch, bool useScratch, double sigma);

// Mean over a k x k window; near the border fewer pixels are summed but the
// divisor stays k. An empty source or a kernel of 0 or even size gives an empty image.
ImageGray BoxFilter(const ImageGray& source, std::uint8_t kernelSize);

// 255 where localMean - offset < source, else 0. Method 0 takes the mean with
// BoxFilter, method 1 with the floating-point GaussianBlur (block size 3, 5 or 7);
// any other method gives an all-zero image. A block size the method cannot
// use (0, even, or not a Gaussian size) or an empty source gives an empty image.
ImageGray AdaptiveThreshold(const ImageGray& source, std::uint8_t blockSize, std::uint8_t offset, int method,
                            float sigma);

}  // namespace KYRVision
