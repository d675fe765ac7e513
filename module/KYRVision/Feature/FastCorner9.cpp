/*
 * Detects FAST-9 corners in grey images. A cheap test on four compass pixels of the 16-pixel
 * circle filters candidates, each candidate then gets a strength from its best arc of nine
 * contiguous circle pixels, and the strengths above the threshold go into rolling rows. A 3×3
 * non-maximum suppression keeps only the strict peaks among them. FastDetect9 picks AVX2 or scalar
 * row kernels per call, and FastScore9 rescores given corners with the same strength function.
 */
#include "KYRVision/Feature/FastCorner9.h"

#include <algorithm>

#include "KYRVision/Core/Simd.h"
#include "KYRVision/Feature/FastCorner9Pass.h"

namespace KYRVision {

// Turns each circle point into one memory offset; a point at dx 1, dy -3 with stride 100 would
// give 1 - 300 = -299.
std::array<int, 16> FastCircleOffsets(int rowStride) {
  std::array<int, 16> offsets{};
  for (int k = 0; k < 16; ++k) offsets[k] = kFastCircle[k][0] + kFastCircle[k][1] * rowStride;
  return offsets;
}

// Copying the first nine differences after the sixteenth lets arcs wrap around the circle. The arc
// starting at 15, for example, covers circle indices 15 and 0 to 7.
int FastCornerStrength9(const std::uint8_t* pixel, const std::array<int, 16>& offsets) {
  const int p = pixel[0];
  int diff[25];
  for (int k = 0; k < 16; ++k) diff[k] = int(pixel[offsets[k]]) - p;
  for (int k = 16; k < 25; ++k) diff[k] = diff[k - 16];

  // max(lowest, -highest) is positive only when the whole arc is brighter or the whole arc is
  // darker than the centre. An arc of differences 30 to 80 scores 30, and one of -50 to -20 scores
  // 20.
  int best = -255;
  for (int start = 0; start < 16; ++start) {
    int lowest = diff[start], highest = diff[start];
    for (int k = start + 1; k < start + 9; ++k) {
      lowest = std::min(lowest, diff[k]);
      highest = std::max(highest, diff[k]);
    }
    // An arc above the centre is as strong as its dimmest pixel, one below it
    // as its brightest; a mixed arc scores zero or less either way.
    best = std::max(best, std::max(lowest, -highest));
  }
  return best;
}

int FastCornerScore9(const std::uint8_t* pixel, const std::array<int, 16>& offsets, int startThreshold) {
  // The pixel is a corner at t exactly when its strength exceeds t, so the
  // largest such t is strength - 1.
  return std::max(startThreshold, FastCornerStrength9(pixel, offsets) - 1);
}

void FastScore9(const ImageGray& image, std::vector<RawCorner>& corners, int startThreshold) {
  const auto offsets = FastCircleOffsets(image.mRowPixels);
  const int w = image.width(), h = image.height();
  for (RawCorner& corner : corners) {
    // The circle reaches three pixels out, so corners nearer the border keep startThreshold rather
    // than reading outside the image.
    const bool circleInside = corner.x >= 3 && corner.y >= 3 && corner.x < w - 3 && corner.y < h - 3;
    corner.score = circleInside ? FastCornerScore9(&image.at(corner.x, corner.y)[0], offsets, startThreshold)
                                : startThreshold;
  }
}

void FastStrengthRowScalar(const std::uint8_t* row, int rowStride, int width, std::uint8_t threshold,
                           std::uint8_t* strengths) {
  const auto offsets = FastCircleOffsets(rowStride);
  const int t = threshold;
  // Only columns 3 to width - 4 have a full circle; the other entries of strengths are left
  // untouched.
  for (int x = 3; x <= width - 4; ++x) {
    const std::uint8_t* pixel = row + x;
    const int p = pixel[0];
    // Every arc of nine holds two neighbouring compass pixels (0, 4, 8, 12).
    bool bright[4], dark[4];
    for (int i = 0; i < 4; ++i) {
      const int c = pixel[offsets[4 * i]];
      bright[i] = c > p + t;
      dark[i] = c < p - t;
    }
    bool candidate = false;
    // If no two neighbouring compass pixels agree, no arc of nine can be all bright or all dark,
    // so the full strength is skipped.
    for (int i = 0; i < 4; ++i) {
      const int j = (i + 1) & 3;
      candidate = candidate || (bright[i] && bright[j]) || (dark[i] && dark[j]);
    }
    const int strength = candidate ? FastCornerStrength9(pixel, offsets) : 0;
    // Strength never exceeds 255, so it fits a byte; anything at or below the threshold is stored
    // as 0, meaning no corner.
    strengths[x] = strength > t ? std::uint8_t(strength) : 0;
  }
}

void FastSuppressRowScalar(const std::uint8_t* above, const std::uint8_t* middle, const std::uint8_t* below,
                           int width, int y, std::vector<RawCorner>& corners) {
  for (int x = 3; x <= width - 4; ++x) {
    const std::uint8_t s = middle[x];
    // Strictly greater than all eight neighbours, so two equal neighbouring strengths both drop
    // out.
    if (s != 0 && s > middle[x - 1] && s > middle[x + 1] && s > above[x - 1] && s > above[x] &&
        s > above[x + 1] && s > below[x - 1] && s > below[x] && s > below[x + 1])
      corners.push_back({x, y, s});
  }
}

void AppendCorners(const std::int32_t* columns, int count, int y, const std::uint8_t* strengths,
                   std::vector<RawCorner>& corners) {
  // Scores come from the strength row at each listed column.
  for (int i = 0; i < count; ++i) corners.push_back({columns[i], y, strengths[columns[i]]});
}

namespace {

using StrengthRowKernel = void (*)(const std::uint8_t*, int, int, std::uint8_t, std::uint8_t*);
using SuppressRowKernel = void (*)(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int, int,
                                   std::vector<RawCorner>&);

void RunFastPass(const std::uint8_t* data, int width, int height, int rowStride, int firstRow,
                 std::uint8_t threshold, std::vector<RawCorner>& corners, bool suppress,
                 StrengthRowKernel strengthRow, SuppressRowKernel suppressRow) {
  // Smaller images have no pixel whose full circle fits.
  if (width < 7 || height < 7) return;
  // Three rolling strength rows and one row of zeros for the rows outside the
  // tested band; columns outside 3 .. width - 4 stay zero.
  const std::size_t rowSize = std::size_t(width) + kStrengthRowPadding;
  // The buffer is zero-filled, so the columns the row kernels skip read as no corner during
  // suppression.
  std::vector<std::uint8_t> scratch(4 * rowSize, 0);
  // Row y reuses the slot of row y - 3, which is no longer needed once row y - 1 has been
  // suppressed.
  auto strengthsOf = [&](int y) { return scratch.data() + std::size_t(y % 3) * rowSize; };
  const std::uint8_t* zeros = scratch.data() + 3 * rowSize;

  const int lastRow = height - 4;
  for (int y = 3; y <= lastRow; ++y) {
    std::uint8_t* strengths = strengthsOf(y);
    // firstRow only shifts the reported y, so a band cut from a larger image reports full-image
    // coordinates.
    strengthRow(data + std::int64_t(y) * rowStride, rowStride, width, threshold, strengths);
    if (!suppress) {
      for (int x = 3; x <= width - 4; ++x)
        if (strengths[x] != 0) corners.push_back({x, y + firstRow, 0});
      continue;
    }
    // A row's corners are known once the row below it has its strengths.
    if (y > 3)
      suppressRow(y - 2 >= 3 ? strengthsOf(y - 2) : zeros, strengthsOf(y - 1), strengths, width, y - 1 + firstRow,
                  corners);
  }
  // The last tested row has no tested row below it, so it is compared with zeros. With height 10,
  // rows 3 to 6 are tested and row 6 is handled here.
  if (suppress)
    suppressRow(lastRow - 1 >= 3 ? strengthsOf(lastRow - 1) : zeros, strengthsOf(lastRow), zeros, width,
                lastRow + firstRow, corners);
}

}  // namespace

void FastDetect9Scalar(const std::uint8_t* data, int width, int height, int rowStride, int firstRow,
                       std::uint8_t threshold, std::vector<RawCorner>& corners, bool suppress) {
  RunFastPass(data, width, height, rowStride, firstRow, threshold, corners, suppress, &FastStrengthRowScalar,
              &FastSuppressRowScalar);
}

void FastDetect9Avx2(const std::uint8_t* data, int width, int height, int rowStride, int firstRow,
                     std::uint8_t threshold, std::vector<RawCorner>& corners, bool suppress) {
  RunFastPass(data, width, height, rowStride, firstRow, threshold, corners, suppress, &FastStrengthRowAvx2,
              &FastSuppressRowAvx2);
}

void FastDetect9(const std::uint8_t* data, int width, int height, int rowStride, int firstRow,
                 std::uint8_t threshold, std::vector<RawCorner>& corners, bool suppress) {
  // The instruction set is chosen on every call.
  if (UseAvx2())
    FastDetect9Avx2(data, width, height, rowStride, firstRow, threshold, corners, suppress);
  else
    FastDetect9Scalar(data, width, height, rowStride, firstRow, threshold, corners, suppress);
}

void FastDetect9(const ImageGray& view, int firstRow, std::uint8_t threshold, std::vector<RawCorner>& corners,
                 bool suppress) {
  if (view.empty()) return;
  // mRowPixels serves as the row stride between successive rows.
  FastDetect9(&view.at(0, 0)[0], view.width(), view.height(), view.mRowPixels, firstRow, threshold, corners,
              suppress);
}

}  // namespace KYRVision
