#include "KYRVision/Core/Simd.h"
#include "KYRVision/Feature/HammingKernels.h"
#include "KYRVision/Feature/Matching.h"

namespace KYRVision {

std::uint64_t HammingDistanceScalar(const BinaryDescriptor& a, const BinaryDescriptor& b) {
  std::uint64_t distance = 0;
  for (int w = 0; w < 4; ++w) distance += std::uint64_t(__builtin_popcountll(a.word(w) ^ b.word(w)));
  return distance;
}

NearestDescriptor FindNearestScalar(const BinaryDescriptor& query, const BinaryDescriptor* candidates,
                                    std::size_t count) {
  NearestDescriptor best{0, 257};
  for (std::size_t i = 0; i < count; ++i) {
    const auto distance = std::uint32_t(HammingDistanceScalar(query, candidates[i]));
    if (distance < best.distance) best = {std::uint32_t(i), distance};
  }
  return best;
}

std::uint64_t HammingDistance(const BinaryDescriptor& a, const BinaryDescriptor& b) {
  return UseAvx2() ? HammingDistanceAvx2(a, b) : HammingDistanceScalar(a, b);
}

}  // namespace KYRVision
