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

namespace {

// Running sum along one row over x - m .. x + m (the window clipped to the
// row), divided by k. Split at the borders so the middle adds one difference
// per pixel without a test.
void BoxRow(const std::uint8_t* in, std::uint8_t* out, int w, int m, std::uint32_t reciprocal) {
  const auto mean = [reciprocal](std::uint32_t sum) { return std::uint8_t((sum * reciprocal) >> 24); };
  std::uint32_t sum = 0;
  for (int x = 0; x < std::min(m, w); ++x) sum += in[x];
  int x = 0;
  for (; x <= m && x + m < w; ++x) out[x] = mean(sum += in[x + m]);
  for (; x + m < w; ++x) out[x] = mean(sum += std::uint32_t(in[x + m]) - in[x - m - 1]);
  for (; x < w; ++x) {
    if (x - m - 1 >= 0) sum -= in[x - m - 1];
    out[x] = mean(sum);
  }
}

}  // namespace

ImageGray BoxFilter(const ImageGray& source, std::uint8_t kernelSize) {
  KYR_PROFILE_FUNCTION();
  if (source.empty() || kernelSize % 2 == 0) return ImageGray();
  const int w = source.width(), h = source.height(), m = kernelSize / 2;
  const std::uint32_t reciprocal = kernels::BoxReciprocal(kernelSize);

  // Per output row: the running column sums over rows y - m .. y + m give one
  // row of column means, which the row pass turns into the box means.
  ImageGray result(w, h);
  std::vector<std::uint32_t> sums(std::size_t(w), 0);
  std::vector<std::uint8_t> columnMeans(static_cast<std::size_t>(w));
  for (int y = 0; y < std::min(m, h); ++y)
    for (int x = 0; x < w; ++x) sums[std::size_t(x)] += source.row(y)[x][0];
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* entering = y + m < h ? &source.row(y + m)[0][0] : nullptr;
    const std::uint8_t* leaving = y - m - 1 >= 0 ? &source.row(y - m - 1)[0][0] : nullptr;
    kernels::BoxColumnStep(sums.data(), entering, leaving, columnMeans.data(), std::size_t(w), reciprocal);
    BoxRow(columnMeans.data(), &result.row(y)[0][0], w, m, reciprocal);
  }
  return result;
}

}  // namespace KYRVision
