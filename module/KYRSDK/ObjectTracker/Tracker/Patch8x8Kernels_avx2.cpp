/*
 * AVX2 kernels that score an 8 x 8 byte patch against many equally strided 8 x 8 image windows,
 * and sum the patch's own bytes and squares. Each window is read as four pairs of rows widened to
 * 16 bits, so one multiply-add per pair gives eight 32-bit partials for products, sums and
 * squares. PatchWindowSumsAvx2 collapses these partials eight windows at a time with one shared
 * horizontal reduction, and reduces any leftover windows one by one.
 */
#include <immintrin.h>

#include "KYRSDK/ObjectTracker/Tracker/Patch8x8Kernels.h"

namespace KYRSDK {
namespace kernels {
namespace {

// Folds the high 128 bits onto the low, then lanes 2-3 onto 0-1, then lane 1 onto 0, so lane 0
// ends with the total of all eight 32-bit lanes.
inline std::int32_t SumOfLanes(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_unpackhi_epi64(s, s));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x55));
  return _mm_cvtsi128_si32(s);
}

// Lane k of the result is the sum of the eight lanes of v[k].
inline __m256i EightSums(const __m256i* v) {
  // Within each 128-bit half, two rounds of pairwise adds leave one partial per input vector: the
  // low-half sums of v[0..3] in the lower lane and their high-half sums in the upper lane.
  const __m256i s0123 = _mm256_hadd_epi32(_mm256_hadd_epi32(v[0], v[1]), _mm256_hadd_epi32(v[2], v[3]));
  const __m256i s4567 = _mm256_hadd_epi32(_mm256_hadd_epi32(v[4], v[5]), _mm256_hadd_epi32(v[6], v[7]));
  // Adding the low lanes of both results to their high lanes puts the full sums of v[0..3] in
  // lanes 0-3 and of v[4..7] in lanes 4-7.
  return _mm256_add_epi32(_mm256_permute2x128_si256(s0123, s4567, 0x20), _mm256_permute2x128_si256(s0123, s4567, 0x31));
}

// Loads the first 8 bytes at each pointer into one register, so two 8-pixel rows go through each
// step together.
inline __m128i TwoRows(const std::uint8_t* first, const std::uint8_t* second) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(second)));
}

// Eight 32-bit partial sums of each statistic of one window. Byte products
// fit the 16-bit madd: each pair sum is at most 2 * 255^2.
struct Partials {
  __m256i products, sums, squares;
};

inline Partials WindowPartials(const __m256i* patchRows, const std::uint8_t* window, std::ptrdiff_t stride) {
  Partials p{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
  __m128i byteSums = _mm_setzero_si128();
  for (int j = 0; j < 4; ++j) {
    const __m128i rows = TwoRows(window + 2 * j * stride, window + (2 * j + 1) * stride);
    const __m256i values = _mm256_cvtepu8_epi16(rows);
    p.products = _mm256_add_epi32(p.products, _mm256_madd_epi16(values, patchRows[j]));
    p.squares = _mm256_add_epi32(p.squares, _mm256_madd_epi16(values, values));
    // A sum of absolute differences against zero is the plain byte sum of each 8-byte row. Over
    // four steps each 64-bit half reaches at most 4 * 8 * 255 = 8160.
    byteSums = _mm_add_epi64(byteSums, _mm_sad_epu8(rows, _mm_setzero_si128()));
  }
  // The two 64-bit byte sums (each below 2^16) into 32-bit lanes 0 and 2.
  p.sums = _mm256_set_m128i(_mm_setzero_si128(), byteSums);
  return p;
}

}  // namespace

void PatchWindowSumsAvx2(const std::uint8_t* patch, const std::uint8_t* const* windows, std::ptrdiff_t stride,
                         int count, const WindowSums& out) {
  __m256i patchRows[4];
  // Patch bytes 16 j .. 16 j + 15 are rows 2 j and 2 j + 1. They are widened once here and reused
  // for every window.
  for (int j = 0; j < 4; ++j) patchRows[j] = _mm256_cvtepu8_epi16(TwoRows(patch + 16 * j, patch + 16 * j + 8));
  int k = 0;
  // Eight windows at a time share one horizontal reduction per statistic.
  for (; k + 8 <= count; k += 8) {
    __m256i products[8], sums[8], squares[8];
    for (int n = 0; n < 8; ++n) {
      const Partials p = WindowPartials(patchRows, windows[k + n], stride);
      products[n] = p.products;
      sums[n] = p.sums;
      squares[n] = p.squares;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.products + k), EightSums(products));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.sums + k), EightSums(sums));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.squares + k), EightSums(squares));
  }
  // Leftover windows are reduced one by one; for example, 29 windows leave 5 here.
  for (; k < count; ++k) {
    const Partials p = WindowPartials(patchRows, windows[k], stride);
    out.products[k] = SumOfLanes(p.products);
    out.sums[k] = SumOfLanes(p.sums);
    out.squares[k] = SumOfLanes(p.squares);
  }
}

std::uint64_t PatchSumAvx2(const std::uint8_t* patch) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i a = _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(patch)), zero);
  const __m256i b = _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(patch + 32)), zero);
  const __m256i s = _mm256_add_epi64(a, b);
  const __m128i t = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
  // Adding the two remaining 64-bit lanes gives the total of all 64 bytes, at most 64 * 255 =
  // 16320.
  return std::uint64_t(_mm_cvtsi128_si64(t)) + std::uint64_t(_mm_extract_epi64(t, 1));
}

std::uint64_t PatchSumOfSquaresAvx2(const std::uint8_t* patch) {
  __m256i sum = _mm256_setzero_si256();
  for (int k = 0; k < 4; ++k) {
    const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(patch + 16 * k)));
    // The total of 64 squares is at most 64 * 255^2 = 4161600, so it fits an int32 lane sum.
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(v, v));
  }
  return std::uint64_t(SumOfLanes(sum));
}

}  // namespace kernels
}  // namespace KYRSDK
