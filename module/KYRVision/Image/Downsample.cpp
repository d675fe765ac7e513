/*
 * Shrinks grey and RGB images by one half or by two thirds along both axes, into a destination the
 * caller has already sized. An empty destination is refused rather than created. The grey paths
 * use row kernels whose AVX2 versions handle a prefix of each row before a scalar loop finishes
 * it. The RGB paths are plain loops with the same arithmetic per channel. The size checks keep
 * every read inside the source, and two-thirds indices are clamped to the last row or column.
 */
#include <algorithm>

#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Core/Simd.h"
#include "KYRVision/Image/ImageKernels.h"
#include "KYRVision/Image/Resize.h"
#include "KYRVision/Image/RowAccess.h"

namespace KYRVision {
namespace {

// Source samples of two-thirds output index o: weight 1 and weight 2.
inline int LightIndex(int o) { return 3 * (o / 2) + (o % 2 ? 2 : 0); }
// Output o reads the columns LightIndex(o) and HeavyIndex(o): o = 0 gives 0 and 2, o = 1 gives 2
// and 3, o = 2 gives 3 and 5. Each pair of outputs therefore advances three source columns.
inline int HeavyIndex(int o) { return 3 * (o / 2) + (o % 2 ? 3 : 2); }

// (s * 3641 + 16384) >> 15 is s / 9 rounded for every s up to 9 * 255.
inline std::uint8_t RoundedNinth(int s) { return std::uint8_t((s * 3641 + 16384) >> 15); }

}  // namespace

namespace kernels {

void DownsampleHalfRow(const std::uint8_t* row0, const std::uint8_t* row1, std::uint8_t* out, std::size_t count) {
  const std::size_t done = UseAvx2() ? avx2::DownsampleHalfRow(row0, row1, out, count) : 0;
  // This is the truncating mean of the 2 x 2 block, the same as the shift in the AVX2 kernel.
  for (std::size_t x = done; x < count; ++x)
    out[x] = std::uint8_t((row0[2 * x] + row0[2 * x + 1] + row1[2 * x] + row1[2 * x + 1]) >> 2);
}

void DownsampleTwoThirdsRow(const std::uint8_t* light, const std::uint8_t* heavy, std::uint8_t* out,
                            std::size_t count, std::size_t sourceWidth) {
  const std::size_t done = UseAvx2() ? avx2::DownsampleTwoThirdsRow(light, heavy, out, count, sourceWidth) : 0;
  // The AVX2 loop stops while all its indices are still inside the row, so clamping to the last
  // column happens only here.
  const int last = int(sourceWidth) - 1;
  for (std::size_t o = done; o < count; ++o) {
    const int cl = std::min(LightIndex(int(o)), last), ch = std::min(HeavyIndex(int(o)), last);
    // Weights 1 + 2 on the light row plus twice that on the heavy row sum to 9.
    const int s = light[cl] + 2 * light[ch] + 2 * (heavy[cl] + 2 * heavy[ch]);
    out[o] = RoundedNinth(s);
  }
}

}  // namespace kernels

namespace {

bool HalfFits(const Eigen::Vector2i& source, const Eigen::Vector2i& destination) {
  // 64-bit products keep 2 * destination from overflowing int.
  return 2 * std::int64_t(destination.x()) <= source.x() && 2 * std::int64_t(destination.y()) <= source.y();
}

bool TwoThirdsFits(const Eigen::Vector2i& source, const Eigen::Vector2i& destination) {
  // Only the light index of the last output must lie inside the source. For a source width of 9, 6
  // outputs pass (LightIndex(5) = 8) and 7 fail (LightIndex(6) = 9). Output 5's heavy index 9 is
  // clamped to 8 when it is used.
  for (int axis = 0; axis < 2; ++axis)
    if (source[axis] < 3 || LightIndex(destination[axis] - 1) > source[axis] - 1) return false;
  return true;
}

}  // namespace

bool DownsampleHalf(const ImageGray& source, ImageGray& destination) {
  KYR_PROFILE_FUNCTION();
  if (source.empty() || destination.empty() || !HalfFits(source.mSize, destination.mSize)) return false;
  // HalfFits ensures 2 * destination height <= source height, so rows 2y and 2y + 1 always exist.
  for (int y = 0; y < destination.height(); ++y)
    kernels::DownsampleHalfRow(detail::Bytes(source.row(2 * y)), detail::Bytes(source.row(2 * y + 1)),
                               detail::Bytes(destination.row(y)), std::size_t(destination.width()));
  return true;
}

bool DownsampleHalf(const ImageRGB& source, ImageRGB& destination) {
  if (source.empty() || destination.empty() || !HalfFits(source.mSize, destination.mSize)) return false;
  for (int y = 0; y < destination.height(); ++y) {
    const PixelRGB* r0 = source.row(2 * y);
    const PixelRGB* r1 = source.row(2 * y + 1);
    PixelRGB* out = destination.row(y);
    for (int x = 0; x < destination.width(); ++x)
      for (int c = 0; c < 3; ++c)
        out[x][c] = std::uint8_t((r0[2 * x][c] + r0[2 * x + 1][c] + r1[2 * x][c] + r1[2 * x + 1][c]) >> 2);
  }
  return true;
}

bool DownsampleTwoThirds(const ImageGray& source, ImageGray& destination) {
  KYR_PROFILE_FUNCTION();
  if (source.empty() || destination.empty() || !TwoThirdsFits(source.mSize, destination.mSize)) return false;
  const int lastRow = source.height() - 1;
  for (int y = 0; y < destination.height(); ++y)
    kernels::DownsampleTwoThirdsRow(detail::Bytes(source.row(std::min(LightIndex(y), lastRow))),
                                    detail::Bytes(source.row(std::min(HeavyIndex(y), lastRow))),
                                    detail::Bytes(destination.row(y)), std::size_t(destination.width()),
                                    std::size_t(source.width()));
  return true;
}

bool DownsampleTwoThirds(const ImageRGB& source, ImageRGB& destination) {
  if (source.empty() || destination.empty() || !TwoThirdsFits(source.mSize, destination.mSize)) return false;
  const int lastRow = source.height() - 1, lastColumn = source.width() - 1;
  for (int y = 0; y < destination.height(); ++y) {
    const PixelRGB* light = source.row(std::min(LightIndex(y), lastRow));
    const PixelRGB* heavy = source.row(std::min(HeavyIndex(y), lastRow));
    PixelRGB* out = destination.row(y);
    for (int x = 0; x < destination.width(); ++x) {
      const int cl = std::min(LightIndex(x), lastColumn), ch = std::min(HeavyIndex(x), lastColumn);
      for (int c = 0; c < 3; ++c)
        out[x][c] = RoundedNinth(light[cl][c] + 2 * light[ch][c] + 2 * (heavy[cl][c] + 2 * heavy[ch][c]));
    }
  }
  return true;
}

}  // namespace KYRVision
