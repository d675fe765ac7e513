#pragma once

#include <cstdint>
#include <vector>

#include "KYRVision/Feature/BinaryDescriptor.h"

namespace KYRVision {

// Number of bit positions in which two descriptors differ, 0 .. 256.
std::uint64_t HammingDistance(const BinaryDescriptor& a, const BinaryDescriptor& b);

// One match; read as a 64-bit value the query index is in the low 32 bits and
// the train index in the high 32 bits.
struct IndexMatch {
  std::uint32_t queryIndex = 0;
  std::uint32_t trainIndex = 0;
};
static_assert(sizeof(IndexMatch) == 8, "a match packs into 64 bits");

// Matches every query with its closest train descriptor (the first one among
// equals): matches[i] = {i, best train}. mask[i] is set when that distance is
// at most maxDistance. False, leaving both outputs untouched, when either list
// is empty.
bool MatchBruteForce(std::vector<IndexMatch>& matches, const std::vector<BinaryDescriptor>& query,
                     const std::vector<BinaryDescriptor>& train, std::vector<bool>& mask, std::uint32_t maxDistance);

}  // namespace KYRVision
