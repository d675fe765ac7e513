/*
 * Checks Hamming distances and brute-force nearest matching of binary descriptors against a
 * bit-by-bit reference, on the default, scalar and AVX2 kernels. The helpers make random
 * descriptors with a chosen density of ones, or copies with a known number of flipped bits, so
 * every expected distance is known exactly. The matching tests cover ties going to the first
 * closest train descriptor, the distance mask, empty inputs, worker counts, candidate counts that
 * leave every possible tail, and the memory layout of IndexMatch. ScopedScalarPath and
 * SetParallelWorkerLimit switch the path under test, and each test restores them after use.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "KYRVision/Core/ParallelFor.h"
#include "KYRVision/Core/Simd.h"
#include "KYRVision/Feature/HammingKernels.h"
#include "KYRVision/Feature/Matching.h"

using namespace KYRVision;

namespace {

// Each of the 256 bits is set with probability onesPerMille / 1000. 500 gives balanced
// descriptors; 20 gives about five set bits, so many pairs tie.
BinaryDescriptor RandomDescriptor(std::mt19937& rng, int onesPerMille = 500) {
  BinaryDescriptor d;
  std::uniform_int_distribution<int> draw(0, 999);
  for (int i = 0; i < 256; ++i) d.setBit(i, draw(rng) < onesPerMille);
  return d;
}

// The descriptor with its first `count` bits flipped.
BinaryDescriptor Flipped(BinaryDescriptor d, int count) {
  // Flipping distinct bits gives a distance of exactly count from the input, for any count up to
  // 256.
  for (int i = 0; i < count; ++i) d.setBit(i, !d.bit(i));
  return d;
}

// The reference goes bit by bit, so it shares no code with the kernels under test.
std::uint64_t CountDifferentBits(const BinaryDescriptor& a, const BinaryDescriptor& b) {
  std::uint64_t n = 0;
  for (int i = 0; i < 256; ++i) n += a.bit(i) != b.bit(i);
  return n;
}

}  // namespace

TEST(HammingDistance, CountsDifferingBits) {
  std::mt19937 rng(4);
  const BinaryDescriptor a = RandomDescriptor(rng);
  BinaryDescriptor complement;
  for (int i = 0; i < 256; ++i) complement.setBit(i, !a.bit(i));
  struct Case {
    const char* name;
    BinaryDescriptor b;
    std::uint64_t distance;
  };
  std::vector<Case> cases = {{"equal", a, 0}, {"complement", complement, 256}, {"first 100 flipped", Flipped(a, 100), 100}};
  // These bits sit on both sides of the 64-bit word boundaries and at the very ends, so each word
  // of a packed kernel is reached.
  for (int bit : {0, 7, 63, 64, 127, 128, 200, 255}) {
    BinaryDescriptor b = a;
    b.setBit(bit, !b.bit(bit));
    cases.push_back({"one bit", b, 1});
  }
  for (int i = 0; i < 50; ++i) {
    // The density rises from 100 to 835 per mille, which spreads the distances over a wide range.
    const BinaryDescriptor b = RandomDescriptor(rng, 100 + 15 * i);
    cases.push_back({"random", b, CountDifferentBits(a, b)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.distance, HammingDistance(a, c.b));
    EXPECT_EQ(c.distance, HammingDistanceScalar(a, c.b));
    // The AVX2 kernel is called only when the CPU reports support for it.
    if (CpuHasAvx2()) {
      EXPECT_EQ(c.distance, HammingDistanceAvx2(a, c.b));
    }
  }
}

TEST(MatchBruteForce, TakesTheFirstClosestAndMasksByDistance) {
  std::mt19937 rng(8);
  const BinaryDescriptor query = RandomDescriptor(rng);
  // The train descriptors are 7, 5 and 5 bits from the query. The test expects index 1, the first
  // of the two at distance 5.
  const std::vector<BinaryDescriptor> train = {Flipped(query, 7), Flipped(query, 5), Flipped(query, 5)};
  struct Case {
    std::uint32_t maxDistance;
    bool accepted;
  };
  // The mask keeps a match when its distance <= maxDistance: 5 passes with limits 5 and 6 and
  // fails with limit 4.
  for (const Case& c : {Case{5, true}, Case{4, false}, Case{6, true}}) {
    std::vector<IndexMatch> matches;
    std::vector<bool> mask;
    ASSERT_TRUE(MatchBruteForce(matches, {query, query}, train, mask, c.maxDistance));
    ASSERT_EQ(2u, matches.size());
    ASSERT_EQ(2u, mask.size());
    for (std::uint32_t i = 0; i < 2; ++i) {
      EXPECT_EQ(i, matches[i].queryIndex);
      EXPECT_EQ(1u, matches[i].trainIndex);  // kept even when masked out
      EXPECT_EQ(c.accepted, mask[i]);
    }
  }
  // Read as one 64-bit value the train index is the high half.
  IndexMatch m{3, 9};
  std::uint64_t packed;
  // Copying the raw bytes checks the field order: on a little-endian target queryIndex 3 is the
  // low half.
  std::memcpy(&packed, &m, 8);
  EXPECT_EQ((std::uint64_t(9) << 32) | 3u, packed);
}

TEST(MatchBruteForce, EmptyListsLeaveOutputsUntouched) {
  std::mt19937 rng(2);
  const std::vector<BinaryDescriptor> some = {RandomDescriptor(rng)};
  for (bool emptyQuery : {true, false}) {
    // These stale outputs must survive a failed call unchanged, including the mask whose size
    // differs from the matches.
    std::vector<IndexMatch> matches = {{7, 7}};
    std::vector<bool> mask = {false, true};
    const std::vector<BinaryDescriptor> none;
    EXPECT_FALSE(MatchBruteForce(matches, emptyQuery ? none : some, emptyQuery ? some : none, mask, 10));
    ASSERT_EQ(1u, matches.size());
    EXPECT_EQ(7u, matches[0].trainIndex);
    EXPECT_EQ((std::vector<bool>{false, true}), mask);
  }
}

TEST(MatchBruteForce, AgreesWithExhaustiveSearchOnEveryPathAndWorkerCount) {
  // Sparse descriptors make many ties, and the train count is no multiple of 4.
  std::mt19937 rng(6);
  std::vector<BinaryDescriptor> query, train;
  // 131 train descriptors is 4 * 32 + 3, so a tail is left over for any block size of four.
  for (int i = 0; i < 203; ++i) query.push_back(RandomDescriptor(rng, 20));
  for (int i = 0; i < 131; ++i) train.push_back(RandomDescriptor(rng, 20));
  const std::uint32_t maxDistance = 8;

  std::vector<IndexMatch> expected(query.size());
  std::vector<bool> expectedMask(query.size());
  for (std::size_t i = 0; i < query.size(); ++i) {
    // The start value of 1000 is above any 256-bit distance. The strict < keeps the lowest train
    // index among ties, which the matcher must reproduce.
    std::uint64_t best = 1000;
    for (std::size_t j = 0; j < train.size(); ++j) {
      const std::uint64_t d = CountDifferentBits(query[i], train[j]);
      if (d < best) {
        best = d;
        expected[i] = {std::uint32_t(i), std::uint32_t(j)};
      }
    }
    expectedMask[i] = best <= maxDistance;
  }

  for (bool scalar : {false, true}) {
    // Each path runs with one worker and with 0, the value the test restores afterwards.
    for (int workers : {1, 0}) {
      SCOPED_TRACE(testing::Message() << (scalar ? "scalar" : "default") << " workers " << workers);
      std::unique_ptr<ScopedScalarPath> scalarOnly;
      if (scalar) scalarOnly = std::make_unique<ScopedScalarPath>();
      SetParallelWorkerLimit(workers);
      std::vector<IndexMatch> matches;
      std::vector<bool> mask;
      ASSERT_TRUE(MatchBruteForce(matches, query, train, mask, maxDistance));
      SetParallelWorkerLimit(0);
      ASSERT_EQ(expected.size(), matches.size());
      for (std::size_t i = 0; i < query.size(); ++i) {
        EXPECT_EQ(expected[i].queryIndex, matches[i].queryIndex);
        EXPECT_EQ(expected[i].trainIndex, matches[i].trainIndex) << i;
      }
      EXPECT_EQ(expectedMask, mask);
    }
  }
}

TEST(MatchBruteForce, VectorNearestSearchMatchesScalarOnAllTailLengths) {
  if (!CpuHasAvx2()) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(12);
  const BinaryDescriptor query = RandomDescriptor(rng);
  std::vector<BinaryDescriptor> candidates;
  for (int i = 0; i < 9; ++i) candidates.push_back(RandomDescriptor(rng, 30 + 100 * (i % 5)));
  // The equal copy comes last, so with all ten candidates both searches must report index 9 and
  // distance 0.
  candidates.push_back(query);  // distance 0 at the last index
  // Counts 1 to 10 cover every tail length after full vector blocks.
  for (std::size_t count = 1; count <= candidates.size(); ++count) {
    const NearestDescriptor scalar = FindNearestScalar(query, candidates.data(), count);
    const NearestDescriptor vector = FindNearestAvx2(query, candidates.data(), count);
    EXPECT_EQ(scalar.index, vector.index) << count;
    EXPECT_EQ(scalar.distance, vector.distance) << count;
  }
}

TEST(HammingDistances, AgreeWithTheSingleDistanceOnEveryPathAndTailLength) {
  std::mt19937 rng(21);
  const BinaryDescriptor query = RandomDescriptor(rng);
  std::vector<BinaryDescriptor> candidates;
  for (int i = 0; i < 11; ++i) candidates.push_back(RandomDescriptor(rng, 30 + 90 * (i % 6)));
  candidates.push_back(query);
  // Count 0 is included, so an empty list is checked too.
  for (std::size_t count = 0; count <= candidates.size(); ++count) {
    SCOPED_TRACE(count);
    const std::vector<BinaryDescriptor> list(candidates.begin(), candidates.begin() + count);
    // The two stale entries check that the output is resized to the list length, down to zero.
    std::vector<std::uint32_t> distances{7, 7};
    HammingDistances(query, list, distances);
    ASSERT_EQ(distances.size(), count);
    std::vector<std::uint32_t> scalar(count), vector(count);
    HammingDistancesScalar(query, list.data(), count, scalar.data());
    if (CpuHasAvx2()) HammingDistancesAvx2(query, list.data(), count, vector.data());
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(distances[i], CountDifferentBits(query, list[i])) << i;
      EXPECT_EQ(scalar[i], distances[i]) << i;
      if (CpuHasAvx2()) {
        EXPECT_EQ(vector[i], distances[i]) << i;
      }
    }
  }
}

TEST(FindCloserThan, ListsTheCandidatesBelowTheLimitInOrderOnEveryPathAndTailLength) {
  // Candidates 0, 1, 2, ... bits away from the query: the limit falls inside
  // every block of eight and the tail, and cuts exactly at its own distance.
  std::mt19937 rng(33);
  const BinaryDescriptor query = RandomDescriptor(rng);
  std::vector<BinaryDescriptor> candidates;
  // Since 37 and 257 share no factor, the 27 flip counts are distinct values from 0 to 256; for
  // example i = 7 gives 259 % 257 = 2.
  for (int i = 0; i < 27; ++i) candidates.push_back(Flipped(query, (i * 37) % 257));
  for (std::uint32_t limit : {0u, 1u, 80u, 81u, 256u, 257u, 1000u}) {
    for (std::size_t count = 0; count <= candidates.size(); ++count) {
      SCOPED_TRACE(testing::Message() << "limit " << limit << " count " << count);
      std::vector<std::uint32_t> expectedIndices, expectedDistances;
      for (std::size_t i = 0; i < count; ++i) {
        const auto d = std::uint32_t(CountDifferentBits(query, candidates[i]));
        // Only distances strictly below the limit are listed, so limit 0 lists nothing and 257
        // lists every candidate.
        if (d >= limit) continue;
        expectedIndices.push_back(std::uint32_t(i));
        expectedDistances.push_back(d);
      }
      for (bool scalar : {false, true}) {
        std::unique_ptr<ScopedScalarPath> scalarOnly;
        if (scalar) scalarOnly = std::make_unique<ScopedScalarPath>();
        // One spare slot of 999 in each buffer shows that found limits what is read back.
        std::vector<std::uint32_t> indices(count + 1, 999), distances(count + 1, 999);
        const std::size_t found =
            FindCloserThan(query, candidates.data(), count, limit, indices.data(), distances.data());
        indices.resize(found);
        distances.resize(found);
        EXPECT_EQ(expectedIndices, indices) << (scalar ? "scalar" : "default");
        EXPECT_EQ(expectedDistances, distances) << (scalar ? "scalar" : "default");
      }
      if (!CpuHasAvx2()) continue;
      // These buffers have exactly count slots.
      std::vector<std::uint32_t> indices(count), distances(count);
      const std::size_t found =
          FindCloserThanAvx2(query, candidates.data(), count, limit, indices.data(), distances.data());
      ASSERT_EQ(expectedIndices.size(), found);
      for (std::size_t k = 0; k < found; ++k) {
        EXPECT_EQ(expectedIndices[k], indices[k]);
        EXPECT_EQ(expectedDistances[k], distances[k]);
      }
    }
  }
}
