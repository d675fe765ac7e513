/*
 * This is the AVX2 entry point of the leaf scan, a thin wrapper around this translation unit's own
 * internal copy of the kernel.
 */
#include "KYRVision/Feature/BinarySearchTree/types/leaf_scan_kernel.h"

namespace srrg_hbst {

std::size_t FirstWithinDistanceAvx2(const KYRVision::BinaryDescriptor& query,
                                    const KYRVision::BinaryDescriptor* descriptors, std::size_t count,
                                    std::uint32_t maxDistance) {
  return FirstWithinDistanceKernel(query, descriptors, count, maxDistance);
}

}  // namespace srrg_hbst
