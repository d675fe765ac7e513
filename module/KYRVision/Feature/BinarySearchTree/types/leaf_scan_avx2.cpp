#include "KYRVision/Feature/BinarySearchTree/types/leaf_scan_kernel.h"

namespace srrg_hbst {

std::size_t FirstWithinDistanceAvx2(const BinaryMatchable& query, const BinaryMatchable* const* entries,
                                    std::size_t count, std::uint32_t maxDistance) {
  return FirstWithinDistanceKernel(query, entries, count, maxDistance);
}

}  // namespace srrg_hbst
