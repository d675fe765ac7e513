#pragma once

#include <cstdint>
#include <vector>

#include "KYRSDK/SLAM/Common/Map.h"
#include "KYRVision/Feature/FastCornerDetector.h"

namespace KYRSDK {
namespace SLAM {

// A query keypoint matched to a candidate's descriptor list.
struct DescriptorMatch {
  std::uint64_t mQueryIndex = 0;
  std::uint64_t mCandidateIndex = 0;
  std::uint64_t mDistance = 0;
};

// A frame's corners as query keypoints, in corner order: level-0 position,
// score, and one descriptor per level, level 0 first.
std::vector<Keypoint> QueryKeypoints(const std::vector<KYRVision::FastCorner>& corners);

// Every query's closest candidate. A candidate's distance to a query is that
// of the first descriptor pair below `limit` (the query's descriptors in
// level order, for each the candidate's in stored order), not the smallest
// pair: descriptors of one point at different levels are alternatives, and
// the first close one decides. Ties keep the earlier candidate. Queries may
// share a candidate; no ratio test, no cross-check. The queries are spread
// over the worker pool; the result does not depend on the worker count.
std::vector<DescriptorMatch> MatchToCandidates(
    const std::vector<Keypoint>& queries,
    const std::vector<const std::vector<KYRVision::BinaryDescriptor>*>& candidates, std::uint64_t limit);

}  // namespace SLAM
}  // namespace KYRSDK
