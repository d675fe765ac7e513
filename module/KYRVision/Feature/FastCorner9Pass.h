#pragma once

#include <cstdint>

namespace KYRVision {

// Writes the corner strength of every pixel of one view row to strengths[3 ..
// width - 4], or 0 where the pixel is no corner at the threshold. row points
// at column 0; the rows 3 above and below are read through rowStride.
// Needs width >= 7. Both kernels give the same bytes.
void FastStrengthRowScalar(const std::uint8_t* row, int rowStride, int width, std::uint8_t threshold,
                           std::uint8_t* strengths);
void FastStrengthRowAvx2(const std::uint8_t* row, int rowStride, int width, std::uint8_t threshold,
                         std::uint8_t* strengths);

}  // namespace KYRVision
