/*
 * Binary thresholding and byte sums. ThresholdImage rejects an empty source, has
 * detail::PrepareDestination ready the destination, then runs a row kernel over every row through
 * ForEachRow. ThresholdBinary uses the dispatching kernel, and ThresholdBinaryScalar always uses
 * the plain loop. SumAllChannels adds every channel byte of every visible pixel.
 */
#include "KYRVision/Image/PixelOps.h"

#include <algorithm>

#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Core/Simd.h"
#include "KYRVision/Image/ImageKernels.h"
#include "KYRVision/Image/RowAccess.h"

namespace KYRVision {
namespace kernels {

namespace {
void ThresholdFrom(std::size_t begin, const std::uint8_t* source, std::uint8_t* destination, std::size_t count,
                   std::uint8_t t) {
  // The comparison is strict: with t = 128, the value 128 becomes 0 and 129 becomes 255.
  for (std::size_t i = begin; i < count; ++i) destination[i] = source[i] > t ? 255 : 0;
}
}  // namespace

void Threshold(const std::uint8_t* source, std::uint8_t* destination, std::size_t count, std::uint8_t t) {
  // The AVX2 kernel returns how many bytes it wrote, and the scalar loop finishes the rest of the
  // row.
  const std::size_t done = UseAvx2() ? avx2::Threshold(source, destination, count, t) : 0;
  ThresholdFrom(done, source, destination, count, t);
}

// This always runs the plain loop from index 0 and never takes the AVX2 path.
void ThresholdScalar(const std::uint8_t* source, std::uint8_t* destination, std::size_t count, std::uint8_t t) {
  ThresholdFrom(0, source, destination, count, t);
}

}  // namespace kernels

namespace {

template <typename RowKernel>
bool ThresholdImage(const ImageGray& source, ImageGray& destination, std::uint8_t threshold, RowKernel kernel) {
  // Returns false when the source is empty or PrepareDestination reports failure.
  if (source.empty() || !detail::PrepareDestination(source.mSize, destination)) return false;
  detail::ForEachRow(source, destination, [&](const PixelGray* in, PixelGray* out, std::size_t count) {
    kernel(detail::Bytes(in), detail::Bytes(out), count, threshold);
  });
  return true;
}

}  // namespace

bool ThresholdBinary(const ImageGray& source, ImageGray& destination, std::uint8_t threshold) {
  KYR_PROFILE_FUNCTION();
  return ThresholdImage(source, destination, threshold, kernels::Threshold);
}

bool ThresholdBinaryScalar(const ImageGray& source, ImageGray& destination, std::uint8_t threshold) {
  return ThresholdImage(source, destination, threshold, kernels::ThresholdScalar);
}

namespace {

template <typename P>
std::uint64_t SumBytes(const Image<P>& image) {
  std::uint64_t total = 0;
  const std::size_t rowBytes = std::size_t(image.width()) * sizeof(P);
  for (int y = 0; y < image.height(); ++y) {
    const std::uint8_t* bytes = detail::Bytes(image.row(y));
    // 32-bit partial sums over chunks short enough never to wrap.
    constexpr std::size_t kChunk = std::size_t(1) << 24;
    // A chunk holds 2^24 bytes, so its largest sum is 255 * 16777216 = 4278190080. That is still
    // below 2^32, so the 32-bit partial sum cannot wrap.
    for (std::size_t start = 0; start < rowBytes; start += kChunk) {
      const std::size_t end = std::min(rowBytes, start + kChunk);
      std::uint32_t partial = 0;
      for (std::size_t i = start; i < end; ++i) partial += bytes[i];
      total += partial;
    }
  }
  return total;
}

}  // namespace

// An empty image sums to 0 without reading any row.
std::uint64_t SumAllChannels(const ImageGray& image) { return image.empty() ? 0 : SumBytes(image); }
std::uint64_t SumAllChannels(const ImageRGB& image) { return image.empty() ? 0 : SumBytes(image); }
std::uint64_t SumAllChannels(const ImageRGBA& image) { return image.empty() ? 0 : SumBytes(image); }

}  // namespace KYRVision
