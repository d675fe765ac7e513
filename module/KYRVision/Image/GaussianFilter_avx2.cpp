// Separate multiplies and adds, as the scalar path does: a fused multiply-add
// rounds once and would change the results.
#pragma GCC optimize("fp-contract=off")

#include <immintrin.h>

#include <cstring>

#include "KYRVision/Image/ImageKernels.h"

namespace KYRVision {
namespace kernels {
namespace avx2 {
namespace {

// Zero-extends four bytes to four doubles; memcpy allows any alignment.
inline __m256d LoadFourBytesAsDouble(const std::uint8_t* p) {
  std::int32_t bytes;
  std::memcpy(&bytes, p, 4);
  return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes)));
}

// Zero-extends sixteen bytes to sixteen 16-bit words.
inline __m256i LoadSixteenBytesAsWords(const std::uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// 16 words (values below 256) to 16 bytes, in order.
inline void StoreWordsAsBytes(__m256i words, std::uint8_t* out) {
  // packus saturates to 0..255 and works within 128-bit halves. Splitting the low and high halves
  // first keeps the bytes in order.
  const __m128i packed = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
}

}  // namespace

// Sums are accumulated tap by tap from zero, as in the scalar path, so the
// doubles come out bit-identical.
int GaussianFloatHorizontal(const std::uint8_t* source, double* temporary, double* row, int width,
                            const double* taps, int radius) {
  // The row is widened to doubles once, so each tap costs one load.
  int i = 0;
  for (; i + 4 <= width; i += 4) _mm256_storeu_pd(row + i, LoadFourBytesAsDouble(source + i));
  // Bytes past the last group of four are widened one at a time.
  for (; i < width; ++i) row[i] = source[i];

  int x = radius;
  // Eight outputs per pass, as two groups of four, stopping before any window would pass the right
  // edge. The scalar caller finishes from the returned column.
  for (; x + 8 <= width - radius; x += 8) {
    __m256d low = _mm256_setzero_pd(), high = _mm256_setzero_pd();
    for (int k = 0; k <= 2 * radius; ++k) {
      const __m256d tap = _mm256_set1_pd(taps[k]);
      const double* p = row + x - radius + k;
      low = _mm256_add_pd(low, _mm256_mul_pd(tap, _mm256_loadu_pd(p)));
      high = _mm256_add_pd(high, _mm256_mul_pd(tap, _mm256_loadu_pd(p + 4)));
    }
    _mm256_storeu_pd(temporary + x, low);
    _mm256_storeu_pd(temporary + x + 4, high);
  }
  return x;
}

int GaussianFloatVertical(const double* const* rows, std::uint8_t* out, int begin, int end, const double* taps,
                          int radius) {
  int x = begin;
  for (; x + 8 <= end; x += 8) {
    __m256d low = _mm256_setzero_pd(), high = _mm256_setzero_pd();
    for (int k = 0; k <= 2 * radius; ++k) {
      const __m256d tap = _mm256_set1_pd(taps[k]);
      low = _mm256_add_pd(low, _mm256_mul_pd(tap, _mm256_loadu_pd(rows[k] + x)));
      high = _mm256_add_pd(high, _mm256_mul_pd(tap, _mm256_loadu_pd(rows[k] + x + 4)));
    }
    // A truncating conversion to int32, then unsigned-saturating packs down to bytes, of which the
    // low eight are stored.
    const __m128i words = _mm_packus_epi32(_mm256_cvttpd_epi32(low), _mm256_cvttpd_epi32(high));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
  }
  return x;
}

int GaussianFixedHorizontal(const std::uint8_t* source, std::uint8_t* temporary, int width,
                            const std::int32_t* taps, int radius) {
  int x = radius;
  // Sixteen 16-bit lanes at a time. Sums stay below 65536 because the fixed taps add up to at most
  // 256 and each pixel is at most 255. Edge windows are left to the checked scalar loop.
  for (; x + 16 <= width - radius; x += 16) {
    __m256i sum = _mm256_setzero_si256();
    for (int k = 0; k <= 2 * radius; ++k)
      sum = _mm256_add_epi16(
          sum, _mm256_mullo_epi16(_mm256_set1_epi16(std::int16_t(taps[k])), LoadSixteenBytesAsWords(source + x - radius + k)));
    // The logical shift by 8 matches the scalar sum >> 8.
    StoreWordsAsBytes(_mm256_srli_epi16(sum, 8), temporary + x);
  }
  return x;
}

int GaussianFixedVertical(const std::uint8_t* const* rows, std::uint8_t* out, int width, const std::int32_t* taps,
                          int radius) {
  int x = 0;
  // Vertical windows only read rows that exist, so every full group of sixteen columns is done
  // here. Only a tail of fewer than sixteen is left to the scalar loop.
  for (; x + 16 <= width; x += 16) {
    __m256i sum = _mm256_setzero_si256();
    for (int k = 0; k <= 2 * radius; ++k)
      sum = _mm256_add_epi16(sum,
                             _mm256_mullo_epi16(_mm256_set1_epi16(std::int16_t(taps[k])), LoadSixteenBytesAsWords(rows[k] + x)));
    StoreWordsAsBytes(_mm256_srli_epi16(sum, 8), out + x);
  }
  return x;
}

}  // namespace avx2
}  // namespace kernels
}  // namespace KYRVision
