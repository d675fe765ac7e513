/*
 * Computes the same disc moments as the scalar loops with AVX2, one 32-byte load per disc row. A
 * signed per-lane column weight and per-row masks drop the columns outside the disc, including
 * column 16. maddubs multiplies unsigned pixels by signed weights into 16-bit pair sums. madd then
 * widens these to 32 bits, which are added across rows and folded to one integer at the end.
 */
#include <immintrin.h>

#include "KYRVision/Feature/OrientationMoments.h"

namespace KYRVision {
namespace {

// Folds the eight 32-bit lanes: the two 128-bit halves, then pairs of 64 bits, then the last pair.
inline std::int32_t HorizontalSum(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(s);
}

}  // namespace

DiscMoments OrientationMomentsAvx2(const std::uint8_t* centre, int rowStride, const std::int32_t (&umax)[16]) {
  // Lane i holds column u = i - 15 of a row (u = -15 .. 16).
  const __m256i columns = _mm256_setr_epi8(-15, -14, -13, -12, -11, -10, -9, -8, -7, -6, -5, -4, -3, -2, -1, 0,
                                           1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  // |u| per lane; lane 31 gives 16, which no mask below accepts.
  const __m256i distance = _mm256_abs_epi8(columns);
  const __m256i oneByte = _mm256_set1_epi8(1);
  const __m256i oneWord = _mm256_set1_epi16(1);
  auto load = [](const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 15)); };

  // Byte products u * I stay within 16 bits for a row pair (2 * 2 * 15 * 255).
  const __m256i centreMask = _mm256_cmpgt_epi8(_mm256_set1_epi8(16), distance);
  __m256i m10 = _mm256_madd_epi16(_mm256_maddubs_epi16(load(centre), _mm256_and_si256(centreMask, columns)),
                                  oneWord);
  __m256i m01 = _mm256_setzero_si256();
  for (int v = 1; v <= 15; ++v) {
    // umax[v] + 1 > |u| means |u| <= umax[v]; umax is at most 15, so column 16 is always masked
    // out.
    const __m256i inDisc = _mm256_cmpgt_epi8(_mm256_set1_epi8(char(umax[v] + 1)), distance);
    const __m256i weights = _mm256_and_si256(inDisc, columns);
    // Weight 1 inside the disc and 0 outside, so maddubs yields plain row sums for m01.
    const __m256i ones = _mm256_and_si256(inDisc, oneByte);
    const __m256i below = load(centre + v * rowStride);
    const __m256i above = load(centre - v * rowStride);
    const __m256i rowM10 = _mm256_add_epi16(_mm256_maddubs_epi16(below, weights), _mm256_maddubs_epi16(above, weights));
    m10 = _mm256_add_epi32(m10, _mm256_madd_epi16(rowM10, oneWord));
    // Each lane pair differs by at most 2 * 255, well within 16 bits.
    const __m256i rowDifference = _mm256_sub_epi16(_mm256_maddubs_epi16(below, ones), _mm256_maddubs_epi16(above, ones));
    // Multiplying by v here also widens to 32 bits before accumulation.
    m01 = _mm256_add_epi32(m01, _mm256_madd_epi16(rowDifference, _mm256_set1_epi16(short(v))));
  }
  return {HorizontalSum(m10), HorizontalSum(m01)};
}

}  // namespace KYRVision
