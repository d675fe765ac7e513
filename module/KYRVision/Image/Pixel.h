/*
 * A pixel is a fixed array of N channels of scalar T, with channel indexing and channel-by-channel
 * equality. The aliases below name the pixel types that images use.
 */
#pragma once

#include <cstdint>

namespace KYRVision {

// N packed channels of one scalar type; colour channels are in R, G, B(, A) order.
template <typename T, std::uint8_t N>
struct Pixel {
  using Scalar = T;
  static constexpr std::uint8_t kChannels = N;

  T mValues[N];

  T& operator[](int channel) { return mValues[channel]; }
  const T& operator[](int channel) const { return mValues[channel]; }

  friend bool operator==(const Pixel& a, const Pixel& b) {
    for (int c = 0; c < N; ++c)
      if (a.mValues[c] != b.mValues[c]) return false;
    return true;
  }
  friend bool operator!=(const Pixel& a, const Pixel& b) { return !(a == b); }
};

using PixelGray = Pixel<std::uint8_t, 1>;
using PixelRGB = Pixel<std::uint8_t, 3>;
using PixelRGBA = Pixel<std::uint8_t, 4>;
using PixelU64 = Pixel<std::uint64_t, 1>;
using PixelInt2 = Pixel<std::int32_t, 2>;
using PixelDouble = Pixel<double, 1>;

// These asserts check that Pixel adds no padding, so a row of pixels can be read and copied as
// packed bytes or scalars.
static_assert(sizeof(PixelRGB) == 3, "pixels are packed");
static_assert(sizeof(PixelInt2) == 8, "pixels are packed");

}  // namespace KYRVision
