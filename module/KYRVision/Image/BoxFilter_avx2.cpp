/*
 * Advances a vertical running box sum eight columns at a time with AVX2 and writes the scaled
 * means as bytes. A null entering or leaving row counts as zeros. The returned multiple of 8 tells
 * the caller where its own tail loop starts.
 */
#include <immintrin.h>

#include <cstring>

#include "KYRVision/Image/ImageKernels.h"

namespace KYRVision {
namespace kernels {
namespace avx2 {

std::size_t BoxColumnStep(std::uint32_t* sums, const std::uint8_t* entering, const std::uint8_t* leaving,
                          std::uint8_t* out, std::size_t count, std::uint32_t reciprocal) {
  const __m256i factor = _mm256_set1_epi32(std::int32_t(reciprocal));
  auto eight = [](const std::uint8_t* row, std::size_t x) {
    if (!row) return _mm256_setzero_si256();
    std::int64_t bytes;
    std::memcpy(&bytes, row + x, 8);
    return _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(bytes));
  };
  std::size_t x = 0;
  for (; x + 8 <= count; x += 8) {
    __m256i sum = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + x));
    sum = _mm256_sub_epi32(_mm256_add_epi32(sum, eight(entering, x)), eight(leaving, x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + x), sum);
    // mullo keeps only the low 32 bits, so sum * reciprocal must stay below 2^32. For example,
    // reciprocal 1864136 (about 2^24 / 9) turns a sum of 900 into 1677722400 >> 24 = 100, and the
    // packs clamp anything above 255.
    const __m256i mean = _mm256_srli_epi32(_mm256_mullo_epi32(sum, factor), 24);
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(mean), _mm256_extracti128_si256(mean, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
  }
  return x;
}

}  // namespace avx2
}  // namespace kernels
}  // namespace KYRVision
