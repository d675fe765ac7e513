#include <immintrin.h>

#include <cstring>

#include "KYRVision/Feature/FastCorner9.h"
#include "KYRVision/Feature/FastCorner9Pass.h"

namespace KYRVision {
namespace {

// Largest over the 16 circular arcs of nine of the smallest lane value in the
// arc, for 32 lanes at once (windows of 2, 4, 8 and then 9).
inline __m256i MaxOfArcMinima(const __m256i (&v)[16]) {
  __m256i pairs[16], quads[16];
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) pairs[k] = _mm256_min_epu8(v[k], v[(k + 1) & 15]);
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) quads[k] = _mm256_min_epu8(pairs[k], pairs[(k + 2) & 15]);
  __m256i best = _mm256_setzero_si256();
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) {
    const __m256i arc = _mm256_min_epu8(_mm256_min_epu8(quads[k], quads[(k + 4) & 15]), v[(k + 8) & 15]);
    best = _mm256_max_epu8(best, arc);
  }
  return best;
}

// Strengths of the 32 pixels from centre onwards, 0 where no corner at t.
// With saturating differences a mixed arc scores 0, which never exceeds t, so
// the bytes equal the signed strengths wherever a corner is reported.
inline __m256i StrengthsOf32(const std::uint8_t* centre, const int (&offsets)[16], __m256i t) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(centre));
  __m256i circle[16];
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k)
    circle[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(centre + offsets[k]));

  // Every arc of nine holds two neighbouring compass pixels (0, 4, 8, 12):
  // lanes without such a pair beyond p +- t are no corners.
  const __m256i high = _mm256_adds_epu8(p, t), low = _mm256_subs_epu8(p, t);
  __m256i above[4], below[4];
  for (int i = 0; i < 4; ++i) {
    above[i] = _mm256_subs_epu8(circle[4 * i], high);
    below[i] = _mm256_subs_epu8(low, circle[4 * i]);
  }
  __m256i candidate = zero;
  for (int i = 0; i < 4; ++i) {
    candidate = _mm256_or_si256(candidate, _mm256_min_epu8(above[i], above[(i + 1) & 3]));
    candidate = _mm256_or_si256(candidate, _mm256_min_epu8(below[i], below[(i + 1) & 3]));
  }
  if (_mm256_testz_si256(candidate, candidate)) return zero;

  __m256i margins[16];
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) margins[k] = _mm256_subs_epu8(circle[k], p);
  __m256i strength = MaxOfArcMinima(margins);
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) margins[k] = _mm256_subs_epu8(p, circle[k]);
  strength = _mm256_max_epu8(strength, MaxOfArcMinima(margins));

  const __m256i notCorner = _mm256_cmpeq_epi8(_mm256_subs_epu8(strength, t), zero);
  return _mm256_andnot_si256(notCorner, strength);
}

void CircleOffsets(int rowStride, int (&offsets)[16]) {
  const auto circle = FastCircleOffsets(rowStride);
  for (int k = 0; k < 16; ++k) offsets[k] = circle[k];
}

}  // namespace

void FastStrengthRowAvx2(const std::uint8_t* row, int rowStride, int width, std::uint8_t threshold,
                         std::uint8_t* strengths) {
  const __m256i t = _mm256_set1_epi8(char(threshold));
  constexpr int kLanes = 32;
  constexpr int kPaddedWidth = kLanes + 6;  // one step reads 3 columns on either side
  int offsets[16];

  if (width >= kPaddedWidth) {
    CircleOffsets(rowStride, offsets);
    // The last step is moved left to end at width - 4; it recomputes some
    // columns, which gives the same bytes.
    const int lastStart = width - 3 - kLanes;
    for (int x = 3;; x += kLanes) {
      const int start = x < lastStart ? x : lastStart;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(strengths + start), StrengthsOf32(row + start, offsets, t));
      if (start == lastStart) break;
    }
    return;
  }

  // A narrow view: copy its seven rows into a zero-padded block so the same
  // 32-wide step applies; only lanes of real columns are kept.
  alignas(32) std::uint8_t block[7][kPaddedWidth + 2] = {};
  for (int dy = -3; dy <= 3; ++dy) std::memcpy(block[dy + 3], row + std::int64_t(dy) * rowStride, width);
  CircleOffsets(kPaddedWidth + 2, offsets);
  alignas(32) std::uint8_t lanes[kLanes];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), StrengthsOf32(&block[3][3], offsets, t));
  std::memcpy(strengths + 3, lanes, std::size_t(width - 6));
}

}  // namespace KYRVision
