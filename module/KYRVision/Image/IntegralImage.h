#pragma once

#include <Eigen/Core>

#include "KYRVision/Image/Image.h"

namespace KYRVision {

// Summed-area table of the region of `source` starting at `origin`, as large
// as `output` (which the caller sizes): output(x, y) = sum of the region's
// pixels (i, j) with i <= x and j <= y, no extra zero row or column. The end
// corner is not consulted. False (output untouched) when either image is empty
// or the region does not lie inside the source.
bool ComputeIntegralImage(const ImageGray& source, const Eigen::Vector2i& origin, const Eigen::Vector2i& end,
                          ImageU64& output);
// The same over squared pixel values.
bool ComputeSquaredIntegralImage(const ImageGray& source, const Eigen::Vector2i& origin,
                                 const Eigen::Vector2i& end, ImageU64& output);

}  // namespace KYRVision
