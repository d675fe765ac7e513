#pragma once

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "KYRSDK/ObjectTracker/Tracker/CircularSearchMask.h"
#include "KYRVision/Image/Image.h"

namespace KYRSDK {

// 64 bytes, row-major: byte 8 j + i is row j, column i. Pixel (4, 4) is the
// reference point: the warp centre when sampled, the position when found.
using Patch8x8 = std::array<std::uint8_t, 64>;

// Where a patch search put pixel (4, 4) of the patch, with the normalised
// cross-correlation of that window; (-1, -1, -1.0) when nothing was found.
struct PatchMatchResult {
  std::int32_t x = -1;
  std::int32_t y = -1;
  double score = -1.0;
};

// Searches a grey frame, in a disc around a predicted position, for the
// integer position where an 8 x 8 patch fits best; samples such patches
// through a local affine warp. Users keep one matcher per pyramid level (the
// radius is a per-level setting) and reuse it, so a search allocates nothing.
//
// One thread at a time: a search rewrites the matcher's window buffers.
// Images may be views; rows are read through their stride.
class Patch8x8Matcher {
 public:
  Patch8x8Matcher() = default;
  Patch8x8Matcher(const Patch8x8Matcher&) = delete;
  Patch8x8Matcher& operator=(const Patch8x8Matcher&) = delete;
  Patch8x8Matcher(Patch8x8Matcher&&) = default;
  Patch8x8Matcher& operator=(Patch8x8Matcher&&) = default;

  // Search disc of radius r (in pixels); sizes the window buffers. Must be
  // called before the first run; may be called again at any time.
  void setSearchRadius(std::uint8_t radius);
  std::int32_t searchRadius() const { return mRadius; }

  // Samples the patch at c + (i - 4) a + (j - 4) b, for the warp columns
  // a (one patch column step), b (one patch row step) and c (the centre), all
  // in pixels of `image`, with 15-bit fixed-point bilinear weights.
  // False, with the patch untouched, for an empty image, a corner
  // c +- 4 a +- 4 b that is not finite or truncates to a pixel within one
  // pixel of the border.
  static bool warpPatch(Patch8x8& patch, const KYRVision::ImageGray& image, const Eigen::Matrix<double, 2, 3>& warp);

  // The frame pixel, within the disc around the nearest pixel of (x, y), at
  // which pixel (4, 4) of the patch puts the window that correlates best with
  // the patch. Only windows of positive covariance and floored variance of at
  // least max(minWindowVariance, 1) grey levels^2 take part; the earlier one
  // in scan order (rows top to bottom, left to right) wins a tie, compared
  // exactly. The score, the winner's correlation, is the floored covariance
  // over the root of the two floored variances.
  // Fails for a non-finite prediction, a window (2r + 9 pixels square) that
  // leaves the image, a patch of floored variance 0, and when no window takes
  // part. setSearchRadius must have been called.
  PatchMatchResult run(const Patch8x8& patch, const KYRVision::ImageGray& image, double x, double y,
                       std::int64_t minWindowVariance);

  static std::uint64_t sum(const Patch8x8& patch);
  static std::uint64_t sumOfSquares(const Patch8x8& patch);

 private:
  std::int32_t mRadius = -1;  // -1 until setSearchRadius
  // The disc's offsets in scan order; per search, each candidate window's
  // top-left pixel and sums, kept so that a search allocates nothing.
  std::vector<Eigen::Vector2i> mOffsets;
  std::vector<const std::uint8_t*> mWindows;
  std::vector<std::int32_t> mProducts;
  std::vector<std::int32_t> mSums;
  std::vector<std::int32_t> mSquares;
};

}  // namespace KYRSDK
