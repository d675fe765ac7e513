#include <immintrin.h>

#include <algorithm>

#include "KYRVision/Feature/HammingKernels.h"

namespace KYRVision {
namespace {

inline __m256i Load(const BinaryDescriptor& d) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d.mBytes.data()));
}

// Bit counts of x summed per 64-bit lane (each at most 64), by nibble look-up.
inline __m256i LaneBitCounts(__m256i x) {
  const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,  //
                                         0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i lowNibbles = _mm256_set1_epi8(0x0f);
  const __m256i low = _mm256_shuffle_epi8(table, _mm256_and_si256(x, lowNibbles));
  const __m256i high = _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(x, 4), lowNibbles));
  return _mm256_sad_epu8(_mm256_add_epi8(low, high), _mm256_setzero_si256());
}

inline std::uint64_t SumOfLanes(__m256i v) {
  const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return std::uint64_t(_mm_cvtsi128_si64(s)) + std::uint64_t(_mm_extract_epi64(s, 1));
}

}  // namespace

std::uint64_t HammingDistanceAvx2(const BinaryDescriptor& a, const BinaryDescriptor& b) {
  return SumOfLanes(LaneBitCounts(_mm256_xor_si256(Load(a), Load(b))));
}

namespace {

// Distances from the query to four candidates as the four 16-bit fields of
// the low 64 bits: each candidate's lane counts are shifted into a field of
// its own, so one horizontal sum adds all four at once.
inline __m128i FourDistances(__m256i query, const BinaryDescriptor* candidates) {
  const __m256i c0 = LaneBitCounts(_mm256_xor_si256(query, Load(candidates[0])));
  const __m256i c1 = LaneBitCounts(_mm256_xor_si256(query, Load(candidates[1])));
  const __m256i c2 = LaneBitCounts(_mm256_xor_si256(query, Load(candidates[2])));
  const __m256i c3 = LaneBitCounts(_mm256_xor_si256(query, Load(candidates[3])));
  const __m256i packed = _mm256_or_si256(_mm256_or_si256(c0, _mm256_slli_epi64(c1, 16)),
                                         _mm256_or_si256(_mm256_slli_epi64(c2, 32), _mm256_slli_epi64(c3, 48)));
  const __m128i pairs = _mm_add_epi64(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
  return _mm_add_epi64(pairs, _mm_unpackhi_epi64(pairs, pairs));
}

}  // namespace

NearestDescriptor FindNearestAvx2(const BinaryDescriptor& query, const BinaryDescriptor* candidates,
                                  std::size_t count) {
  const __m256i q = Load(query);
  NearestDescriptor best{0, 257};
  __m128i bestSplat = _mm_set1_epi16(short(best.distance));
  std::size_t i = 0;
  // Eight candidates per step; only a step that holds a closer one is
  // scanned in order, so the first of equal distances wins.
  for (; i + 8 <= count; i += 8) {
    const __m128i distances =
        _mm_unpacklo_epi64(FourDistances(q, candidates + i), FourDistances(q, candidates + i + 4));
    if (!_mm_movemask_epi8(_mm_cmplt_epi16(distances, bestSplat))) continue;
    alignas(16) std::uint16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), distances);
    for (int k = 0; k < 8; ++k)
      if (lanes[k] < best.distance) best = {std::uint32_t(i + std::size_t(k)), lanes[k]};
    bestSplat = _mm_set1_epi16(short(best.distance));
  }
  for (; i < count; ++i) {
    const auto distance = std::uint32_t(HammingDistanceAvx2(query, candidates[i]));
    if (distance < best.distance) best = {std::uint32_t(i), distance};
  }
  return best;
}

void HammingDistancesAvx2(const BinaryDescriptor& query, const BinaryDescriptor* candidates, std::size_t count,
                          std::uint32_t* out) {
  const __m256i q = Load(query);
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    alignas(16) std::uint16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), FourDistances(q, candidates + i));
    for (int k = 0; k < 4; ++k) out[i + std::size_t(k)] = lanes[k];
  }
  for (; i < count; ++i) out[i] = std::uint32_t(HammingDistanceAvx2(query, candidates[i]));
}

std::size_t FindCloserThanAvx2(const BinaryDescriptor& query, const BinaryDescriptor* candidates, std::size_t count,
                               std::uint32_t limit, std::uint32_t* indices, std::uint32_t* distances) {
  const __m256i q = Load(query);
  // Distances are at most 256, so a limit above that lets every candidate through.
  const __m128i limitSplat = _mm_set1_epi16(short(std::min<std::uint32_t>(limit, 257)));
  std::size_t found = 0;
  std::size_t i = 0;
  // Eight candidates per step; most steps hold none below the limit and store nothing.
  for (; i + 8 <= count; i += 8) {
    const __m128i eight = _mm_unpacklo_epi64(FourDistances(q, candidates + i), FourDistances(q, candidates + i + 4));
    // Two mask bits per 16-bit lane; keep the low one of each.
    unsigned closer = unsigned(_mm_movemask_epi8(_mm_cmplt_epi16(eight, limitSplat))) & 0x5555u;
    if (!closer) continue;
    alignas(16) std::uint16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), eight);
    for (; closer; closer &= closer - 1) {
      const int k = __builtin_ctz(closer) / 2;
      indices[found] = std::uint32_t(i + std::size_t(k));
      distances[found] = lanes[k];
      ++found;
    }
  }
  // The last few through the scalar twin, their positions moved past the vector part.
  const std::size_t tail =
      FindCloserThanScalar(query, candidates + i, count - i, limit, indices + found, distances + found);
  for (std::size_t k = found; k < found + tail; ++k) indices[k] += std::uint32_t(i);
  return found + tail;
}

}  // namespace KYRVision
