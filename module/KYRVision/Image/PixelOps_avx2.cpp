#include <immintrin.h>

#include "KYRVision/Image/ImageKernels.h"

namespace KYRVision {
namespace kernels {
namespace avx2 {

std::size_t Threshold(const std::uint8_t* source, std::uint8_t* destination, std::size_t count, std::uint8_t t) {
  // Unsigned compare as signed after flipping the top bit.
  const __m256i flip = _mm256_set1_epi8(-128);
  const __m256i limit = _mm256_set1_epi8(std::int8_t(t ^ 0x80));
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i v = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i)), flip);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i), _mm256_cmpgt_epi8(v, limit));
  }
  return i;
}

}  // namespace avx2
}  // namespace kernels
}  // namespace KYRVision
