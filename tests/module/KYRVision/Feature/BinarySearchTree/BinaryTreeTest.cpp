/*
 * Exercises BinaryTree training, matching and scoring on hand-built descriptors. LeafWithShares
 * controls the share of entries holding each bit, so SplitCase rows can fix which bit a leaf picks
 * under each LeafSplitMode and whether it splits. Training tests follow entries from add, or from
 * a NoSplit buffer through train, into leaves. The matchLazy and getImageScores tests check the
 * strict distance limit, the first-hit rule and per-image voting. The last test compares the
 * scalar and AVX2 leaf scans against a bit-by-bit count.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

#include "KYRVision/Core/Simd.h"
#include "KYRVision/Feature/BinarySearchTree/types/leaf_scan.h"
#include "module/KYRVision/Feature/BinarySearchTree/TreeTestSupport.h"

using KYRTest::DescriptorWithBits;
using KYRTest::EntryStore;
using KYRTest::FlipBits;
using KYRVision::BinaryDescriptor;
using srrg_hbst::BinaryMatch;
using srrg_hbst::BinaryTree;
using srrg_hbst::LeafSplitMode;

namespace {

// n entries in which bit b is set in the first onCount(b) of them.
std::vector<BinaryDescriptor> LeafWithShares(int n, int defaultOn, const std::map<int, int>& onCounts) {
  // All n entries start zero and bits are set on a prefix, so entry 0 carries every bit with a
  // nonzero count and later entries carry fewer.
  std::vector<BinaryDescriptor> descriptors(std::size_t(n), BinaryDescriptor{});
  for (int bit = 0; bit < 256; ++bit) {
    const auto it = onCounts.find(bit);
    const int on = it == onCounts.end() ? defaultOn : it->second;
    // For example, (100, 0, {{5, 45}}) gives 45 entries holding only bit 5 and 55 zero entries, so
    // early entries can be equal to each other.
    for (int i = 0; i < on; ++i) descriptors[std::size_t(i)].setBit(bit, true);
  }
  return descriptors;
}

// One row of the split table: the mode, the entry count, the default share and per-bit overrides
// passed to LeafWithShares, plus the expected outcome at the root.
struct SplitCase {
  const char* name;
  LeafSplitMode mode;
  int entries;
  int defaultOn;
  std::map<int, int> onCounts;
  int expectedBit;  // recorded split bit, -1 for none
  // Whether the root gets children; a bit can be recorded without a split.
  bool expectedSplit;
};

}  // namespace

TEST(BinaryTreeSplit, LeafChoosesItsSplitBitByTheMode) {
  using srrg_hbst::BalancedBit;
  using srrg_hbst::UnbalancedBit;
  // In the balanced rows, shares 0.41 and 0.59 split but 0.4 and 0.6 do not. Among 45, 55 and 48
  // of 100, the 48 is 0.02 from half and wins, while 45 and 55 tie at 0.05 and the lower bit 3
  // wins. The unbalanced rows put every other bit at exactly half: a lone 0.3 on bit 17 is
  // recorded without a split, while 0.42 and 0.58 tie and bit 17 splits.
  const SplitCase cases[] = {
      {"99 entries never split", BalancedBit, 99, 0, {{5, 49}}, -1, false},
      {"exact half", BalancedBit, 100, 0, {{5, 50}}, 5, true},
      {"closest to half wins", BalancedBit, 100, 0, {{3, 45}, {7, 55}, {9, 48}}, 9, true},
      {"lowest index among equals", BalancedBit, 100, 0, {{7, 45}, {3, 55}}, 3, true},
      {"first exact half ends the scan", BalancedBit, 100, 0, {{20, 50}, {10, 50}}, 10, true},
      {"share 0.4 stays a leaf", BalancedBit, 100, 0, {{4, 40}}, -1, false},
      {"share 0.6 stays a leaf", BalancedBit, 100, 0, {{4, 60}}, -1, false},
      {"share 0.41 splits", BalancedBit, 100, 0, {{4, 41}}, 4, true},
      {"share 0.59 splits", BalancedBit, 100, 0, {{4, 59}}, 4, true},
      {"unbalanced bit too far from half", UnbalancedBit, 100, 50, {{17, 30}}, 17, false},
      {"unbalanced within reach splits", UnbalancedBit, 100, 50, {{30, 58}, {17, 42}}, 17, true},
      {"unbalanced bit equal to all half", UnbalancedBit, 100, 50, {}, -1, false},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    EntryStore store;
    BinaryTree tree;
    tree.add(store.make(LeafWithShares(c.entries, c.defaultOn, c.onCounts), 0), c.mode);
    const srrg_hbst::BinaryNode* root = tree.root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->mSplitBit, c.expectedBit);
    EXPECT_EQ(root->mHasChildren, c.expectedSplit);
    if (c.expectedSplit) {
      EXPECT_TRUE(root->mMatchables.empty());
      // A split hands every entry to the children and resets the attempt counter.
      EXPECT_EQ(root->mMatchablesAtLastSplitAttempt, 0u);
    } else {
      EXPECT_EQ(root->mMatchables.size(), std::size_t(c.entries));
      // An unsplit leaf remembers how many entries it held at the attempt.
      EXPECT_EQ(root->mMatchablesAtLastSplitAttempt, std::uint64_t(c.entries));
    }
    if (c.mode == BalancedBit && c.expectedBit < 0) {
      // At 100 entries the only failing rows are shares 0.4 and 0.6, both 0.1 from half; below 100
      // entries the value stays 1.0.
      EXPECT_DOUBLE_EQ(root->mPartitioning, c.entries < 100 ? 1.0 : 0.1);
    }
  }
}

TEST(BinaryTreeSplit, RandomModeSplitsOnAUsableBit) {
  EntryStore store;
  BinaryTree tree;
  // Every bit sits at exactly half, so any bit qualifies.
  tree.add(store.make(LeafWithShares(100, 50, {}), 0), srrg_hbst::RandomBit);
  ASSERT_TRUE(tree.root()->mHasChildren);
  EXPECT_GE(tree.root()->mSplitBit, 0);
  EXPECT_LT(tree.root()->mSplitBit, 256);
}

TEST(BinaryTreeSplit, ChildrenGetTheirSideAndLoseTheUsedBit) {
  EntryStore store;
  auto descriptors = LeafWithShares(100, 0, {{5, 45}});
  const auto entries = store.make(descriptors, 0);
  BinaryTree tree;
  tree.add(entries, srrg_hbst::BalancedBit);
  const srrg_hbst::BinaryNode* root = tree.root();
  ASSERT_TRUE(root->mHasChildren);
  // Entries with bit 5 set go right (45) and the rest go left (55).
  ASSERT_EQ(root->mRight->mMatchables.size(), 45u);
  ASSERT_EQ(root->mLeft->mMatchables.size(), 55u);
  EXPECT_EQ(root->mOnBitCount, 45u);
  // List order is kept on both sides.
  for (std::size_t i = 0; i < 45; ++i) EXPECT_EQ(root->mRight->mMatchables[i], entries[i]);
  for (std::size_t i = 0; i < 55; ++i) EXPECT_EQ(root->mLeft->mMatchables[i], entries[45 + i]);
  for (const srrg_hbst::BinaryNode* child : {root->mLeft.get(), root->mRight.get()}) {
    EXPECT_EQ(child->mDepth, 1u);
    EXPECT_EQ(child->mParent, root);
    // Each child loses only the split bit, leaving 255 of 256 usable.
    EXPECT_FALSE(child->mUsableBits[5]);
    EXPECT_EQ(child->mUsableBits.count(), 255u);
  }
}

TEST(BinaryTreeSplit, InvalidModeThrowsAndChangesNothing) {
  EntryStore store;
  BinaryTree tree;
  const auto entries = store.make(LeafWithShares(120, 0, {{5, 60}}), 0);
  try {
    // An unknown mode throws before anything is stored: the tree stays empty, and the entries are
    // not even buffered.
    tree.add(entries, LeafSplitMode(7));
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "invalid leaf spawning mode");
  }
  EXPECT_TRUE(tree.empty());
  // train rejects an unknown mode as well, even on an empty tree.
  EXPECT_THROW(tree.train(LeafSplitMode(-1)), std::runtime_error);
}

TEST(BinaryTreeTrain, EveryEntryLandsOnceInTheLeafItsBitsLeadTo) {
  std::mt19937 rng(11);
  EntryStore store;
  BinaryTree tree;
  srrg_hbst::BinaryMatchableVector all;
  for (int image = 0; image < 5; ++image) {
    std::vector<BinaryDescriptor> descriptors;
    for (int i = 0; i < 700; ++i) descriptors.push_back(KYRTest::RandomDescriptor(rng));
    const auto entries = store.make(descriptors, std::uint64_t(image));
    all.insert(all.end(), entries.begin(), entries.end());
    // Five adds of 700 random entries, each trained as it arrives.
    tree.add(entries, srrg_hbst::BalancedBit);
  }
  EXPECT_EQ(tree.trainedMatchableCount(), 3500u);
  EXPECT_EQ(tree.matchablesPassedToTraining(), 3500u);
  EXPECT_EQ(tree.imageCount(), 5u);
  EXPECT_EQ(tree.imageIdentifiers(), (std::set<std::uint64_t>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(tree.matchablesToTrain().empty());
  EXPECT_EQ(tree.trainedMatchables(), all);

  std::multiset<const srrg_hbst::BinaryMatchable*> seen;
  const auto paths = KYRTest::LeafPaths(tree);
  // 3500 random entries must spread over more than 20 leaves.
  EXPECT_GT(paths.size(), 20u);
  for (const auto& path : paths) {
    std::set<int> usedBits;
    // No bit may appear twice on one root-to-leaf path.
    for (const auto& [bit, right] : path.steps) EXPECT_TRUE(usedBits.insert(bit).second) << "bit reused: " << bit;
    EXPECT_EQ(path.leaf->mNumberOfMatchables, path.leaf->mMatchables.size());
    ASSERT_EQ(path.leaf->mDescriptors.size(), path.leaf->mMatchables.size());
    for (std::size_t i = 0; i < path.leaf->mMatchables.size(); ++i)
      EXPECT_EQ(path.leaf->mDescriptors[i], path.leaf->mMatchables[i]->mDescriptor);
    for (const srrg_hbst::BinaryMatchable* entry : path.leaf->mMatchables) {
      seen.insert(entry);
      // Each step's direction equals the entry's value of that bit.
      for (const auto& [bit, right] : path.steps) ASSERT_EQ(entry->bit(bit), right);
    }
  }
  EXPECT_EQ(seen.size(), all.size());
  // Together with the size check, this shows each entry sits in exactly one leaf.
  for (const auto* entry : all) EXPECT_EQ(seen.count(entry), 1u);
}

TEST(BinaryTreeTrain, NoSplitOnlyBuffersUntilATrainingInserts) {
  EntryStore store;
  BinaryTree tree;
  // Bit 5 is set in 30 of each 60 entries, which makes 60 of 120 after both adds, exactly half.
  tree.add(store.make(LeafWithShares(60, 0, {{5, 30}}), 3), srrg_hbst::NoSplit);
  tree.add(store.make(LeafWithShares(60, 0, {{5, 30}}), 4), srrg_hbst::NoSplit);
  EXPECT_EQ(tree.root(), nullptr);
  EXPECT_EQ(tree.matchablesToTrain().size(), 120u);
  EXPECT_EQ(tree.trainedMatchableCount(), 0u);
  // Images are counted while their entries still wait in the buffer.
  EXPECT_EQ(tree.imageCount(), 2u);

  // Training builds the tree from all 120 buffered entries at once.
  tree.train(srrg_hbst::BalancedBit);
  ASSERT_NE(tree.root(), nullptr);
  EXPECT_TRUE(tree.root()->mHasChildren);
  EXPECT_EQ(tree.root()->mSplitBit, 5);
  EXPECT_TRUE(tree.matchablesToTrain().empty());
  EXPECT_EQ(tree.trainedMatchableCount(), 120u);
}

TEST(BinaryTreeTrain, LaterTrainingSplitsTheLeavesItFills) {
  EntryStore store;
  BinaryTree tree;
  tree.add(store.make(LeafWithShares(60, 0, {{9, 30}}), 0), srrg_hbst::BalancedBit);
  // 60 entries stay a leaf even with bit 9 at exactly half.
  ASSERT_FALSE(tree.root()->mHasChildren);
  EXPECT_EQ(tree.root()->mMatchablesAtLastSplitAttempt, 60u);
  // The second add brings the root leaf to 120 entries, 60 of them with bit 9, and the retry
  // splits it.
  tree.add(store.make(LeafWithShares(60, 0, {{9, 30}}), 1), srrg_hbst::BalancedBit);
  EXPECT_TRUE(tree.root()->mHasChildren);
  EXPECT_EQ(tree.root()->mSplitBit, 9);
  // The count stays on the root after its entries move to the children.
  EXPECT_EQ(tree.root()->mNumberOfMatchables, 120u);
  EXPECT_EQ(tree.trainedMatchableCount(), 120u);
}

TEST(BinaryTreeTrain, EmptyAddIsIgnored) {
  BinaryTree tree;
  // An empty list records no image.
  tree.add({}, srrg_hbst::BalancedBit);
  EXPECT_TRUE(tree.empty());
  EXPECT_EQ(tree.imageCount(), 0u);
}

TEST(BinaryTreeMatchLazy, TakesTheFirstEntryOfTheLeafBelowTheLimit) {
  struct Case {
    const char* name;
    std::vector<int> distances;  // of the stored entries from the query, in list order
    std::uint32_t limit;
    int expected;  // index of the matched entry, -1 for none
  };
  // {3, 0} under limit 10 picks index 0 even though index 1 is exact. {40, 12, 7, 0} skips 40 and
  // 12 and stops at 7, index 2.
  const Case cases[] = {
      {"first close entry, not the closest", {3, 0}, 10, 0},
      {"far entries are skipped", {40, 12, 7, 0}, 10, 2},
      {"a distance equal to the limit does not match", {10}, 10, -1},
      {"just below the limit matches", {9}, 10, 0},
      {"limit zero matches nothing", {0}, 0, -1},
  };
  const BinaryDescriptor query = DescriptorWithBits({200, 201, 202});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BinaryDescriptor> stored;
    // Entry i differs from the query in distances[i] bits. Every row has far fewer than 100
    // entries, so all of them share the root leaf.
    for (std::size_t i = 0; i < c.distances.size(); ++i) stored.push_back(FlipBits(query, c.distances[i], int(3 * i)));
    EntryStore store;
    BinaryTree tree;
    // Stored objects are 100 + index, and the query's object is 7.
    tree.add(store.make(stored, 0, 100), srrg_hbst::BalancedBit);
    const auto queries = store.make({query}, 0, 7);

    std::vector<BinaryMatch> matches;
    tree.matchLazy(queries, matches, c.limit);
    if (c.expected < 0) {
      EXPECT_TRUE(matches.empty());
      continue;
    }
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].mQuery, queries[0]);
    ASSERT_EQ(matches[0].mReferences.size(), 1u);
    EXPECT_EQ(matches[0].mReferences[0], tree.trainedMatchables()[std::size_t(c.expected)]);
    EXPECT_EQ(matches[0].mQueryObject, 7u);
    EXPECT_EQ(matches[0].mReferenceObjects, std::vector<std::uint64_t>{100u + std::uint64_t(c.expected)});
    // The distance is the Hamming count, reported as a double.
    EXPECT_EQ(matches[0].mDistance, double(c.distances[std::size_t(c.expected)]));
  }
}

TEST(BinaryTreeMatchLazy, OnlyTheQuerysLeafIsSearched) {
  // Split on bit 5: the right leaf holds {5, 100..139}, the left leaf {}.
  // Query {5} descends right and finds nothing within 10, although every
  // left entry is at distance 1.
  std::vector<BinaryDescriptor> descriptors;
  // 50 copies holding bit 5 and 50 zero entries put bit 5 at exactly half.
  for (int i = 0; i < 50; ++i) descriptors.push_back(FlipBits(DescriptorWithBits({5}), 40, 100));
  for (int i = 0; i < 50; ++i) descriptors.push_back(BinaryDescriptor{});
  EntryStore store;
  BinaryTree tree;
  tree.add(store.make(descriptors, 0), srrg_hbst::BalancedBit);
  ASSERT_TRUE(tree.root()->mHasChildren);
  ASSERT_EQ(tree.root()->mSplitBit, 5);

  std::vector<BinaryMatch> matches(1);  // results are appended
  // Query {6} has bit 5 clear, so it descends left and finds a zero entry at distance 1.
  tree.matchLazy(store.make({DescriptorWithBits({5}), DescriptorWithBits({6})}, 0), matches, 10);
  ASSERT_EQ(matches.size(), 2u);
  // matches[1] belongs to the second query, whose object is 1.
  EXPECT_EQ(matches[1].mQueryObject, 1u);
  EXPECT_EQ(matches[1].mDistance, 1.0);
  EXPECT_FALSE(matches[1].mReferences[0]->bit(5));

  BinaryTree untrained;
  // NoSplit leaves no root, so nothing can match even at the widest limit.
  untrained.add(store.make(descriptors, 0), srrg_hbst::NoSplit);
  std::vector<BinaryMatch> none;
  untrained.matchLazy(store.make({BinaryDescriptor{}}, 0), none, 256);
  EXPECT_TRUE(none.empty());
}

TEST(BinaryTreeImageScores, VotesOncePerQueryAndImage) {
  std::mt19937 rng(5);
  const BinaryDescriptor a = KYRTest::RandomDescriptor(rng);
  const BinaryDescriptor b = KYRTest::RandomDescriptor(rng);
  const BinaryDescriptor c = KYRTest::RandomDescriptor(rng);
  const BinaryDescriptor far1 = KYRTest::RandomDescriptor(rng);
  const BinaryDescriptor far2 = KYRTest::RandomDescriptor(rng);

  EntryStore store;
  BinaryTree tree;
  // Image 7: three entries near a, one near b. Image 9: one near c. Image 3: unrelated.
  tree.add(store.make({FlipBits(a, 1), FlipBits(a, 2), FlipBits(a, 3), FlipBits(b, 4)}, 7), srrg_hbst::BalancedBit);
  tree.add(store.make({FlipBits(c, 2)}, 9), srrg_hbst::BalancedBit);
  tree.add(store.make({KYRTest::RandomDescriptor(rng)}, 3), srrg_hbst::BalancedBit);
  const auto queries = store.make({a, b, far1, far2}, 0);

  // Unsorted results list the images in ascending identifier order: 3, 7, 9.
  const auto unsorted = tree.getImageScores(queries, false, 40);
  ASSERT_EQ(unsorted.size(), 3u);
  EXPECT_EQ(unsorted[0].mImageIdentifier, 3u);
  EXPECT_EQ(unsorted[1].mImageIdentifier, 7u);
  EXPECT_EQ(unsorted[2].mImageIdentifier, 9u);
  EXPECT_EQ(unsorted[0].mVotes, 0u);
  // Queries a and b each vote once for image 7; the three entries near a count as one vote.
  EXPECT_EQ(unsorted[1].mVotes, 2u);
  // The score is votes over the 4 queries: 2 / 4 = 0.5.
  EXPECT_DOUBLE_EQ(unsorted[1].mScore, 0.5);
  EXPECT_EQ(unsorted[2].mVotes, 0u);  // c is not among the queries

  // Sorting orders the images by score, highest first.
  const auto sorted = tree.getImageScores(store.make({a, b, c, far1}, 0), true, 40);
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0].mImageIdentifier, 7u);
  EXPECT_DOUBLE_EQ(sorted[0].mScore, 0.5);
  EXPECT_EQ(sorted[1].mImageIdentifier, 9u);
  // Image 9 gets only c's vote: 1 / 4 = 0.25.
  EXPECT_DOUBLE_EQ(sorted[1].mScore, 0.25);
  EXPECT_EQ(sorted[2].mImageIdentifier, 3u);

  // The limit is strict, and a negative one lets nothing vote.
  EXPECT_EQ(tree.getImageScores(store.make({FlipBits(b, 0)}, 0), false, 4)[1].mVotes, 0u);
  EXPECT_EQ(tree.getImageScores(store.make({FlipBits(b, 0)}, 0), false, 5)[1].mVotes, 1u);
  EXPECT_EQ(tree.getImageScores(queries, false, -3)[1].mVotes, 0u);
  // With no queries there are no scores, even though the tree holds images.
  EXPECT_TRUE(tree.getImageScores({}, true, 40).empty());
}

TEST(BinaryTreeImageScores, UntrainedTreeListsItsImagesWithoutVotes) {
  EntryStore store;
  BinaryTree tree;
  tree.add(store.make({DescriptorWithBits({1})}, 4), srrg_hbst::NoSplit);
  // When nothing is trained, buffered images are still listed, with zero votes.
  const auto scores = tree.getImageScores(store.make({DescriptorWithBits({1})}, 0), true, 10);
  ASSERT_EQ(scores.size(), 1u);
  EXPECT_EQ(scores[0].mImageIdentifier, 4u);
  EXPECT_EQ(scores[0].mVotes, 0u);
}

TEST(BinaryTreeClear, ForgetsEverything) {
  EntryStore store;
  BinaryTree tree;
  // 150 entries with 70 holding bit 5, split before the tree is cleared.
  tree.add(store.make(LeafWithShares(150, 0, {{5, 70}}), 2), srrg_hbst::BalancedBit);
  tree.clear();
  EXPECT_TRUE(tree.empty());
  EXPECT_EQ(tree.root(), nullptr);
  std::vector<BinaryMatch> matches;
  tree.matchLazy(store.make({DescriptorWithBits({})}, 0), matches, 256);
  EXPECT_TRUE(matches.empty());
}

TEST(BinaryTreeLeafScan, BothPathsFindTheSameFirstEntry) {
  std::mt19937 rng(17);
  const BinaryDescriptor query = KYRTest::RandomDescriptor(rng);
  std::vector<BinaryDescriptor> descriptors;
  // Each stored descriptor has 20 to 219 random bits flipped from the query.
  for (int i = 0; i < 97; ++i) descriptors.push_back(KYRTest::FlipRandomBits(query, 20 + int(rng() % 200), rng));
  // Limit 0 admits nothing and 257 admits any 256-bit descriptor. Counts 0, 1, 13 and 97 cover an
  // empty list and partial lists.
  for (std::uint32_t limit : {0u, 1u, 25u, 60u, 100u, 128u, 257u}) {
    for (std::size_t count : {std::size_t(0), std::size_t(1), std::size_t(13), descriptors.size()}) {
      const std::size_t scalar = srrg_hbst::FirstWithinDistanceScalar(query, descriptors.data(), count, limit);
      // A result equal to count means no entry qualified.
      std::size_t expected = count;
      // The reference scan stops at the first entry strictly under the limit.
      for (std::size_t i = 0; i < count && expected == count; ++i) {
        int distance = 0;
        for (int bit = 0; bit < 256; ++bit) distance += query.bit(bit) != descriptors[i].bit(bit);
        if (std::uint32_t(distance) < limit) expected = i;
      }
      EXPECT_EQ(scalar, expected) << "limit " << limit << ", count " << count;
      // The AVX2 path runs only on CPUs that report AVX2, and it must agree with the scalar
      // result.
      if (KYRVision::CpuHasAvx2()) {
        EXPECT_EQ(srrg_hbst::FirstWithinDistanceAvx2(query, descriptors.data(), count, limit), scalar);
      }
    }
  }
}
