#include <immintrin.h>

#include <cstring>

#include "KYRVision/Feature/FastCorner9.h"
#include "KYRVision/Feature/FastCorner9Pass.h"

namespace KYRVision {
namespace {

// For each of the 16 circular arcs of nine circle pixels, the smallest and the
// largest value in the arc (windows of 2, 4, 8 and then 9); returns the
// largest of the minima and the smallest of the maxima.
inline void ArcExtremes(const __m256i (&c)[16], __m256i& maxOfMinima, __m256i& minOfMaxima) {
  __m256i lo2[16], hi2[16], lo4[16], hi4[16];
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) {
    lo2[k] = _mm256_min_epu8(c[k], c[(k + 1) & 15]);
    hi2[k] = _mm256_max_epu8(c[k], c[(k + 1) & 15]);
  }
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) {
    lo4[k] = _mm256_min_epu8(lo2[k], lo2[(k + 2) & 15]);
    hi4[k] = _mm256_max_epu8(hi2[k], hi2[(k + 2) & 15]);
  }
  maxOfMinima = _mm256_setzero_si256();
  minOfMaxima = _mm256_set1_epi8(char(0xff));
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) {
    const __m256i lo = _mm256_min_epu8(_mm256_min_epu8(lo4[k], lo4[(k + 4) & 15]), c[(k + 8) & 15]);
    const __m256i hi = _mm256_max_epu8(_mm256_max_epu8(hi4[k], hi4[(k + 4) & 15]), c[(k + 8) & 15]);
    maxOfMinima = _mm256_max_epu8(maxOfMinima, lo);
    minOfMaxima = _mm256_min_epu8(minOfMaxima, hi);
  }
}

// Strengths of the 32 pixels from centre onwards, 0 where no corner at t.
// A brighter arc is as strong as its smallest value minus p, a darker one as
// p minus its largest value; saturating differences score a mixed arc 0,
// which never exceeds t, so the bytes equal the signed strengths wherever a
// corner is reported. Saturation is monotone, so the best arc can be chosen
// on the raw values first.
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

  __m256i maxOfMinima, minOfMaxima;
  ArcExtremes(circle, maxOfMinima, minOfMaxima);
  const __m256i strength =
      _mm256_max_epu8(_mm256_subs_epu8(maxOfMinima, p), _mm256_subs_epu8(p, minOfMaxima));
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

void FastSuppressRowAvx2(const std::uint8_t* above, const std::uint8_t* middle, const std::uint8_t* below,
                         int width, int y, std::vector<RawCorner>& corners) {
  auto load = [](const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); };
  const __m256i zero = _mm256_setzero_si256();
  // Lanes past width - 4 read the zero padding and are never kept.
  for (int x = 3; x <= width - 4; x += 32) {
    const __m256i s = load(middle + x);
    if (_mm256_testz_si256(s, s)) continue;
    // s > n exactly when s - n (saturating) is non-zero; a zero strength
    // never beats anything.
    __m256i margin = _mm256_subs_epu8(s, load(middle + x - 1));
    margin = _mm256_min_epu8(margin, _mm256_subs_epu8(s, load(middle + x + 1)));
    for (const std::uint8_t* row : {above, below}) {
      margin = _mm256_min_epu8(margin, _mm256_subs_epu8(s, load(row + x - 1)));
      margin = _mm256_min_epu8(margin, _mm256_subs_epu8(s, load(row + x)));
      margin = _mm256_min_epu8(margin, _mm256_subs_epu8(s, load(row + x + 1)));
    }
    std::uint32_t kept = ~std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(margin, zero)));
    std::int32_t columns[32];
    int count = 0;
    for (; kept; kept &= kept - 1) columns[count++] = x + __builtin_ctz(kept);
    AppendCorners(columns, count, y, middle, corners);
  }
}

}  // namespace KYRVision
