#include <gtest/gtest.h>

#include <vector>

#include "KYRSDK/SLAM/Mapper/DescriptorMatching.h"

namespace {

using KYRSDK::SLAM::DescriptorMatch;
using KYRSDK::SLAM::Keypoint;
using KYRSDK::SLAM::MatchToCandidates;
using KYRVision::BinaryDescriptor;

// A descriptor whose first `bits` bits are set: distance(Ones(a), Ones(b)) = |a - b|.
BinaryDescriptor Ones(int bits) {
  BinaryDescriptor descriptor;
  for (int i = 0; i < bits; ++i) descriptor.setBit(i, true);
  return descriptor;
}

Keypoint Query(const std::vector<BinaryDescriptor>& descriptors) {
  Keypoint keypoint;
  keypoint.mDescriptors = descriptors;
  return keypoint;
}

TEST(MatchToCandidates, TheFirstPairBelowTheLimitDecidesAndTiesKeepTheEarlierCandidate) {
  struct Case {
    const char* what;
    std::vector<BinaryDescriptor> query;
    std::vector<std::vector<BinaryDescriptor>> candidates;
    bool matched;
    std::uint64_t candidate, distance;
  };
  const Case cases[] = {
      // Candidate 0's first pair below 80 is at 60; its later pair at 10 is never looked at.
      {"first pair, not best pair", {Ones(0)}, {{Ones(60), Ones(10)}, {Ones(59)}}, true, 1, 59},
      // The query's level-0 descriptor is tried against all of a candidate's first.
      {"query levels in order", {Ones(100), Ones(0)}, {{Ones(30)}, {Ones(150)}}, true, 1, 50},
      {"tie keeps the earlier", {Ones(0)}, {{Ones(40)}, {Ones(40)}}, true, 0, 40},
      {"80 is not below the limit", {Ones(0)}, {{Ones(80)}, {Ones(200)}}, false, 0, 0},
      {"79 is", {Ones(0)}, {{Ones(80)}, {Ones(79)}}, true, 1, 79},
      {"candidate without descriptors", {Ones(0)}, {{}, {Ones(5)}}, true, 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<const std::vector<BinaryDescriptor>*> candidates;
    for (const auto& list : c.candidates) candidates.push_back(&list);
    const std::vector<DescriptorMatch> matches = MatchToCandidates({Query(c.query)}, candidates, 80);
    ASSERT_EQ(matches.size(), c.matched ? 1u : 0u);
    if (!c.matched) continue;
    EXPECT_EQ(matches[0].mQueryIndex, 0u);
    EXPECT_EQ(matches[0].mCandidateIndex, c.candidate);
    EXPECT_EQ(matches[0].mDistance, c.distance);
  }
}

TEST(MatchToCandidates, QueriesMayShareACandidateAndKeepTheirOrder) {
  const std::vector<BinaryDescriptor> a = {Ones(0)}, b = {Ones(200)};
  const std::vector<Keypoint> queries = {Query({Ones(3)}), Query({Ones(150)}), Query({Ones(100)}), Query({Ones(1)})};
  const std::vector<DescriptorMatch> matches = MatchToCandidates(queries, {&a, &b}, 80);
  // Query 2 is 100 from both: no match.
  const std::uint64_t expected[][3] = {{0, 0, 3}, {1, 1, 50}, {3, 0, 1}};
  ASSERT_EQ(matches.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(matches[i].mQueryIndex, expected[i][0]);
    EXPECT_EQ(matches[i].mCandidateIndex, expected[i][1]);
    EXPECT_EQ(matches[i].mDistance, expected[i][2]);
  }
  EXPECT_TRUE(MatchToCandidates(queries, {}, 80).empty());
}

}  // namespace
