/*
 * Scalar reference kernels of the 8 x 8 patch search: for each candidate window, the patch-window
 * product sum, window sum and window sum of squares, in 32-bit integers; and the patch's own sum
 * and sum of squares.
 */
#include "KYRSDK/ObjectTracker/Tracker/Patch8x8Kernels.h"

namespace KYRSDK {
namespace kernels {

void PatchWindowSumsScalar(const std::uint8_t* patch, const std::uint8_t* const* windows, std::ptrdiff_t stride,
                           int count, const WindowSums& out) {
  for (int k = 0; k < count; ++k) {
    std::int32_t products = 0, sum = 0, squares = 0;
    for (int j = 0; j < 8; ++j) {
      // The window's row j begins j * stride bytes below its top-left pixel, while the patch is
      // packed at 8 bytes per row.
      const std::uint8_t* row = windows[k] + j * stride;
      for (int i = 0; i < 8; ++i) {
        const std::int32_t w = row[i];
        products += std::int32_t(patch[8 * j + i]) * w;
        sum += w;
        squares += w * w;
      }
    }
    out.products[k] = products;
    out.sums[k] = sum;
    out.squares[k] = squares;
  }
}

std::uint64_t PatchSumScalar(const std::uint8_t* patch) {
  std::uint64_t sum = 0;
  // 64 bytes of at most 255 sum to at most 16320.
  for (int i = 0; i < 64; ++i) sum += patch[i];
  return sum;
}

std::uint64_t PatchSumOfSquaresScalar(const std::uint8_t* patch) {
  std::uint64_t sum = 0;
  for (int i = 0; i < 64; ++i) sum += std::uint64_t(patch[i]) * patch[i];
  return sum;
}

}  // namespace kernels
}  // namespace KYRSDK
