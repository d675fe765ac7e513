#pragma once

#include <cstdint>
#include <vector>

#include "KYRVision/Feature/FastCorner9.h"

namespace KYRVision {

// Kernels of the FAST pass; the scalar and AVX2 variants give the same results.

// Writes the corner strength of every pixel of one view row to strengths[3 ..
// width - 4], or 0 where the pixel is no corner at the threshold. row points
// at column 0; the rows 3 above and below are read through rowStride.
// Needs width >= 7.
void FastStrengthRowScalar(const std::uint8_t* row, int rowStride, int width, std::uint8_t threshold,
                           std::uint8_t* strengths);
void FastStrengthRowAvx2(const std::uint8_t* row, int rowStride, int width, std::uint8_t threshold,
                         std::uint8_t* strengths);

// Appends {x, y, strength} for every x in 3 .. width - 4 whose strength in
// `middle` is non-zero and strictly above its 8 neighbours. The rows hold at
// least width + kStrengthRowPadding bytes, zero beyond width - 4.
constexpr int kStrengthRowPadding = 64;
void FastSuppressRowScalar(const std::uint8_t* above, const std::uint8_t* middle, const std::uint8_t* below,
                           int width, int y, std::vector<RawCorner>& corners);
void FastSuppressRowAvx2(const std::uint8_t* above, const std::uint8_t* middle, const std::uint8_t* below,
                         int width, int y, std::vector<RawCorner>& corners);

// Appends {columns[i], y, strengths[columns[i]]} for i < count. The AVX2
// kernels call it instead of growing the vector themselves: vector code
// instantiated in an AVX2 file may be the copy the linker keeps for every
// caller, the scalar paths included.
void AppendCorners(const std::int32_t* columns, int count, int y, const std::uint8_t* strengths,
                   std::vector<RawCorner>& corners);

}  // namespace KYRVision
