#include "KYRSDK/SLAM/Mapper/DescriptorMatching.h"

#include <algorithm>
#include <limits>

#include "KYRVision/Feature/Matching.h"

namespace KYRSDK {
namespace SLAM {
namespace {

constexpr std::uint64_t kNoMatch = std::numeric_limits<std::uint64_t>::max();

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
  // All candidate descriptors in one list, candidate c owning [first[c], first[c + 1]),
  // so each query descriptor is compared with all of them in one vectorised pass.
  std::vector<KYRVision::BinaryDescriptor> flat;
  std::vector<std::size_t> first{0};
  std::vector<std::uint64_t> owner;
  for (std::uint64_t c = 0; c < candidates.size(); ++c) {
    flat.insert(flat.end(), candidates[c]->begin(), candidates[c]->end());
    owner.resize(flat.size(), c);
    first.push_back(flat.size());
  }
  std::vector<std::vector<std::uint32_t>> distances;  // by query level, then flat index
  std::vector<std::uint64_t> close;                   // candidates with some pair below the limit
  std::vector<bool> isClose(candidates.size(), false);
  for (std::uint64_t q = 0; q < queries.size(); ++q) {
    const std::vector<KYRVision::BinaryDescriptor>& levels = queries[q].mDescriptors;
    if (distances.size() < levels.size()) distances.resize(levels.size());
    close.clear();
    for (std::size_t l = 0; l < levels.size(); ++l) {
      KYRVision::HammingDistances(levels[l], flat, distances[l]);
      for (std::size_t j = 0; j < flat.size(); ++j)
        if (distances[l][j] < limit && !isClose[owner[j]]) {
          isClose[owner[j]] = true;
          close.push_back(owner[j]);
        }
    }
    // Few candidates come this close; in candidate order, so ties keep the earlier one.
    std::sort(close.begin(), close.end());
    DescriptorMatch best{q, 0, kNoMatch};
    for (std::uint64_t c : close) {
      isClose[c] = false;
      std::uint64_t distance = kNoMatch;  // of the first pair below the limit, query levels in order
      for (std::size_t l = 0; l < levels.size() && distance == kNoMatch; ++l)
        for (std::size_t j = first[c]; j < first[c + 1]; ++j)
          if (distances[l][j] < limit) {
            distance = distances[l][j];
            break;
          }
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
