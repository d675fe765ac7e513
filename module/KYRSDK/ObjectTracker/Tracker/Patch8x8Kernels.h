#pragma once

// Integer kernels of the 8 x 8 patch search. The AVX2 twins give the same
// results as the scalar ones; Patch8x8Matcher picks one with UseAvx2().
// Pointers only, so the AVX2 object instantiates no shared inline code.

#include <cstddef>
#include <cstdint>

namespace KYRSDK {
namespace kernels {

// What the search needs of each candidate window.
struct WindowSums {
  std::int32_t* products;  // sum of patch[8 j + i] * window(i, j)
  std::int32_t* sums;      // sum of window(i, j)
  std::int32_t* squares;   // sum of window(i, j)^2
};

// The sums of `count` 8 x 8 windows given by their top-left pixels, rows
// `stride` bytes apart; entry k of each array for window k. All fit 32 bits
// (at most 64 * 255^2).
void PatchWindowSumsScalar(const std::uint8_t* patch, const std::uint8_t* const* windows, std::ptrdiff_t stride,
                           int count, const WindowSums& out);
void PatchWindowSumsAvx2(const std::uint8_t* patch, const std::uint8_t* const* windows, std::ptrdiff_t stride,
                         int count, const WindowSums& out);

// Sum and sum of squares of the 64 patch bytes.
std::uint64_t PatchSumScalar(const std::uint8_t* patch);
std::uint64_t PatchSumAvx2(const std::uint8_t* patch);
std::uint64_t PatchSumOfSquaresScalar(const std::uint8_t* patch);
std::uint64_t PatchSumOfSquaresAvx2(const std::uint8_t* patch);

}  // namespace kernels
}  // namespace KYRSDK
