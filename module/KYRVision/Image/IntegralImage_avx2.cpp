#include <immintrin.h>

#include <cstring>

#include "KYRVision/Image/ImageKernels.h"

namespace KYRVision {
namespace kernels {
namespace avx2 {

// Four columns per step: bytes widened to 64-bit lanes, prefix-summed inside
// the register by two shifted adds, then offset by the running row sum.
std::size_t IntegralRow(const std::uint8_t* source, const std::uint64_t* previous, std::uint64_t* out,
                        std::size_t count, bool squared, std::uint64_t& running) {
  const __m256i zero = _mm256_setzero_si256();
  std::size_t x = 0;
  for (; x + 4 <= count; x += 4) {
    std::int32_t bytes;
    std::memcpy(&bytes, source + x, 4);
    __m256i v = _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(bytes));
    if (squared) v = _mm256_mul_epu32(v, v);
    v = _mm256_add_epi64(v, _mm256_blend_epi32(_mm256_permute4x64_epi64(v, 0x90), zero, 0x03));
    v = _mm256_add_epi64(v, _mm256_blend_epi32(_mm256_permute4x64_epi64(v, 0x40), zero, 0x0F));
    v = _mm256_add_epi64(v, _mm256_set1_epi64x(std::int64_t(running)));
    running = std::uint64_t(_mm256_extract_epi64(v, 3));
    if (previous) v = _mm256_add_epi64(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(previous + x)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), v);
  }
  return x;
}

}  // namespace avx2
}  // namespace kernels
}  // namespace KYRVision
