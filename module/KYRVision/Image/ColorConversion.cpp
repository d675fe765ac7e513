/*
 * Converts between grey, RGB and RGBA images and single rows. Each byte-oriented conversion goes
 * through a kernel: when UseAvx2() allows, the AVX2 version handles a prefix of the row, and
 * scalar code with the same rounding finishes the rest. Image conversions reject an empty source,
 * size the destination with detail::PrepareDestination and walk matching rows with
 * detail::ForEachRow. Conversions without a kernel go through ConvertPixels, which calls a
 * per-pixel lambda instead.
 */
#include "KYRVision/Image/ColorConversion.h"

#include <algorithm>

#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Core/Simd.h"
#include "KYRVision/Image/ImageKernels.h"
#include "KYRVision/Image/RowAccess.h"

namespace KYRVision {
namespace kernels {
namespace {

// Each weighted channel is rounded before the adding, as in the AVX2 kernel. With the default
// weights white gives 76 + 150 + 29 = 255. With the fast weights it gives 96 + 128 + 32 = 256,
// which the min brings back to 255.
inline std::uint8_t WeightedGray(const std::uint8_t* px, GrayWeights w) {
  const int r = (px[0] * w.r + 16384) >> 15;
  const int g = (px[1] * w.g + 16384) >> 15;
  const int b = (px[2] * w.b + 16384) >> 15;
  return std::uint8_t(std::min(255, r + g + b));
}

}  // namespace

void GrayFromRGB(const std::uint8_t* rgb, std::uint8_t* gray, std::size_t count, GrayWeights w) {
  // The AVX2 kernel returns how many pixels it wrote, or 0 when it is not used, and the scalar
  // loop starts there so each pixel is written exactly once.
  const std::size_t done = UseAvx2() ? avx2::GrayFromRGB(rgb, gray, count, w) : 0;
  for (std::size_t i = done; i < count; ++i) gray[i] = WeightedGray(rgb + 3 * i, w);
}

void GrayFromRGBA(const std::uint8_t* rgba, std::uint8_t* gray, std::size_t count, GrayWeights w) {
  const std::size_t done = UseAvx2() ? avx2::GrayFromRGBA(rgba, gray, count, w) : 0;
  for (std::size_t i = done; i < count; ++i) gray[i] = WeightedGray(rgba + 4 * i, w);
}

void RGBFromRGBA(const std::uint8_t* rgba, std::uint8_t* rgb, std::size_t count) {
  const std::size_t done = UseAvx2() ? avx2::RGBFromRGBA(rgba, rgb, count) : 0;
  for (std::size_t i = done; i < count; ++i) {
    rgb[3 * i + 0] = rgba[4 * i + 0];
    rgb[3 * i + 1] = rgba[4 * i + 1];
    rgb[3 * i + 2] = rgba[4 * i + 2];
  }
}

}  // namespace kernels

namespace {

// Weights are in units of 1/32768. The fast set is exactly 3/8, 1/2 and 1/8 and sums to 32768; the
// other set sums to 32769.
kernels::GrayWeights Weights(bool fast) {
  return fast ? kernels::GrayWeights{12288, 16384, 4096} : kernels::GrayWeights{9798, 19235, 3736};
}

// This is the shared path for conversions with no kernel. It refuses an empty source or a
// destination that PrepareDestination rejects, then applies convert to each pixel pair of each
// row, so views on either side are walked row by row.
template <typename P, typename Q, typename F>
bool ConvertPixels(const Image<P>& source, Image<Q>& destination, F&& convert) {
  if (source.empty() || !detail::PrepareDestination(source.mSize, destination)) return false;
  detail::ForEachRow(source, destination, [&](const P* in, Q* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) convert(in[i], out[i]);
  });
  return true;
}

// The int cast truncates toward zero; the sum is computed in Real.
template <typename Real, typename P>
std::uint8_t LumaInReal(const P& px) {
  return std::uint8_t(int(Real(0.299) * px[0] + Real(0.587) * px[1] + Real(0.114) * px[2]));
}

// The weights 48, 64 and 16 sum to 128, so the shift divides by the total and white stays 255 (128
// * 255 >> 7).
template <typename P>
std::uint8_t LumaByShift(const P& px) {
  return std::uint8_t((48 * px[0] + 64 * px[1] + 16 * px[2]) >> 7);
}

}  // namespace

