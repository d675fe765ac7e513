#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "KYRVision/Image/Image.h"

namespace KYRVision {

// One FAST response. From a pass over a view, x and y are relative to the view
// and score is the corner strength; from FastScore9 the score is a FAST score.
struct RawCorner {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t score = 0;
};

// The 16 pixels of the radius-3 circle as (dx, dy), in circular order.
constexpr std::array<std::array<int, 2>, 16> kFastCircle = {{{0, 3},
                                                             {1, 3},
                                                             {2, 2},
                                                             {3, 1},
                                                             {3, 0},
                                                             {3, -1},
                                                             {2, -2},
                                                             {1, -3},
                                                             {0, -3},
                                                             {-1, -3},
                                                             {-2, -2},
                                                             {-3, -1},
                                                             {-3, 0},
                                                             {-3, 1},
                                                             {-2, 2},
                                                             {-1, 3}}};

// Circle pixels as memory offsets for a row stride given in pixels.
std::array<int, 16> FastCircleOffsets(int rowStride);

// Largest, over the 16 arcs of 9 contiguous circle pixels, of the smallest
// difference between an arc pixel and the centre when the whole arc lies on one
// side of it. A pixel is a FAST-9 corner at threshold t exactly when this
// exceeds t. Arcs with pixels on both sides give zero or less.
int FastCornerStrength9(const std::uint8_t* pixel, const std::array<int, 16>& offsets);

// Largest threshold at which the pixel is still a corner, or startThreshold
// when it is no corner at startThreshold + 1.
int FastCornerScore9(const std::uint8_t* pixel, const std::array<int, 16>& offsets, int startThreshold);

// Replaces the score of every listed position by its FAST score on the image.
// A position whose circle does not lie inside the image gets startThreshold.
void FastScore9(const ImageGray& image, std::vector<RawCorner>& corners, int startThreshold);

// One FAST-9 pass over a view of width x height pixels (rowStride in bytes):
// rows and columns 3 .. size - 4 are tested. With suppression a corner is kept
// when its strength is strictly greater than the strengths of its 8 neighbours
// (non-corners count 0) and is appended as {x, y + firstRow, strength}; without
// it every corner is appended with score 0. Rows go in increasing order and
// columns within a row too. Chooses the AVX2 kernel when available.
void FastDetect9(const std::uint8_t* data, int width, int height, int rowStride, int firstRow,
                 std::uint8_t threshold, std::vector<RawCorner>& corners, bool suppress);
void FastDetect9(const ImageGray& view, int firstRow, std::uint8_t threshold, std::vector<RawCorner>& corners,
                 bool suppress);

// The two kernels behind FastDetect9; they give identical results.
void FastDetect9Scalar(const std::uint8_t* data, int width, int height, int rowStride, int firstRow,
                       std::uint8_t threshold, std::vector<RawCorner>& corners, bool suppress);
void FastDetect9Avx2(const std::uint8_t* data, int width, int height, int rowStride, int firstRow,
                     std::uint8_t threshold, std::vector<RawCorner>& corners, bool suppress);

}  // namespace KYRVision
