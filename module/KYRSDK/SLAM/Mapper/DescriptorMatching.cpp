#include "KYRSDK/SLAM/Mapper/DescriptorMatching.h"

#include <algorithm>
#include <cassert>
#include <limits>

#include "KYRVision/Core/ParallelFor.h"
#include "KYRVision/Feature/Matching.h"

namespace KYRSDK {
namespace SLAM {
namespace {

constexpr std::uint64_t kNoMatch = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kQueriesPerBlock = 64;

}  // namespace

std::vector<Keypoint> QueryKeypoints(const std::vector<KYRVision::FastCorner>& corners) {
  std::vector<Keypoint> keypoints(corners.size());
  for (std::size_t i = 0; i < corners.size(); ++i) {
    keypoints[i].mPos = Eigen::Vector2d(corners[i].x, corners[i].y);
    keypoints[i].mScore = double(corners[i].score);
    keypoints[i].mDescriptors = corners[i].descriptors;
  }
  return keypoints;
}

std::vector<DescriptorMatch> MatchToCandidates(
    const std::vector<Keypoint>& queries,
    const std::vector<const std::vector<KYRVision::BinaryDescriptor>*>& candidates, std::uint64_t limit) {
  std::vector<DescriptorMatch> matches;
  if (candidates.empty() || queries.empty()) return matches;
  // All candidate descriptors in one list, so each query descriptor is compared
  // with all of them in one vectorised pass; owner[j] is descriptor j's candidate.
  std::vector<KYRVision::BinaryDescriptor> flat;
  std::vector<std::uint32_t> owner;
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    flat.insert(flat.end(), candidates[c]->begin(), candidates[c]->end());
    owner.resize(flat.size(), std::uint32_t(c));
  }
  assert(flat.size() <= std::numeric_limits<std::uint32_t>::max());
  const auto limit32 = std::uint32_t(std::min<std::uint64_t>(limit, std::numeric_limits<std::uint32_t>::max()));

  // Blocks of queries spread over the workers; each query's result depends on
  // nothing but its own descriptors, so the matches do not depend on the worker count.
  std::vector<DescriptorMatch> best(queries.size(), DescriptorMatch{0, 0, kNoMatch});
  const std::size_t blocks = (queries.size() + kQueriesPerBlock - 1) / kQueriesPerBlock;
  KYRVision::parallelFor(blocks, [&](std::size_t block) {
    std::vector<std::uint32_t> closeIndices(flat.size()), closeDistances(flat.size());
    // Per candidate, the query (plus one) whose distance to it is already settled.
    std::vector<std::uint64_t> settledFor(candidates.size(), 0);
    const std::size_t end = std::min(queries.size(), (block + 1) * kQueriesPerBlock);
    for (std::uint64_t q = block * kQueriesPerBlock; q < end; ++q) {
      DescriptorMatch& result = best[q];
      result.mQueryIndex = q;
      for (const KYRVision::BinaryDescriptor& level : queries[q].mDescriptors) {
        const std::size_t close = KYRVision::FindCloserThan(level, flat.data(), flat.size(), limit32,
                                                            closeIndices.data(), closeDistances.data());
        // Levels in order, then each candidate's descriptors in stored order: the
        // first pair below the limit settles the candidate's distance.
        for (std::size_t k = 0; k < close; ++k) {
          const std::uint32_t c = owner[closeIndices[k]];
          if (settledFor[c] == q + 1) continue;
          settledFor[c] = q + 1;
          const std::uint64_t distance = closeDistances[k];
          // Ties keep the earlier candidate.
          if (distance < result.mDistance || (distance == result.mDistance && c < result.mCandidateIndex)) {
            result.mCandidateIndex = c;
            result.mDistance = distance;
          }
        }
      }
    }
  });
  for (const DescriptorMatch& match : best)
    if (match.mDistance != kNoMatch) matches.push_back(match);
  return matches;
}

}  // namespace SLAM
}  // namespace KYRSDK
