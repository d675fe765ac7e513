/*
 * Chooses at run time between two builds of the same leaf scan: the AVX2 one when UseAvx2 reports
 * support, the plain one otherwise. Both call FirstWithinDistanceKernel, so they return the same
 * index.
 */
#include "KYRVision/Feature/BinarySearchTree/types/leaf_scan.h"

#include "KYRVision/Core/Simd.h"
#include "KYRVision/Feature/BinarySearchTree/types/leaf_scan_kernel.h"

namespace srrg_hbst {

std::size_t FirstWithinDistanceScalar(const KYRVision::BinaryDescriptor& query,
                                      const KYRVision::BinaryDescriptor* descriptors, std::size_t count,
                                      std::uint32_t maxDistance) {
  return FirstWithinDistanceKernel(query, descriptors, count, maxDistance);
}

std::size_t FirstWithinDistance(const KYRVision::BinaryDescriptor& query,
                                const KYRVision::BinaryDescriptor* descriptors, std::size_t count,
                                std::uint32_t maxDistance) {
  // The check is made on every call, so a scan costs one dispatch test.
  return KYRVision::UseAvx2() ? FirstWithinDistanceAvx2(query, descriptors, count, maxDistance)
                              : FirstWithinDistanceScalar(query, descriptors, count, maxDistance);
}

}  // namespace srrg_hbst
