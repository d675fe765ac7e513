/*
 * AVX2 prefixes of the half and two-thirds row kernels, producing 16 outputs per step. Each
 * returns how many outputs it wrote, so the scalar code finishes the row with the same arithmetic.
 */
#include <immintrin.h>

#include "KYRVision/Image/ImageKernels.h"

namespace KYRVision {
namespace kernels {
namespace avx2 {
namespace {

inline __m256i Load2x128(const std::uint8_t* low, const std::uint8_t* high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// 16 words below 256 (register order) to 16 bytes.
inline void StoreWordsAsBytes(__m256i words, std::uint8_t* out) {
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
}

}  // namespace

std::size_t DownsampleHalfRow(const std::uint8_t* row0, const std::uint8_t* row1, std::uint8_t* out,
                              std::size_t count) {
  // maddubs with all-ones weights adds each adjacent pair of bytes into a 16-bit word, giving 16
  // pair sums from 32 bytes of each row. The 2 x 2 sum is at most 1020, and the shift by 2
  // truncates as the scalar code does.
  const __m256i ones = _mm256_set1_epi8(1);
  std::size_t x = 0;
  for (; x + 16 <= count; x += 16) {
    const __m256i a = _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0 + 2 * x)), ones);
    const __m256i b = _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row1 + 2 * x)), ones);
    StoreWordsAsBytes(_mm256_srli_epi16(_mm256_add_epi16(a, b), 2), out + x);
  }
  return x;
}

// 16 outputs per step from 24 source columns: each 128-bit lane makes 8
// outputs from 13 bytes (its own 16-byte load, the second lane 12 bytes on).
std::size_t DownsampleTwoThirdsRow(const std::uint8_t* light, const std::uint8_t* heavy, std::uint8_t* out,
                                   std::size_t count, std::size_t sourceWidth) {
  // Columns of weight 1 (0, 2, 3, 5, ...) and weight 2 (2, 3, 5, 6, ...), zero-extended to words.
  const __m256i lightColumns = _mm256_setr_epi8(0, -128, 2, -128, 3, -128, 5, -128, 6, -128, 8, -128, 9, -128, 11,
                                                -128, 0, -128, 2, -128, 3, -128, 5, -128, 6, -128, 8, -128, 9, -128,
                                                11, -128);
  const __m256i heavyColumns = _mm256_setr_epi8(2, -128, 3, -128, 5, -128, 6, -128, 8, -128, 9, -128, 11, -128, 12,
                                                -128, 2, -128, 3, -128, 5, -128, 6, -128, 8, -128, 9, -128, 11, -128,
                                                12, -128);
  const __m256i ninth = _mm256_set1_epi16(3641);
  std::size_t o = 0;
  // The second 16-byte load starts 12 bytes after x and ends at x + 28. The bound keeps that load
  // inside the source row, so no index here needs clamping.
  for (; o + 16 <= count && 3 * (o / 2) + 28 <= sourceWidth; o += 16) {
    // o is a multiple of 16, so x advances by 24 per step. Outputs o + 8 onward start at x + 12,
    // which is why the upper lane loads 12 bytes on and can reuse the same masks.
    const std::size_t x = 3 * (o / 2);
    const __m256i l = Load2x128(light + x, light + x + 12);
    const __m256i h = Load2x128(heavy + x, heavy + x + 12);
    const __m256i lightSum = _mm256_add_epi16(_mm256_shuffle_epi8(l, lightColumns),
                                              _mm256_slli_epi16(_mm256_shuffle_epi8(l, heavyColumns), 1));
    const __m256i heavySum = _mm256_add_epi16(_mm256_shuffle_epi8(h, lightColumns),
                                              _mm256_slli_epi16(_mm256_shuffle_epi8(h, heavyColumns), 1));
    // The weighted total is at most 9 * 255 = 2295, well inside signed 16-bit. mulhrs with 3641
    // computes the same rounded ninth as RoundedNinth.
    const __m256i total = _mm256_add_epi16(lightSum, _mm256_slli_epi16(heavySum, 1));
    StoreWordsAsBytes(_mm256_mulhrs_epi16(total, ninth), out + o);
  }
  return o;
}

}  // namespace avx2
}  // namespace kernels
}  // namespace KYRVision
