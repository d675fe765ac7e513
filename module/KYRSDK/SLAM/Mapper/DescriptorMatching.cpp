#include "KYRSDK/SLAM/Mapper/DescriptorMatching.h"

#include <limits>

#include "KYRVision/Feature/Matching.h"

namespace KYRSDK {
namespace SLAM {
namespace {

constexpr std::uint64_t kNoMatch = std::numeric_limits<std::uint64_t>::max();

std::uint64_t FirstPairBelow(const std::vector<KYRVision::BinaryDescriptor>& query,
                             const std::vector<KYRVision::BinaryDescriptor>& candidate, std::uint64_t limit) {
  for (const KYRVision::BinaryDescriptor& q : query)
    for (const KYRVision::BinaryDescriptor& c : candidate) {
      const std::uint64_t distance = KYRVision::HammingDistance(q, c);
      if (distance < limit) return distance;
    }
  return kNoMatch;
}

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
  if (candidates.empty()) return matches;
  for (std::uint64_t q = 0; q < queries.size(); ++q) {
    DescriptorMatch best{q, 0, kNoMatch};
    for (std::uint64_t c = 0; c < candidates.size(); ++c) {
      const std::uint64_t distance = FirstPairBelow(queries[q].mDescriptors, *candidates[c], limit);
      if (distance < best.mDistance) {
        best.mCandidateIndex = c;
        best.mDistance = distance;
      }
    }
    if (best.mDistance != kNoMatch) matches.push_back(best);
  }
  return matches;
}

}  // namespace SLAM
}  // namespace KYRSDK
