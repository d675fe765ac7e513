#include <immintrin.h>

#include <cstring>

#include "KYRVision/Image/ImageKernels.h"

namespace KYRVision {
namespace kernels {
namespace avx2 {
namespace {

// Four bytes widened to 64-bit lanes (squared when asked) and prefix-summed
// inside the register by two shifted adds.
inline __m256i PrefixOfFour(std::uint32_t bytes, bool squared) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i v = _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(std::int32_t(bytes)));
  if (squared) v = _mm256_mul_epu32(v, v);
  v = _mm256_add_epi64(v, _mm256_blend_epi32(_mm256_permute4x64_epi64(v, 0x90), zero, 0x03));
  return _mm256_add_epi64(v, _mm256_blend_epi32(_mm256_permute4x64_epi64(v, 0x40), zero, 0x0F));
}

inline __m256i LastLane(__m256i v) { return _mm256_permute4x64_epi64(v, 0xFF); }

inline void Store(std::uint64_t* out, const std::uint64_t* previous, __m256i v) {
  if (previous) v = _mm256_add_epi64(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(previous)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
}

}  // namespace

// Eight columns per step. The running sum (in every lane of `carry`) takes one
// add per step; the in-register prefix sums do not wait for it.
std::size_t IntegralRow(const std::uint8_t* source, const std::uint64_t* previous, std::uint64_t* out,
                        std::size_t count, bool squared, std::uint64_t& running) {
  __m256i carry = _mm256_set1_epi64x(std::int64_t(running));
  std::size_t x = 0;
  for (; x + 8 <= count; x += 8) {
    std::uint32_t low, high;
    std::memcpy(&low, source + x, 4);
    std::memcpy(&high, source + x + 4, 4);
    const __m256i first = PrefixOfFour(low, squared);
    const __m256i firstTotal = LastLane(first);
    const __m256i second = _mm256_add_epi64(PrefixOfFour(high, squared), firstTotal);
    Store(out + x, previous ? previous + x : nullptr, _mm256_add_epi64(first, carry));
    Store(out + x + 4, previous ? previous + x + 4 : nullptr, _mm256_add_epi64(second, carry));
    carry = _mm256_add_epi64(carry, LastLane(second));
  }
  running = std::uint64_t(_mm256_extract_epi64(carry, 0));
  return x;
}

}  // namespace avx2
}  // namespace kernels
}  // namespace KYRVision
