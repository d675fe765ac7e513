#include "KYRVision/Feature/BinarySearchTree/types/leaf_scan.h"

#include "KYRVision/Core/Simd.h"
#include "KYRVision/Feature/BinarySearchTree/types/leaf_scan_kernel.h"

namespace srrg_hbst {

std::size_t FirstWithinDistanceScalar(const BinaryMatchable& query, const BinaryMatchable* const* entries,
                                      std::size_t count, std::uint32_t maxDistance) {
  return FirstWithinDistanceKernel(query, entries, count, maxDistance);
}

std::size_t FirstWithinDistance(const BinaryMatchable& query, const BinaryMatchable* const* entries,
                                std::size_t count, std::uint32_t maxDistance) {
  return KYRVision::UseAvx2() ? FirstWithinDistanceAvx2(query, entries, count, maxDistance)
                              : FirstWithinDistanceScalar(query, entries, count, maxDistance);
}

}  // namespace srrg_hbst
