/*
 * AVX2 cores of the grey and RGB conversions. Each handles whole blocks of 16 pixels (grey) or 8
 * pixels (RGB) and returns how many pixels it did, leaving the tail to the scalar caller. The grey
 * paths first spread each channel into 16-bit lanes, weight them with mulhrs and add them. They
 * then pack with unsigned saturation, which gives the same min(255, ...) as the scalar form.
 */
#include <immintrin.h>

#include "KYRVision/Image/ImageKernels.h"

namespace KYRVision {
namespace kernels {
namespace avx2 {
namespace {

// (value * weight + 16384) >> 15 per 16-bit lane; mulhrs rounds exactly so.
inline __m256i Weighted(__m256i value, std::int16_t weight) {
  return _mm256_mulhrs_epi16(value, _mm256_set1_epi16(weight));
}

// 16 sums in 16-bit lanes (pixel order within the register) to 16 saturated bytes.
inline void StoreSaturated(__m256i sums, std::uint8_t* out) {
  const __m256i packed = _mm256_packus_epi16(sums, sums);
  const __m256i ordered = _mm256_permute4x64_epi64(packed, 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(ordered));
}

// Byte masks picking channel `c` of 8 RGB pixels into 16-bit lanes: pixels
// 0..4 from the low load (bytes 0..15), pixels 5..7 from the high one (bytes 8..23).
__m256i RgbMask(int channel, bool high) {
  // A byte of -128 has its top bit set, so pshufb writes zero there. This zero-extends each
  // channel byte into its 16-bit lane and also blanks the pixels the other load supplies, which
  // lets the two shuffles be ORed together. Both 128-bit halves get the same mask because pshufb
  // works within each half.
  alignas(32) std::int8_t m[32];
  for (int p = 0; p < 8; ++p) {
    const bool fromHigh = p >= 5;
    const int index = 3 * p + channel - (fromHigh ? 8 : 0);
    m[2 * p] = std::int8_t(fromHigh == high ? index : -128);
    m[2 * p + 1] = -128;
  }
  for (int i = 0; i < 16; ++i) m[16 + i] = m[i];
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(m));
}

inline __m256i Load2x128(const std::uint8_t* low, const std::uint8_t* high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

}  // namespace

std::size_t GrayFromRGB(const std::uint8_t* rgb, std::uint8_t* gray, std::size_t count, GrayWeights w) {
  // The masks are built once, on the first call: one per channel for each of the two loads.
  static const __m256i maskLow[3] = {RgbMask(0, false), RgbMask(1, false), RgbMask(2, false)};
  static const __m256i maskHigh[3] = {RgbMask(0, true), RgbMask(1, true), RgbMask(2, true)};
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const std::uint8_t* in = rgb + 3 * i;
    // Half 0 covers pixels 0..7 (bytes 0..23) and half 1 covers pixels 8..15 (bytes 24..47). The
    // four 16-byte loads end exactly at byte 48, so nothing past the 16 pixels is read.
    const __m256i a = Load2x128(in, in + 24);
    const __m256i b = Load2x128(in + 8, in + 32);
    __m256i channel[3];
    for (int c = 0; c < 3; ++c)
      channel[c] = _mm256_or_si256(_mm256_shuffle_epi8(a, maskLow[c]), _mm256_shuffle_epi8(b, maskHigh[c]));
    // Each weighted channel is at most 150 and the sum is at most 256, so the 16-bit lanes cannot
    // overflow before the saturating pack.
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(Weighted(channel[0], w.r), Weighted(channel[1], w.g)),
                                         Weighted(channel[2], w.b));
    StoreSaturated(sum, gray + i);
  }
  return i;
}

std::size_t GrayFromRGBA(const std::uint8_t* rgba, std::uint8_t* gray, std::size_t count, GrayWeights w) {
  const __m256i low = _mm256_set1_epi32(0xFF);
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgba + 4 * i));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgba + 4 * i + 32));
    // Pixel order after the 32-to-16 packs: 0..3, 8..11 | 4..7, 12..15.
    const __m256i r = _mm256_packus_epi32(_mm256_and_si256(v0, low), _mm256_and_si256(v1, low));
    const __m256i g = _mm256_packus_epi32(_mm256_and_si256(_mm256_srli_epi32(v0, 8), low),
                                          _mm256_and_si256(_mm256_srli_epi32(v1, 8), low));
    const __m256i b = _mm256_packus_epi32(_mm256_and_si256(_mm256_srli_epi32(v0, 16), low),
                                          _mm256_and_si256(_mm256_srli_epi32(v1, 16), low));
    const __m256i sum =
        _mm256_add_epi16(_mm256_add_epi16(Weighted(r, w.r), Weighted(g, w.g)), Weighted(b, w.b));
    // The permute puts the words back in pixel order 0..15 before the store.
    StoreSaturated(_mm256_permute4x64_epi64(sum, 0xD8), gray + i);
  }
  return i;
}

std::size_t RGBFromRGBA(const std::uint8_t* rgba, std::uint8_t* rgb, std::size_t count) {
  const __m256i dropAlpha = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128,  //
                                             0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
  const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgba + 4 * i));
    // The shuffle keeps 12 colour bytes in each half. The gather then brings dwords 0..2 and 4..6
    // together so the 24 RGB bytes are contiguous. They are stored as 16 + 8 bytes, which writes
    // exactly 8 pixels.
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, dropAlpha), gather);
    std::uint8_t* out = rgb + 3 * i;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(packed, 1));
  }
  return i;
}

}  // namespace avx2
}  // namespace kernels
}  // namespace KYRVision
