#pragma once

#include <cstddef>
#include <cstdint>

#include "KYRVision/Feature/BinaryDescriptor.h"

namespace KYRVision {

std::uint64_t HammingDistanceScalar(const BinaryDescriptor& a, const BinaryDescriptor& b);
std::uint64_t HammingDistanceAvx2(const BinaryDescriptor& a, const BinaryDescriptor& b);

// The first of the closest candidates and its distance; count > 0.
struct NearestDescriptor {
  std::uint32_t index = 0;
  std::uint32_t distance = 0;
};
NearestDescriptor FindNearestScalar(const BinaryDescriptor& query, const BinaryDescriptor* candidates,
                                    std::size_t count);
NearestDescriptor FindNearestAvx2(const BinaryDescriptor& query, const BinaryDescriptor* candidates,
                                  std::size_t count);

// Distance from the query to each of `count` candidates, into out[0 .. count).
void HammingDistancesScalar(const BinaryDescriptor& query, const BinaryDescriptor* candidates, std::size_t count,
                            std::uint32_t* out);
void HammingDistancesAvx2(const BinaryDescriptor& query, const BinaryDescriptor* candidates, std::size_t count,
                          std::uint32_t* out);

// Candidates closer to the query than `limit`, in candidate order: positions
// into indices, distances into distances; returns how many (at most count).
std::size_t FindCloserThanScalar(const BinaryDescriptor& query, const BinaryDescriptor* candidates, std::size_t count,
                                 std::uint32_t limit, std::uint32_t* indices, std::uint32_t* distances);
std::size_t FindCloserThanAvx2(const BinaryDescriptor& query, const BinaryDescriptor* candidates, std::size_t count,
                               std::uint32_t limit, std::uint32_t* indices, std::uint32_t* distances);

}  // namespace KYRVision
