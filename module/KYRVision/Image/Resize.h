#pragma once

#include "KYRVision/Image/Image.h"

namespace KYRVision {

// Resizes source into the already sized destination: half size by
// DownsampleHalf, size * 66 / 100 by DownsampleTwoThirds, anything else by
// ResizeBilinear. False when either image is empty.
bool ResizeImage(const ImageGray& source, ImageGray& destination);

// Bilinear sampling at positions advancing by source size / destination size;
// values truncated. Neighbours beyond the last column or row read that column or row.
bool ResizeBilinear(const ImageGray& source, ImageGray& destination);
bool ResizeBilinear(const ImageRGB& source, ImageRGB& destination);
bool ResizeBilinear(const ImageRGBA& source, ImageRGBA& destination);

// Mean of 2 x 2 blocks, truncated. False when either image is empty or the
// destination is more than half the source in either direction.
bool DownsampleHalf(const ImageGray& source, ImageGray& destination);
bool DownsampleHalf(const ImageRGB& source, ImageRGB& destination);

// Two outputs per three source pixels in each direction, rounded weighted
// means (weights 1 and 2 per direction); source index 3k + 1 is skipped and a
// sample past the last column or row reads the last one. False when either
// image is empty, the source has fewer than 3 rows or columns, or the
// destination needs source pixels that do not exist.
bool DownsampleTwoThirds(const ImageGray& source, ImageGray& destination);
bool DownsampleTwoThirds(const ImageRGB& source, ImageRGB& destination);

}  // namespace KYRVision
