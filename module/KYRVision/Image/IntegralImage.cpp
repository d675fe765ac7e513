/*
 * Computes summed-area tables one row at a time. Integrate checks that an output-sized region
 * starting at origin fits inside the source. For each row it then calls IntegralRow with the
 * previous output row, so each output row is its running prefix sums plus the row above.
 * IntegralRow lets the AVX2 kernel write a prefix of the row and continues the scalar tail from
 * the running sum that kernel returns.
 */
#include "KYRVision/Image/IntegralImage.h"

#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Core/Simd.h"
#include "KYRVision/Image/ImageKernels.h"

namespace KYRVision {
namespace kernels {

void IntegralRow(const std::uint8_t* source, const std::uint64_t* previous, std::uint64_t* out, std::size_t count,
                 bool squared) {
  std::uint64_t running = 0;
  // The running sum is passed by reference, so the scalar loop continues from the AVX2 kernel's
  // total and does not restart at zero.
  const std::size_t done = UseAvx2() ? avx2::IntegralRow(source, previous, out, count, squared, running) : 0;
  for (std::size_t x = done; x < count; ++x) {
    const std::uint64_t v = source[x];
    running += squared ? v * v : v;
    // For source 1, 2, 3 with previous row 10, 10, 10, the output is 11, 13, 16.
    out[x] = running + (previous ? previous[x] : 0);
  }
}

}  // namespace kernels

namespace {

bool Integrate(const ImageGray& source, const Eigen::Vector2i& origin, ImageU64& output, bool squared) {
  if (source.empty() || output.empty()) return false;
  const std::int64_t w = output.width(), h = output.height();
  // Width and height are 64-bit here, so origin plus size cannot wrap before it is compared.
  if (origin.x() < 0 || origin.y() < 0 || origin.x() + w > source.width() || origin.y() + h > source.height())
    return false;
  for (int j = 0; j < h; ++j) {
    const std::uint8_t* row = &source.row(origin.y() + j)[origin.x()][0];
    // The first row has no row above, so null makes the kernel add nothing.
    const std::uint64_t* previous = j > 0 ? &output.row(j - 1)[0][0] : nullptr;
    kernels::IntegralRow(row, previous, &output.row(j)[0][0], std::size_t(w), squared);
  }
  return true;
}

}  // namespace

bool ComputeIntegralImage(const ImageGray& source, const Eigen::Vector2i& origin, const Eigen::Vector2i& /*end*/,
                          ImageU64& output) {
  KYR_PROFILE_FUNCTION();
  return Integrate(source, origin, output, false);
}

bool ComputeSquaredIntegralImage(const ImageGray& source, const Eigen::Vector2i& origin,
                                 const Eigen::Vector2i& /*end*/, ImageU64& output) {
  KYR_PROFILE_FUNCTION();
  return Integrate(source, origin, output, true);
}

}  // namespace KYRVision
