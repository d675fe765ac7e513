#include <algorithm>
#include <vector>

#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Image/Filters.h"

namespace KYRVision {
namespace {

// n / k by a multiply: with the rounded-up reciprocal of 2^32 / k the
// quotient is exact while n * k < 2^32, here n <= 255 * k and k < 256.
class DivideBy {
 public:
  explicit DivideBy(std::uint32_t k) : mReciprocal((std::uint64_t(1) << 32) / k + 1) {}
  std::uint8_t operator()(std::uint32_t n) const { return std::uint8_t((n * mReciprocal) >> 32); }

 private:
  std::uint64_t mReciprocal;
};

}  // namespace

ImageGray BoxFilter(const ImageGray& source, std::uint8_t kernelSize) {
  KYR_PROFILE_FUNCTION();
  if (source.empty() || kernelSize % 2 == 0) return ImageGray();
  const int w = source.width(), h = source.height(), m = kernelSize / 2;
  const DivideBy divide(kernelSize);

  // Vertical pass: running column sums over rows y - m .. y + m.
  ImageGray columnMeans(w, h);
  std::vector<std::uint32_t> sums(std::size_t(w), 0);
  for (int y = 0; y < std::min(m, h); ++y)
    for (int x = 0; x < w; ++x) sums[std::size_t(x)] += source.row(y)[x][0];
  for (int y = 0; y < h; ++y) {
    if (y + m < h) {
      const PixelGray* entering = source.row(y + m);
      for (int x = 0; x < w; ++x) sums[std::size_t(x)] += entering[x][0];
    }
    if (y - m - 1 >= 0) {
      const PixelGray* leaving = source.row(y - m - 1);
      for (int x = 0; x < w; ++x) sums[std::size_t(x)] -= leaving[x][0];
    }
    PixelGray* out = columnMeans.row(y);
    for (int x = 0; x < w; ++x) out[x][0] = divide(sums[std::size_t(x)]);
  }

  // Horizontal pass: running sum along each row over x - m .. x + m.
  ImageGray result(w, h);
  for (int y = 0; y < h; ++y) {
    const PixelGray* in = columnMeans.row(y);
    PixelGray* out = result.row(y);
    std::uint32_t sum = 0;
    for (int x = 0; x < std::min(m, w); ++x) sum += in[x][0];
    for (int x = 0; x < w; ++x) {
      if (x + m < w) sum += in[x + m][0];
      if (x - m - 1 >= 0) sum -= in[x - m - 1][0];
      out[x][0] = divide(sum);
    }
  }
  return result;
}

}  // namespace KYRVision
