/*
 * Binarises a gray image against a local mean taken from a box filter (method 0) or a Gaussian
 * blur (method 1). A pixel becomes 255 when it exceeds its local mean minus offset, otherwise 0.
 */
#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Image/Filters.h"

namespace KYRVision {

ImageGray AdaptiveThreshold(const ImageGray& source, std::uint8_t blockSize, std::uint8_t offset, int method,
                            float sigma) {
  KYR_PROFILE_FUNCTION();
  if (source.empty()) return ImageGray();
  ImageGray mean;
  if (method == 0) {
    mean = BoxFilter(source, blockSize);
    if (mean.empty()) return ImageGray();
  } else if (method == 1) {
    if (blockSize != 3 && blockSize != 5 && blockSize != 7) return ImageGray();
    mean.create(source.mSize);
    GaussianBlur(source, mean, blockSize, false, nullptr, false, sigma);
  } else {
    // Any other method returns a new image of the source size without thresholding.
    return ImageGray(source.mSize);
  }

  ImageGray result(source.mSize);
  for (int y = 0; y < source.height(); ++y) {
    const PixelGray* in = source.row(y);
    const PixelGray* local = mean.row(y);
    PixelGray* out = result.row(y);
    for (int x = 0; x < source.width(); ++x) out[x][0] = int(local[x][0]) - int(offset) < int(in[x][0]) ? 255 : 0;
  }
  return result;
}

}  // namespace KYRVision
