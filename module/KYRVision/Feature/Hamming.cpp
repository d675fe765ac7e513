/*
 * Computes Hamming distances between 256-bit binary descriptors and picks, per call, between the
 * AVX2 kernels and the scalar kernels defined here. The scalar kernels XOR the four 64-bit words
 * of two descriptors and count the set bits, giving 0 .. 256. The public entry points ask
 * UseAvx2() on each call and pass the same arguments to one twin or the other. The AVX2 path falls
 * back to these scalar functions for leftover candidates, so both paths must keep the same
 * ordering and tie rules.
 */
#include "KYRVision/Core/Simd.h"
#include "KYRVision/Feature/HammingKernels.h"
#include "KYRVision/Feature/Matching.h"

namespace KYRVision {

std::uint64_t HammingDistanceScalar(const BinaryDescriptor& a, const BinaryDescriptor& b) {
  std::uint64_t distance = 0;
  // Four words of 64 bits make 256 bits, so the sum is at most 256 and fits the 32-bit casts used
  // by the callers.
  for (int w = 0; w < 4; ++w) distance += std::uint64_t(__builtin_popcountll(a.word(w) ^ b.word(w)));
  return distance;
}

NearestDescriptor FindNearestScalar(const BinaryDescriptor& query, const BinaryDescriptor* candidates,
                                    std::size_t count) {
  // 257 is one above the largest possible distance, so the first candidate always replaces it;
  // with count 0 the result stays {0, 257}.
  NearestDescriptor best{0, 257};
  for (std::size_t i = 0; i < count; ++i) {
    const auto distance = std::uint32_t(HammingDistanceScalar(query, candidates[i]));
    // Strictly less keeps the earliest of equal distances, the same tie rule FindNearestAvx2
    // follows.
    if (distance < best.distance) best = {std::uint32_t(i), distance};
  }
  return best;
}

void HammingDistancesScalar(const BinaryDescriptor& query, const BinaryDescriptor* candidates, std::size_t count,
                            std::uint32_t* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = std::uint32_t(HammingDistanceScalar(query, candidates[i]));
}

std::size_t FindCloserThanScalar(const BinaryDescriptor& query, const BinaryDescriptor* candidates, std::size_t count,
                                 std::uint32_t limit, std::uint32_t* indices, std::uint32_t* distances) {
  std::size_t found = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto distance = std::uint32_t(HammingDistanceScalar(query, candidates[i]));
    // Skips distances equal to the limit, so limit 0 finds nothing and limit 257 keeps every
    // candidate.
    if (distance >= limit) continue;
    // Results are packed in candidate order; indices and distances need room for up to count
    // entries.
    indices[found] = std::uint32_t(i);
    distances[found] = distance;
    ++found;
  }
  return found;
}

std::size_t FindCloserThan(const BinaryDescriptor& query, const BinaryDescriptor* candidates, std::size_t count,
                           std::uint32_t limit, std::uint32_t* indices, std::uint32_t* distances) {
  return UseAvx2() ? FindCloserThanAvx2(query, candidates, count, limit, indices, distances)
                   : FindCloserThanScalar(query, candidates, count, limit, indices, distances);
}

void HammingDistances(const BinaryDescriptor& query, const std::vector<BinaryDescriptor>& candidates,
                      std::vector<std::uint32_t>& distances) {
  // Resized before the empty check, so an empty candidate list still leaves distances empty rather
  // than stale.
  distances.resize(candidates.size());
  // Returns before any kernel receives the data pointer of an empty vector.
  if (candidates.empty()) return;
  if (UseAvx2())
    HammingDistancesAvx2(query, candidates.data(), candidates.size(), distances.data());
  else
    HammingDistancesScalar(query, candidates.data(), candidates.size(), distances.data());
}

std::uint64_t HammingDistance(const BinaryDescriptor& a, const BinaryDescriptor& b) {
  return UseAvx2() ? HammingDistanceAvx2(a, b) : HammingDistanceScalar(a, b);
}

}  // namespace KYRVision
