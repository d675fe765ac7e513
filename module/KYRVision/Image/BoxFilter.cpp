#include <algorithm>
#include <vector>

#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Core/Simd.h"
#include "KYRVision/Image/Filters.h"
#include "KYRVision/Image/ImageKernels.h"

namespace KYRVision {
namespace kernels {

std::uint32_t BoxReciprocal(std::uint32_t k) { return (std::uint32_t(1) << 24) / k + 1; }

void BoxColumnStep(std::uint32_t* sums, const std::uint8_t* entering, const std::uint8_t* leaving,
                   std::uint8_t* out, std::size_t count, std::uint32_t reciprocal) {
  const std::size_t done = UseAvx2() ? avx2::BoxColumnStep(sums, entering, leaving, out, count, reciprocal) : 0;
  for (std::size_t x = done; x < count; ++x) {
    sums[x] += (entering ? entering[x] : 0u) - (leaving ? leaving[x] : 0u);
    out[x] = std::uint8_t((sums[x] * reciprocal) >> 24);
  }
}

}  // namespace kernels

ImageGray BoxFilter(const ImageGray& source, std::uint8_t kernelSize) {
  KYR_PROFILE_FUNCTION();
  if (source.empty() || kernelSize % 2 == 0) return ImageGray();
  const int w = source.width(), h = source.height(), m = kernelSize / 2;
  const std::uint32_t reciprocal = kernels::BoxReciprocal(kernelSize);

  // Vertical pass: running column sums over rows y - m .. y + m.
  ImageGray columnMeans(w, h);
  std::vector<std::uint32_t> sums(std::size_t(w), 0);
  for (int y = 0; y < std::min(m, h); ++y)
    for (int x = 0; x < w; ++x) sums[std::size_t(x)] += source.row(y)[x][0];
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* entering = y + m < h ? &source.row(y + m)[0][0] : nullptr;
    const std::uint8_t* leaving = y - m - 1 >= 0 ? &source.row(y - m - 1)[0][0] : nullptr;
    kernels::BoxColumnStep(sums.data(), entering, leaving, &columnMeans.row(y)[0][0], std::size_t(w), reciprocal);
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
      out[x][0] = std::uint8_t((sum * reciprocal) >> 24);
    }
  }
  return result;
}

}  // namespace KYRVision
