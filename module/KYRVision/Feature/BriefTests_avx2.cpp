#include <immintrin.h>

#include "KYRVision/Feature/BriefTests.h"

namespace KYRVision {

void RunBriefTestsAvx2(const std::uint8_t* centre, int rowStride, const std::int8_t* tests,
                       BinaryDescriptor& descriptor) {
  // (x, y) pairs of 16-bit values times (1, stride) give 32-bit offsets.
  const __m256i toOffset = _mm256_set1_epi32(int((std::uint32_t(std::uint16_t(rowStride)) << 16) | 1u));
  const __m256i lowByte = _mm256_set1_epi32(0xff);
  const int* base = reinterpret_cast<const int*>(centre);
  for (int j = 0; j < 32; ++j) {
    // Tests 8j .. 8j + 3 and 8j + 4 .. 8j + 7: offsets first, second, first, second ...
    const std::int8_t* group = tests + 32 * j;
    const __m256i lowHalf = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(group)));
    const __m256i highHalf = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(group + 16)));
    const __m256i a = _mm256_and_si256(
        _mm256_i32gather_epi32(base, _mm256_madd_epi16(lowHalf, toOffset), 1), lowByte);
    const __m256i b = _mm256_and_si256(
        _mm256_i32gather_epi32(base, _mm256_madd_epi16(highHalf, toOffset), 1), lowByte);
    // Per 128-bit lane: a holds tests 0, 1 | 2, 3 and b tests 4, 5 | 6, 7.
    const __m256 af = _mm256_castsi256_ps(a), bf = _mm256_castsi256_ps(b);
    const __m256i first = _mm256_castps_si256(_mm256_shuffle_ps(af, bf, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i second = _mm256_castps_si256(_mm256_shuffle_ps(af, bf, _MM_SHUFFLE(3, 1, 3, 1)));
    // Lanes now run tests 0, 1, 4, 5 | 2, 3, 6, 7: restore the order.
    const __m256i darker =
        _mm256_permute4x64_epi64(_mm256_cmpgt_epi32(second, first), _MM_SHUFFLE(3, 1, 2, 0));
    descriptor.mBytes[j] = std::uint8_t(_mm256_movemask_ps(_mm256_castsi256_ps(darker)));
  }
}

}  // namespace KYRVision