bool ConvertRGBToGray(const ImageRGB& source, ImageGray& destination, bool fastWeights) {
  KYR_PROFILE_FUNCTION();
  if (source.empty() || !detail::PrepareDestination(source.mSize, destination)) return false;
  const auto w = Weights(fastWeights);
  detail::ForEachRow(source, destination, [&](const PixelRGB* in, PixelGray* out, std::size_t count) {
    kernels::GrayFromRGB(detail::Bytes(in), detail::Bytes(out), count, w);
  });
  return true;
}

bool ConvertRGBAToGray(const ImageRGBA& source, ImageGray& destination, bool fastWeights) {
  KYR_PROFILE_FUNCTION();
  if (source.empty() || !detail::PrepareDestination(source.mSize, destination)) return false;
  const auto w = Weights(fastWeights);
  detail::ForEachRow(source, destination, [&](const PixelRGBA* in, PixelGray* out, std::size_t count) {
    kernels::GrayFromRGBA(detail::Bytes(in), detail::Bytes(out), count, w);
  });
  return true;
}

bool ConvertRGBToGrayDouble(const ImageRGB& source, ImageGray& destination, bool shiftForm) {
  return ConvertPixels(source, destination, [shiftForm](const PixelRGB& in, PixelGray& out) {
    out[0] = shiftForm ? LumaByShift(in) : LumaInReal<double>(in);
  });
}

bool ConvertRGBAToGrayFloat(const ImageRGBA& source, ImageGray& destination, bool shiftForm) {
  return ConvertPixels(source, destination, [shiftForm](const PixelRGBA& in, PixelGray& out) {
    out[0] = shiftForm ? LumaByShift(in) : LumaInReal<float>(in);
  });
}

bool ConvertRGBAToRGB(const ImageRGBA& source, ImageRGB& destination) {
  KYR_PROFILE_FUNCTION();
  if (source.empty() || !detail::PrepareDestination(source.mSize, destination)) return false;
  detail::ForEachRow(source, destination, [](const PixelRGBA* in, PixelRGB* out, std::size_t count) {
    kernels::RGBFromRGBA(detail::Bytes(in), detail::Bytes(out), count);
  });
  return true;
}

void ConvertRGBRowToGray(const std::uint8_t* rgb, std::uint8_t* gray, std::size_t count, bool fastWeights) {
  kernels::GrayFromRGB(rgb, gray, count, Weights(fastWeights));
}

void ConvertRGBARowToRGB(const std::uint8_t* rgba, std::uint8_t* rgb, std::size_t count) {
  kernels::RGBFromRGBA(rgba, rgb, count);
}

bool ConvertRGBToRGBA(const ImageRGB& source, std::uint8_t alpha, ImageRGBA& destination) {
  return ConvertPixels(source, destination, [alpha](const PixelRGB& in, PixelRGBA& out) {
    out = PixelRGBA{{in[0], in[1], in[2], alpha}};
  });
}

bool MergeRGBAndAlpha(const ImageRGB& source, const ImageGray& alpha, ImageRGBA& destination) {
  // The alpha size is checked before PrepareDestination, so a mismatch returns false and leaves
  // the destination untouched.
  if (source.empty() || alpha.mSize != source.mSize) return false;
  if (!detail::PrepareDestination(source.mSize, destination)) return false;
  for (int y = 0; y < source.height(); ++y) {
    const PixelRGB* in = source.row(y);
    const PixelGray* a = alpha.row(y);
    PixelRGBA* out = destination.row(y);
    for (int x = 0; x < source.width(); ++x) out[x] = PixelRGBA{{in[x][0], in[x][1], in[x][2], a[x][0]}};
  }
  return true;
}

ImageRGB ConvertGrayToRGB(const ImageGray& source) {
  ImageRGB result;
  // The result of ConvertPixels is ignored. An empty source leaves the default-constructed result,
  // which is then returned as is.
  ConvertPixels(source, result, [](const PixelGray& in, PixelRGB& out) { out = PixelRGB{{in[0], in[0], in[0]}}; });
  return result;
}

ImageRGBA ConvertGrayToRGBA(const ImageGray& source, std::uint8_t alpha) {
  ImageRGBA result;
  ConvertPixels(source, result,
                [alpha](const PixelGray& in, PixelRGBA& out) { out = PixelRGBA{{in[0], in[0], in[0], alpha}}; });
  return result;
}

}  // namespace KYRVision
