#pragma once

// The leaf scan, compiled once per instruction set (plain and with POPCNT).
#include "KYRVision/Feature/BinarySearchTree/types/leaf_scan.h"

namespace srrg_hbst {
// Internal linkage: each instruction set keeps its own copy.
namespace {

inline std::size_t FirstWithinDistanceKernel(const KYRVision::BinaryDescriptor& query,
                                             const KYRVision::BinaryDescriptor* descriptors, std::size_t count,
                                             std::uint32_t maxDistance) {
  const std::uint64_t q0 = query.word(0), q1 = query.word(1), q2 = query.word(2), q3 = query.word(3);
  for (std::size_t i = 0; i < count; ++i) {
    const KYRVision::BinaryDescriptor& d = descriptors[i];
    const auto distance = std::uint32_t(__builtin_popcountll(q0 ^ d.word(0)) + __builtin_popcountll(q1 ^ d.word(1)) +
                                        __builtin_popcountll(q2 ^ d.word(2)) + __builtin_popcountll(q3 ^ d.word(3)));
    if (distance < maxDistance) return i;
  }
  return count;
}

}  // namespace
}  // namespace srrg_hbst
