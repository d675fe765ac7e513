/*
 * Matches each query descriptor to its nearest train descriptor by exhaustive search, in parallel
 * over blocks of queries. The nearest-search kernel is chosen once per call. Each worker writes
 * only the match and distance slots of its own queries. The per-query distances are then turned
 * into the mask serially.
 */
#include <algorithm>

#include "KYRVision/Core/ParallelFor.h"
#include "KYRVision/Core/Simd.h"
#include "KYRVision/Feature/HammingKernels.h"
#include "KYRVision/Feature/Matching.h"

namespace KYRVision {

bool MatchBruteForce(std::vector<IndexMatch>& matches, const std::vector<BinaryDescriptor>& query,
                     const std::vector<BinaryDescriptor>& train, std::vector<bool>& mask,
                     std::uint32_t maxDistance) {
  // Returns before assigning anything, so both outputs stay untouched on empty input.
  if (query.empty() || train.empty()) return false;
  const auto findNearest = UseAvx2() ? &FindNearestAvx2 : &FindNearestScalar;
  matches.assign(query.size(), IndexMatch{});
  std::vector<std::uint32_t> distances(query.size());

  // Blocks of queries spread over the workers; each writes only its own slots.
  constexpr std::size_t kBlock = 64;
  // Rounds up, e.g. 130 queries make 3 blocks of 64, 64 and 2.
  const std::size_t blocks = (query.size() + kBlock - 1) / kBlock;
  parallelFor(blocks, [&](std::size_t block) {
    // Clips the last block to the query count.
    const std::size_t end = std::min(query.size(), (block + 1) * kBlock);
    for (std::size_t i = block * kBlock; i < end; ++i) {
      // train is non-empty here, so nearest.index is always a valid train position.
      const NearestDescriptor nearest = findNearest(query[i], train.data(), train.size());
      matches[i] = {std::uint32_t(i), nearest.index};
      distances[i] = nearest.distance;
    }
  });

  // Set true first, then cleared where the best distance exceeds maxDistance.
  mask.assign(query.size(), true);
  for (std::size_t i = 0; i < query.size(); ++i)
    if (distances[i] > maxDistance) mask[i] = false;
  return true;
}

}  // namespace KYRVision
