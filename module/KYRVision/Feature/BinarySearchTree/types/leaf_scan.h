#pragma once

#include <cstddef>
#include <cstdint>

#include "KYRVision/Feature/BinaryDescriptor.h"

namespace srrg_hbst {

// Position of the first descriptor strictly closer than maxDistance to the
// query, or count when there is none. Hardware population count when the
// processor has AVX2 (and with it POPCNT); both paths give the same answer.
std::size_t FirstWithinDistance(const KYRVision::BinaryDescriptor& query,
                                const KYRVision::BinaryDescriptor* descriptors, std::size_t count,
                                std::uint32_t maxDistance);

std::size_t FirstWithinDistanceScalar(const KYRVision::BinaryDescriptor& query,
                                      const KYRVision::BinaryDescriptor* descriptors, std::size_t count,
                                      std::uint32_t maxDistance);
std::size_t FirstWithinDistanceAvx2(const KYRVision::BinaryDescriptor& query,
                                    const KYRVision::BinaryDescriptor* descriptors, std::size_t count,
                                    std::uint32_t maxDistance);

}  // namespace srrg_hbst
