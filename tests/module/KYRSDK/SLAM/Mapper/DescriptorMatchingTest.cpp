/*
 * Checks that MatchToCandidates picks, for each query keypoint, the candidate descriptor list
 * whose first pair under a strict distance limit is smallest, with ties going to the earlier
 * candidate. Hand-made descriptors with leading set bits give exact distances for each corner of
 * that rule. A plain reference implementation then checks random descriptors crowded near the
 * limit, and the same matches are required on the scalar and default paths, with worker limits 1
 * and 0. The reference also counts ties and pairs at and just below the limit, so each random case
 * proves it reached those corners.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "KYRSDK/SLAM/Mapper/DescriptorMatching.h"
#include "KYRVision/Core/ParallelFor.h"
#include "KYRVision/Core/Simd.h"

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
  // Worked through: in case one, candidate 0's first pair gives 60 and candidate 1 gives 59, so
  // candidate 1 wins at 59 even though candidate 0 holds a 10. In case two, level 0 (100) is 70
  // from candidate 0 and 50 from candidate 1, so 50 wins.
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
    // A single query keypoint is passed, so any match must carry query index 0.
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
  // Query 1 (150) is 150 from a and 50 from b, so it takes b; queries 0 and 3 share a, and results
  // keep query order.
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

// What the random descriptors exercise: queries whose best distance two
// candidates share, and deciding pairs just below and at the limit.
struct RuleCoverage {
  // ties counts candidates equal to the best so far; justBelow counts deciding pairs at limit
  // minus one; atLimit counts any pair exactly at the limit.
  int ties = 0, justBelow = 0, atLimit = 0;
};

// The matching rule written out plainly, one pair at a time.
std::vector<DescriptorMatch> ReferenceMatches(const std::vector<Keypoint>& queries,
                                              const std::vector<std::vector<BinaryDescriptor>>& candidates,
                                              std::uint64_t limit, RuleCoverage& coverage) {
  std::vector<DescriptorMatch> matches;
  for (std::uint64_t q = 0; q < queries.size(); ++q) {
    bool found = false;
    // Starts at candidate 0 with distance 0, but is pushed only once found is set.
    DescriptorMatch best{q, 0, 0};
    for (std::uint64_t c = 0; c < candidates.size(); ++c) {
      bool close = false;
      std::uint64_t distance = 0;
      // Levels are tried in order, and within each level the candidate's descriptors in order. The
      // first pair under the limit ends both loops and fixes the candidate's distance, even if a
      // later pair is closer.
      for (const BinaryDescriptor& level : queries[q].mDescriptors) {
        for (const BinaryDescriptor& stored : candidates[c]) {
          distance = 0;
          // Hamming distance over the 256 bits, one bit at a time.
          for (int bit = 0; bit < 256; ++bit) distance += level.bit(bit) != stored.bit(bit);
          coverage.atLimit += distance == limit;
          if (distance < limit) {
            coverage.justBelow += distance + 1 == limit;
            close = true;
            break;
          }
        }
        if (close) break;
      }
      // Counted before the update; an equal distance never replaces best, so ties keep the earlier
      // candidate.
      if (close && found && distance == best.mDistance) ++coverage.ties;
      if (close && (!found || distance < best.mDistance)) {
        found = true;
        best.mCandidateIndex = c;
        best.mDistance = distance;
      }
    }
    if (found) matches.push_back(best);
  }
  return matches;
}

// A common random descriptor with `flips` of its first `span` bits flipped at
// random: two such descriptors lie |A xor B| apart, so distances crowd around
// the limit and repeat often.
BinaryDescriptor Perturbed(const BinaryDescriptor& anchor, int span, int flips, std::mt19937& rng) {
  // Taking the first flips entries of a shuffled list of the first span positions picks distinct
  // bits, so exactly flips bits differ from the anchor; flips must not exceed span.
  std::vector<int> positions(static_cast<std::size_t>(span));
  std::iota(positions.begin(), positions.end(), 0);
  std::shuffle(positions.begin(), positions.end(), rng);
  BinaryDescriptor descriptor = anchor;
  for (int i = 0; i < flips; ++i) {
    const int bit = positions[std::size_t(i)];
    descriptor.setBit(bit, !anchor.bit(bit));
  }
  return descriptor;
}

TEST(MatchToCandidates, AgreesWithThePlainRuleOnRandomDescriptorsOnEveryPathAndWorkerCount) {
  struct Case {
    const char* what;
    int queries, candidates;
    int maxLevels, maxCandidateDescriptors;
    int span, minFlips, maxFlips;
    std::uint64_t limit;
  };
  // With span 120 and 20 to 40 flips, two descriptors differ in at most 80 bits and often repeat
  // distances, which forces ties at limit 30. The last limit, 300, is above any 256-bit distance,
  // so the coverage checks are skipped for it.
  const Case cases[] = {
      {"one level, one descriptor each", 70, 37, 1, 1, 256, 20, 60, 80},
      {"multi-level queries, several descriptors", 150, 61, 2, 3, 256, 20, 60, 80},
      {"three levels, mostly far", 90, 45, 3, 4, 256, 30, 70, 80},
      {"narrow span: many ties", 130, 53, 2, 3, 120, 20, 40, 30},
      {"limit above every distance", 20, 11, 2, 2, 256, 0, 128, 300},
  };
  // A fixed seed makes the anchor, and so every case, the same on every run.
  std::mt19937 anchorRng(1);
  const BinaryDescriptor anchor = Perturbed(BinaryDescriptor(), 256, 128, anchorRng);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reseeding per case keeps each case's data independent of the cases before it.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> flips(c.minFlips, c.maxFlips);
    auto drawList = [&](int minCount, int maxCount) {
      // Counts start at 0, so queries with no levels and candidates with no descriptors are drawn
      // too.
      std::vector<BinaryDescriptor> list(std::size_t(std::uniform_int_distribution<int>(minCount, maxCount)(rng)));
      for (BinaryDescriptor& d : list) d = Perturbed(anchor, c.span, flips(rng), rng);
      return list;
    };
    std::vector<Keypoint> queries;
    for (int q = 0; q < c.queries; ++q) queries.push_back(Query(drawList(0, c.maxLevels)));
    std::vector<std::vector<BinaryDescriptor>> lists;
    for (int k = 0; k < c.candidates; ++k) lists.push_back(drawList(0, c.maxCandidateDescriptors));
    std::vector<const std::vector<BinaryDescriptor>*> candidates;
    for (const auto& list : lists) candidates.push_back(&list);

    RuleCoverage coverage;
    const std::vector<DescriptorMatch> expected = ReferenceMatches(queries, lists, c.limit, coverage);
    ASSERT_FALSE(expected.empty());
    if (c.limit <= 256) {
      EXPECT_GT(coverage.ties, 0);
      EXPECT_GT(coverage.justBelow, 0);
      EXPECT_GT(coverage.atLimit, 0);
    }
    for (bool scalar : {false, true}) {
      for (int workers : {1, 0}) {
        SCOPED_TRACE(testing::Message() << (scalar ? "scalar" : "default") << " workers " << workers);
        std::unique_ptr<KYRVision::ScopedScalarPath> scalarOnly;
        if (scalar) scalarOnly = std::make_unique<KYRVision::ScopedScalarPath>();
        // The limit is set back to 0 before the asserts, so a failure cannot leave later calls
        // with one worker.
        KYRVision::SetParallelWorkerLimit(workers);
        const std::vector<DescriptorMatch> matches = MatchToCandidates(queries, candidates, c.limit);
        KYRVision::SetParallelWorkerLimit(0);
        ASSERT_EQ(expected.size(), matches.size());
        for (std::size_t i = 0; i < matches.size(); ++i) {
          EXPECT_EQ(expected[i].mQueryIndex, matches[i].mQueryIndex) << i;
          EXPECT_EQ(expected[i].mCandidateIndex, matches[i].mCandidateIndex) << i;
          EXPECT_EQ(expected[i].mDistance, matches[i].mDistance) << i;
        }
      }
    }
  }
}

}  // namespace
