/*
 * Tests for the descriptor tree wrapper and its entry pool, run in the order the wrapper expects:
 * add descriptors per image, train with a split mode, turn query descriptors into pool entries,
 * match them over a number of chunks, then release those entries. Each added descriptor gets a
 * running object number across all images, and identify maps that number back to its image and its
 * index within that image. The pool is shared state: stored entries and live query entries both
 * count as handed out, so the counts checked here show whether each entry returns to the pool
 * exactly once. Other tests cover clearing, caller-owned entries, the database file and drawing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "KYRVision/Core/ParallelFor.h"
#include "KYRVision/Feature/BinarySearchTree/BinarySearchTree.h"
#include "module/KYRVision/Feature/BinarySearchTree/TreeTestSupport.h"
#include "support/TestSupport.h"

using KYRVision::BinaryDescriptor;
using KYRVision::BinaryMatchablePool;
using KYRVision::BinarySearchTree;
using srrg_hbst::BinaryMatch;

namespace {

// Seeded per call, so a seed gives the same list on every run; each test uses its own seeds so its
// lists are unrelated.
std::vector<BinaryDescriptor> RandomDescriptors(std::size_t count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<BinaryDescriptor> descriptors;
  for (std::size_t i = 0; i < count; ++i) descriptors.push_back(KYRTest::RandomDescriptor(rng));
  return descriptors;
}

// Every descriptor with a few bits changed, in the same order.
std::vector<BinaryDescriptor> NoisyCopies(const std::vector<BinaryDescriptor>& descriptors, int flips,
                                          std::uint32_t seed) {
  // Copy i comes from descriptor i, so a match of query i can be checked against stored index i.
  std::mt19937 rng(seed);
  std::vector<BinaryDescriptor> copies;
  for (const auto& d : descriptors) copies.push_back(KYRTest::FlipRandomBits(d, flips, rng));
  return copies;
}

}  // namespace

// Running numbers continue across images in the order they are added: image 0 gets 0 to 2 and the
// next image 3 and 4. identify turns each back into the index within its own image. The identifier
// near the top of the 32-bit range checks that large image identifiers survive.
TEST(BinarySearchTree, MatchObjectsLeadBackToDescriptorAndImage) {
  BinarySearchTree tree;
  const auto first = RandomDescriptors(3, 1);
  const auto second = RandomDescriptors(2, 2);
  ASSERT_TRUE(tree.addDescriptors(first, 0));
  ASSERT_TRUE(tree.addDescriptors(second, 0xfffffffeu));
  ASSERT_TRUE(tree.train(srrg_hbst::BalancedBit));

  struct Expected {
    BinaryDescriptor descriptor;
    std::uint32_t index;
    std::uint32_t image;
  };
  const Expected expected[] = {
      {first[0], 0, 0}, {first[1], 1, 0}, {first[2], 2, 0}, {second[0], 0, 0xfffffffeu}, {second[1], 1, 0xfffffffeu}};
  std::vector<BinaryDescriptor> queries;
  for (const auto& e : expected) queries.push_back(e.descriptor);
  srrg_hbst::BinaryMatchableVector queryEntries;
  ASSERT_TRUE(tree.makeQueryMatchables(queries, queryEntries));
  std::vector<BinaryMatch> matches;
  // Distances must be strictly below the limit, so a limit of 1 accepts only exact copies, which
  // are the queries here.
  ASSERT_TRUE(tree.match(queryEntries, matches, 1, 2));
  ASSERT_EQ(matches.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(matches[i].mQueryObject, i);
    EXPECT_EQ(matches[i].mReferenceObjects[0], i);  // running index
    const auto identity = tree.identify(matches[i].mReferenceObjects[0]);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->descriptorIndex, expected[i].index);
    EXPECT_EQ(identity->imageIdentifier, expected[i].image);
  }
  // 5 is one past the last running number, and ~0 is far beyond it; neither names a stored
  // descriptor.
  EXPECT_FALSE(tree.identify(5).has_value());
  EXPECT_FALSE(tree.identify(~0ull).has_value());
  tree.releaseMatchables(queryEntries);
}

// Each call is refused on empty input, and a refused match still empties the output, which starts
// with two stale entries.
TEST(BinarySearchTree, EmptyInputsAreRefused) {
  BinarySearchTree tree;
  srrg_hbst::BinaryMatchableVector queries;
  std::vector<BinaryMatch> matches(2);
  EXPECT_FALSE(tree.addDescriptors({}, 0));
  EXPECT_FALSE(tree.makeQueryMatchables({}, queries));
  EXPECT_FALSE(tree.match({}, matches, 50, 4));
  EXPECT_TRUE(matches.empty());
}

// Each case runs on a fresh tree. A refused training must leave trainedSize at 0, whether it was
// refused for an empty tree, a mode outside the split modes, or the mode that does no splitting.
TEST(BinarySearchTree, TrainRefusesWhatWouldBuildNothing) {
  struct Case {
    const char* name;
    bool addFirst;
    std::int32_t mode;
    bool expected;
  };
  const Case cases[] = {
      {"nothing added", false, srrg_hbst::BalancedBit, false},
      {"mode above the range", true, 5, false},
      {"negative mode", true, -1, false},
      {"no-split mode", true, srrg_hbst::NoSplit, false},
      {"balanced", true, srrg_hbst::BalancedBit, true},
      {"unbalanced", true, srrg_hbst::UnbalancedBit, true},
      {"random", true, srrg_hbst::RandomBit, true},
  };
  const auto descriptors = RandomDescriptors(300, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BinarySearchTree tree;
    if (c.addFirst) {
      ASSERT_TRUE(tree.addDescriptors(descriptors, 1));
    }
    EXPECT_EQ(tree.train(c.mode), c.expected);
    EXPECT_EQ(tree.trainedSize(), c.expected ? 300u : 0u);
    // If the refused call had queued the entries, this training could insert them a second time
    // and report more than 300.
    if (c.addFirst && !c.expected) {
      // A refused mode queued nothing: a proper training inserts each entry once.
      EXPECT_TRUE(tree.train(srrg_hbst::BalancedBit));
      EXPECT_EQ(tree.trainedSize(), 300u);
    }
  }
}

// size counts descriptors added, and trainedSize counts those inserted into the tree. The second
// training adds only the 150 new ones, and a third training with nothing new changes nothing.
TEST(BinarySearchTree, SecondTrainingInsertsOnlyNewDescriptors) {
  BinarySearchTree tree;
  const auto first = RandomDescriptors(250, 4);
  const auto second = RandomDescriptors(150, 5);
  ASSERT_TRUE(tree.addDescriptors(first, 0));
  ASSERT_TRUE(tree.train(srrg_hbst::BalancedBit));
  ASSERT_TRUE(tree.addDescriptors(second, 1));
  ASSERT_TRUE(tree.train(srrg_hbst::BalancedBit));
  EXPECT_EQ(tree.size(), 400u);
  EXPECT_EQ(tree.trainedSize(), 400u);
  ASSERT_TRUE(tree.train(srrg_hbst::BalancedBit));
  EXPECT_EQ(tree.trainedSize(), 400u);

  srrg_hbst::BinaryMatchableVector queries;
  ASSERT_TRUE(tree.makeQueryMatchables(second, queries));
  std::vector<BinaryMatch> matches;
  ASSERT_TRUE(tree.match(queries, matches, 1, 3));
  ASSERT_EQ(matches.size(), second.size());
  // Image 1's descriptors match exact copies of themselves, so every match must lead back to image
  // 1.
  for (std::size_t i = 0; i < matches.size(); ++i)
    EXPECT_EQ(tree.identify(matches[i].mReferenceObjects[0])->imageIdentifier, 1u);
  tree.releaseMatchables(queries);
}

// A bare tree built from the same descriptors, matched in one pass with matchLazy, is the
// reference. Results of the chunked match must agree entry by entry and in the same order. This
// holds for 1 to 600 queries, for more chunks than queries (up to 255), and with the worker limit
// at 1 or at 0.
TEST(BinarySearchTree, ChunkedParallelMatchEqualsOneSequentialMatch) {
  const auto stored = RandomDescriptors(3000, 6);
  BinarySearchTree tree;
  ASSERT_TRUE(tree.addDescriptors(stored, 0));
  ASSERT_TRUE(tree.train(srrg_hbst::BalancedBit));

  // The same descriptors in a bare tree give the reference, matched in one go.
  KYRTest::EntryStore store;
  srrg_hbst::BinaryTree reference;
  reference.add(store.make(stored, 0), srrg_hbst::BalancedBit);

  // Half the queries are noisy copies of stored descriptors, half unrelated.
  auto queryDescriptors = NoisyCopies(stored, 8, 7);
  queryDescriptors.resize(300);
  const auto unrelated = RandomDescriptors(300, 8);
  queryDescriptors.insert(queryDescriptors.end(), unrelated.begin(), unrelated.end());

  for (std::size_t queryCount : {1u, 3u, 10u, 600u}) {
    const std::vector<BinaryDescriptor> subset(queryDescriptors.begin(),
                                               queryDescriptors.begin() + std::ptrdiff_t(queryCount));
    std::vector<BinaryMatch> expected;
    // The reference needs its own query entries from the store, because the tree's entries come
    // from its pool.
    reference.matchLazy(store.make(subset, 0), expected, 40);
    srrg_hbst::BinaryMatchableVector queries;
    ASSERT_TRUE(tree.makeQueryMatchables(subset, queries));
    for (int workers : {1, 0}) {
      KYRVision::SetParallelWorkerLimit(workers);
      for (int threads : {1, 2, 3, 4, 7, 16, 255}) {
        SCOPED_TRACE(testing::Message() << queryCount << " queries, " << threads << " chunks, worker limit "
                                        << workers);
        // Starts with three stale entries, so the size check below also shows that match replaces
        // the output rather than appending to it.
        std::vector<BinaryMatch> matches(3);
        ASSERT_TRUE(tree.match(queries, matches, 40, std::uint8_t(threads)));
        ASSERT_EQ(matches.size(), expected.size());
        for (std::size_t i = 0; i < matches.size(); ++i) {
          // mQuery must be the very entry at mQueryObject in the list passed in, whichever chunk
          // handled it.
          EXPECT_EQ(matches[i].mQuery, queries[matches[i].mQueryObject]);
          EXPECT_EQ(matches[i].mQueryObject, expected[i].mQueryObject);
          EXPECT_EQ(matches[i].mReferenceObjects, expected[i].mReferenceObjects);
          EXPECT_EQ(matches[i].mDistance, expected[i].mDistance);
        }
      }
    }
    // Restores the limit of 0 that the other tests run with, since the setting outlives this test.
    KYRVision::SetParallelWorkerLimit(0);
    tree.releaseMatchables(queries);
  }
}

// Zero chunks, or a limit of 0 or below, gives no matches but still counts as success. With a
// limit of 1, each of the 200 stored descriptors finds itself.
TEST(BinarySearchTree, ZeroChunksOrNoDistanceMatchesNothing) {
  const auto stored = RandomDescriptors(200, 9);
  BinarySearchTree tree;
  ASSERT_TRUE(tree.addDescriptors(stored, 0));
  ASSERT_TRUE(tree.train(srrg_hbst::BalancedBit));
  srrg_hbst::BinaryMatchableVector queries;
  ASSERT_TRUE(tree.makeQueryMatchables(stored, queries));

  struct Case {
    std::int32_t maxDistance;
    std::uint8_t threads;
    std::size_t expected;
  };
  // The lowest int is written as -2147483647 - 1 because the literal 2147483648 does not fit in an
  // int before negation.
  const Case cases[] = {{1, 0, 0}, {-1, 4, 0}, {-2147483647 - 1, 4, 0}, {0, 4, 0}, {1, 4, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "distance " << c.maxDistance << ", " << int(c.threads) << " chunks");
    std::vector<BinaryMatch> matches(2);
    EXPECT_TRUE(tree.match(queries, matches, c.maxDistance, c.threads));
    EXPECT_EQ(matches.size(), c.expected);
  }
  tree.releaseMatchables(queries);
}

// Training 150 descriptors takes them from a pool of kInitialPoolSize entries. The 40 query
// entries raise handedOut to 190, and releasing them brings it back to 150.
TEST(BinarySearchTree, QueryEntriesReturnToThePoolOnce) {
  BinarySearchTree tree;
  const auto stored = RandomDescriptors(150, 10);
  ASSERT_TRUE(tree.addDescriptors(stored, 0));
  ASSERT_TRUE(tree.train(srrg_hbst::BalancedBit));
  EXPECT_EQ(tree.pool().allocated(), BinarySearchTree::kInitialPoolSize);
  EXPECT_EQ(tree.pool().handedOut(), 150u);

  srrg_hbst::BinaryMatchableVector queries;
  ASSERT_TRUE(tree.makeQueryMatchables(RandomDescriptors(40, 11), queries));
  EXPECT_EQ(tree.pool().handedOut(), 190u);
  for (std::size_t i = 0; i < queries.size(); ++i) {
    EXPECT_EQ(queries[i]->mObject, i);
    EXPECT_EQ(queries[i]->mImageIdentifier, 0u);
    // A query entry's object is its position in the query list, under image identifier 0.
    EXPECT_EQ(queries[i]->mObjects, (std::map<std::uint64_t, std::uint64_t>{{0, i}}));
  }
  srrg_hbst::BinaryMatchableVector copy = queries;
  tree.releaseMatchables(queries);
  EXPECT_TRUE(queries.empty());  // cannot be handed back twice
  EXPECT_EQ(tree.pool().handedOut(), 150u);
  // The copy still points at the entries that were just freed; releasing them again must not count
  // them twice or push them onto the free list twice.
  tree.releaseMatchables(copy);  // entries already free are left alone
  EXPECT_EQ(tree.pool().handedOut(), 150u);
  EXPECT_EQ(tree.pool().available(), BinarySearchTree::kInitialPoolSize - 150u);

  // Stored entries stay in the tree even when a caller hands them in.
  ASSERT_TRUE(tree.makeQueryMatchables(stored, queries));
  std::vector<BinaryMatch> matches;
  ASSERT_TRUE(tree.match(queries, matches, 1, 1));
  ASSERT_EQ(matches.size(), 150u);
  srrg_hbst::BinaryMatchableVector storedEntries;
  // mReferences holds const pointers while releaseMatchables takes a plain entry list, hence the
  // cast.
  for (const auto& m : matches) storedEntries.push_back(const_cast<srrg_hbst::BinaryMatchable*>(m.mReferences[0]));
  tree.releaseMatchables(storedEntries);
  tree.releaseMatchables(queries);
  EXPECT_EQ(tree.pool().handedOut(), 150u);
  ASSERT_TRUE(tree.makeQueryMatchables(stored, queries));
  ASSERT_TRUE(tree.match(queries, matches, 1, 1));
  EXPECT_EQ(matches.size(), 150u);
  tree.releaseMatchables(queries);
}

// clear gives every stored entry back to the pool and restarts the running numbers. The single
// descriptor added afterwards becomes object 0, now under image 4.
TEST(BinarySearchTree, ClearReturnsStoredEntriesAndStartsOver) {
  BinarySearchTree tree;
  const auto stored = RandomDescriptors(120, 12);
  ASSERT_TRUE(tree.addDescriptors(stored, 3));
  ASSERT_TRUE(tree.train(srrg_hbst::BalancedBit));
  tree.clear();
  EXPECT_EQ(tree.pool().handedOut(), 0u);
  EXPECT_EQ(tree.size(), 0u);
  EXPECT_FALSE(tree.identify(0).has_value());
  // After clear, nothing is queued, so training is refused just as on a new tree.
  EXPECT_FALSE(tree.train(srrg_hbst::BalancedBit));

  ASSERT_TRUE(tree.addDescriptors({stored[7]}, 4));
  ASSERT_TRUE(tree.train(srrg_hbst::BalancedBit));
  srrg_hbst::BinaryMatchableVector queries;
  ASSERT_TRUE(tree.makeQueryMatchables({stored[7], stored[8]}, queries));
  std::vector<BinaryMatch> matches;
  // stored[8] is not in the tree, and with a limit of 1 only its exact copy could match, so only
  // stored[7] matches.
  ASSERT_TRUE(tree.match(queries, matches, 1, 1));
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].mReferenceObjects[0], 0u);
  EXPECT_EQ(tree.identify(0)->imageIdentifier, 4u);
  tree.releaseMatchables(queries);
}

// Caller entries made with object numbers starting at 1000 are stored as they are: the pool hands
// nothing out, and identify knows none of their numbers. With 6 flipped bits and a limit of 25,
// more than 300 of the 400 copies must find their originals.
TEST(BinarySearchTree, SetEntriesAreTrainedAndMatchedWithTheirOwnObjects) {
  const auto stored = RandomDescriptors(400, 20);
  KYRTest::EntryStore store;
  const srrg_hbst::BinaryMatchableVector entries = store.make(stored, 7, 1000);
  BinarySearchTree tree;
  ASSERT_TRUE(tree.setMatchables(entries));
  EXPECT_EQ(tree.size(), 400u);
  EXPECT_EQ(tree.pool().handedOut(), 0u);
  ASSERT_TRUE(tree.train(srrg_hbst::BalancedBit));
  EXPECT_EQ(tree.trainedSize(), 400u);

  srrg_hbst::BinaryMatchableVector queries;
  ASSERT_TRUE(tree.makeQueryMatchables(NoisyCopies(stored, 6, 21), queries));
  std::vector<BinaryMatch> matches;
  ASSERT_TRUE(tree.match(queries, matches, 25, 3));
  EXPECT_GT(matches.size(), 300u);
  for (const BinaryMatch& m : matches) {
    // Query i is a copy of stored descriptor i, whose caller object is 1000 + i.
    EXPECT_EQ(m.mReferenceObjects, (std::vector<std::uint64_t>{1000 + m.mQueryObject}));
    EXPECT_FALSE(tree.identify(m.mReferenceObjects[0]).has_value());
  }
  // Handing stored caller entries in does not put them into the pool.
  srrg_hbst::BinaryMatchableVector storedEntries(entries.begin(), entries.begin() + 10);
  tree.releaseMatchables(storedEntries);
  tree.releaseMatchables(queries);
  EXPECT_EQ(tree.pool().handedOut(), 0u);
  EXPECT_EQ(tree.pool().available(), BinarySearchTree::kInitialPoolSize);

  // Added descriptors would be numbered like the set entries' objects.
  EXPECT_FALSE(tree.addDescriptors(stored, 1));
  tree.clear();
  EXPECT_EQ(tree.pool().available(), BinarySearchTree::kInitialPoolSize);
  EXPECT_EQ(entries[0]->mObjects.size(), 1u);  // clear leaves the caller's entries alone
  EXPECT_TRUE(tree.addDescriptors(stored, 1));
}

// setMatchables must reject the whole list and leave the tree as it was if the list is empty,
// holds a null entry, holds an entry from the tree's own pool, or comes after earlier descriptors
// or entries.
TEST(BinarySearchTree, SetMatchablesRefusesWhatItCannotHoldSafely) {
  const auto descriptors = RandomDescriptors(20, 22);
  KYRTest::EntryStore store;
  const srrg_hbst::BinaryMatchableVector own = store.make(descriptors, 0);
  struct Case {
    const char* name;
    std::function<srrg_hbst::BinaryMatchableVector(BinarySearchTree&)> prepare;  // gives the list to set
    std::size_t sizeAfter;
  };
  const Case cases[] = {
      {"empty list", [](BinarySearchTree&) { return srrg_hbst::BinaryMatchableVector{}; }, 0},
      {"null entry",
       [&](BinarySearchTree&) {
         srrg_hbst::BinaryMatchableVector list = own;
         list[3] = nullptr;
         return list;
       },
       0},
      {"entry of the tree's pool",
       [&](BinarySearchTree& tree) {
         srrg_hbst::BinaryMatchableVector queries;
         EXPECT_TRUE(tree.makeQueryMatchables(descriptors, queries));
         srrg_hbst::BinaryMatchableVector list = own;
         list.back() = queries[0];
         return list;
       },
       0},
      {"descriptors added before",
       [&](BinarySearchTree& tree) {
         EXPECT_TRUE(tree.addDescriptors(descriptors, 2));
         return own;
       },
       20},
      {"entries set before",
       [&](BinarySearchTree& tree) {
         EXPECT_TRUE(tree.setMatchables(store.make(descriptors, 1)));
         return own;
       },
       20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BinarySearchTree tree;
    // prepare may first fill the tree, so sizeAfter of 20 shows that the refusal kept what was
    // already there.
    const srrg_hbst::BinaryMatchableVector list = c.prepare(tree);
    EXPECT_FALSE(tree.setMatchables(list));
    EXPECT_EQ(tree.size(), c.sizeAfter);
  }

  // A tree read from a file holds entries too.
  KYRTest::TempDir dir;
  BinarySearchTree written;
  ASSERT_TRUE(written.addDescriptors(descriptors, 0));
  ASSERT_TRUE(written.train(srrg_hbst::BalancedBit));
  ASSERT_TRUE(written.write(dir.file("tree.db")));
  BinarySearchTree loaded;
  ASSERT_TRUE(loaded.read(dir.file("tree.db")));
  // A tree read from a file is not empty, so caller entries are refused there as well.
  EXPECT_FALSE(loaded.setMatchables(own));
}

// An untrained tree writes nothing and leaves no file. Reading is refused into a tree that already
// holds entries.
TEST(BinarySearchTree, DatabaseRoundTripKeepsMatches) {
  KYRTest::TempDir dir;
  const auto stored = RandomDescriptors(2500, 13);
  BinarySearchTree written;
  EXPECT_FALSE(written.write(dir.file("untrained.db")));  // nothing trained: nothing written
  EXPECT_FALSE(std::filesystem::exists(dir.file("untrained.db")));
  ASSERT_TRUE(written.addDescriptors(stored, 2));
  ASSERT_TRUE(written.train(srrg_hbst::BalancedBit));
  ASSERT_TRUE(written.write(dir.file("tree.db")));

  BinarySearchTree loaded;
  ASSERT_TRUE(loaded.read(dir.file("tree.db")));
  EXPECT_EQ(loaded.trainedSize(), 2500u);
  EXPECT_FALSE(written.read(dir.file("tree.db")));  // not empty

  const auto queryDescriptors = NoisyCopies(stored, 10, 14);
  srrg_hbst::BinaryMatchableVector writtenQueries, loadedQueries;
  ASSERT_TRUE(written.makeQueryMatchables(queryDescriptors, writtenQueries));
  ASSERT_TRUE(loaded.makeQueryMatchables(queryDescriptors, loadedQueries));
  std::vector<BinaryMatch> expected, actual;
  // Both trees get the same 10-bit-flipped copies with a limit of 50. The loaded tree must
  // reproduce every match of the written one, in order and at the same distance.
  ASSERT_TRUE(written.match(writtenQueries, expected, 50, 4));
  ASSERT_TRUE(loaded.match(loadedQueries, actual, 50, 4));
  ASSERT_EQ(actual.size(), expected.size());
  EXPECT_GT(actual.size(), 1500u);
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].mQueryObject, expected[i].mQueryObject);
    EXPECT_EQ(actual[i].mReferenceObjects, expected[i].mReferenceObjects);
    EXPECT_EQ(actual[i].mDistance, expected[i].mDistance);
  }
  // The file keeps no identifier list: a loaded tree's objects are not identified.
  EXPECT_FALSE(loaded.identify(actual[0].mReferenceObjects[0]).has_value());
  // New descriptors would reuse the loaded objects' numbers, and a match to a
  // loaded entry would then be identified as one of them.
  EXPECT_FALSE(loaded.addDescriptors(stored, 5));
  EXPECT_FALSE(loaded.identify(actual[0].mReferenceObjects[0]).has_value());
  // The read tree reports size 0 while trainedSize is 2500; the refused addDescriptors added
  // nothing.
  EXPECT_EQ(loaded.size(), 0u);
  written.releaseMatchables(writtenQueries);
  loaded.releaseMatchables(loadedQueries);
  loaded.clear();
  // clear lifts the refusal, because numbering starts again from 0 with no read entries left.
  EXPECT_TRUE(loaded.addDescriptors(stored, 5));
}

// The queries are image 1's descriptor 1 followed by image 0's descriptor 0, so each image has
// exactly one match to draw.
TEST(BinarySearchTree, DrawsTheMatchesOfOneImage) {
  const auto image0 = RandomDescriptors(2, 16);
  const auto image1 = RandomDescriptors(2, 17);
  BinarySearchTree tree;
  ASSERT_TRUE(tree.addDescriptors(image0, 0));
  ASSERT_TRUE(tree.addDescriptors(image1, 1));
  ASSERT_TRUE(tree.train(srrg_hbst::BalancedBit));
  srrg_hbst::BinaryMatchableVector queries;
  ASSERT_TRUE(tree.makeQueryMatchables({image1[1], image0[0]}, queries));
  std::vector<BinaryMatch> matches;
  ASSERT_TRUE(tree.match(queries, matches, 1, 1));
  tree.releaseMatchables(queries);
  ASSERT_EQ(matches.size(), 2u);

  const KYRVision::ImageGray a(40, 30, KYRVision::PixelGray{{100}});
  const KYRVision::ImageGray b(40, 30, KYRVision::PixelGray{{60}});
  // Keypoints of A by descriptor index; points of B by query index.
  const std::vector<KYRVision::RawCorner> keypointsA{{10, 10, 0}, {20, 15, 0}};
  const std::vector<KYRVision::RawCorner> pointsB{{30, 20, 0}, {5, 5, 0}};
  auto isCyan = [](const KYRVision::ImageRGB& image, int x, int y) {
    const auto& p = image.at(x, y);
    return p[0] == 0 && p[1] == 255 && p[2] == 255;
  };

  KYRVision::ImageRGB canvas;
  // Side by side, the canvas is 40 + 40 wide. For image 1, keypointsA[1] at (20, 15) and query 0's
  // point (30, 20), shifted right by A's width to (70, 20), are marked cyan. Pixel (0, 0) keeps
  // A's grey of 100.
  ASSERT_TRUE(tree.drawMatchesSideBySide(a, b, keypointsA, pointsB, matches, 1, canvas));
  ASSERT_EQ(canvas.width(), 80);
  EXPECT_TRUE(isCyan(canvas, 20, 15));       // image 1, descriptor 1
  EXPECT_TRUE(isCyan(canvas, 40 + 30, 20));  // query 0, on the right
  EXPECT_FALSE(isCyan(canvas, 10, 10));      // descriptor 0 of image 0 is another image's
  EXPECT_EQ(canvas.at(0, 0)[1], 100);

  // Overlaid, the canvas is A's 40 wide. For image 0, only query 1's point (5, 5) is marked, and
  // pixel (39, 29) carries B's grey of 60 in its green channel.
  ASSERT_TRUE(tree.drawMatchesOverlaid(a, b, keypointsA, pointsB, matches, 0, canvas));
  ASSERT_EQ(canvas.width(), 40);
  EXPECT_TRUE(isCyan(canvas, 5, 5));  // query 1 matched image 0's descriptor 0
  EXPECT_FALSE(isCyan(canvas, 30, 20));
  EXPECT_EQ(canvas.at(39, 29)[1], 60);

  const std::vector<KYRVision::RawCorner> tooFewPoints{{30, 20, 0}};
  // Query 1 has no point in a one-point list, so drawing is refused. Side by side is also refused
  // when B is 41 wide and A is 40.
  EXPECT_FALSE(tree.drawMatchesOverlaid(a, b, keypointsA, tooFewPoints, matches, 0, canvas));
  EXPECT_FALSE(tree.drawMatchesSideBySide(a, KYRVision::ImageGray(41, 30), keypointsA, pointsB, matches, 1, canvas));
}

// Once all 16384 entries are taken, the next acquire grows the pool by 32768 and hands out one of
// them, leaving 32767.
TEST(BinaryMatchablePool, HandsOutFromTheFrontAndGrowsWhenEmpty) {
  BinaryMatchablePool pool;
  pool.grow(16384);
  std::vector<srrg_hbst::BinaryMatchable*> taken;
  for (std::size_t i = 0; i < 16384; ++i) taken.push_back(pool.acquire(BinaryDescriptor{}, 0, i));
  EXPECT_EQ(pool.allocated(), 16384u);
  EXPECT_EQ(pool.available(), 0u);
  EXPECT_EQ(pool.handedOut(), 16384u);

  const BinaryDescriptor descriptor = KYRTest::DescriptorWithBits({3, 250});
  srrg_hbst::BinaryMatchable* grown = pool.acquire(descriptor, 9, 77);
  EXPECT_EQ(pool.allocated(), 16384u + 32768u);
  EXPECT_EQ(pool.available(), 32767u);
  EXPECT_EQ(grown->mDescriptor, descriptor);
  // acquire files the entry's object under its image identifier, so each fresh entry holds exactly
  // one object.
  EXPECT_EQ(grown->mObjects, (std::map<std::uint64_t, std::uint64_t>{{9, 77}}));
  EXPECT_EQ(grown->mNumberOfObjects, 1u);
  EXPECT_EQ(grown->mImageIdentifier, 9u);
  EXPECT_EQ(grown->mObject, 77u);

  // The entry given back last is handed out first; its objects were emptied.
  EXPECT_TRUE(pool.release(taken[5]));
  EXPECT_TRUE(taken[5]->mObjects.empty());
  EXPECT_FALSE(pool.release(taken[5]));
  srrg_hbst::BinaryMatchable foreign;
  EXPECT_FALSE(pool.release(&foreign));
  EXPECT_EQ(pool.handedOut(), 16384u);
  // The entry released last comes back first.
  EXPECT_EQ(pool.acquire(descriptor, 0, 1), taken[5]);
  EXPECT_EQ(pool.handedOut(), 16385u);
}

// Each keyframe's ten entries are added without splitting and then trained. Taking 30 entries from
// a pool of 4 needs exactly one growth step.
TEST(BinaryMatchablePool, ServesABareTree) {
  // Keyframe-style use: entries with their own image identifier, added
  // without splitting and trained afterwards, scored per image.
  BinaryMatchablePool pool;
  pool.grow(4);
  srrg_hbst::BinaryTree tree;
  const auto descriptors = RandomDescriptors(30, 15);
  for (std::uint64_t keyframe = 0; keyframe < 3; ++keyframe) {
    srrg_hbst::BinaryMatchableVector entries;
    for (std::uint64_t d = 0; d < 10; ++d) entries.push_back(pool.acquire(descriptors[keyframe * 10 + d], keyframe, d));
    tree.add(entries, srrg_hbst::NoSplit);
    tree.train(srrg_hbst::BalancedBit);
  }
  EXPECT_EQ(tree.imageCount(), 3u);
  EXPECT_EQ(pool.allocated(), 4u + BinaryMatchablePool::kGrowth);
  srrg_hbst::BinaryMatchableVector queries;
  for (std::uint64_t d = 0; d < 10; ++d) queries.push_back(pool.acquire(descriptors[10 + d], 0, d));
  // The queries are copies of keyframe 1's descriptors, so image 1 must rank first with all 10
  // votes.
  const auto scores = tree.getImageScores(queries, true, 80);
  ASSERT_EQ(scores.size(), 3u);
  EXPECT_EQ(scores[0].mImageIdentifier, 1u);
  EXPECT_EQ(scores[0].mVotes, 10u);
  // The queries come from the pool as well, so each one must be accepted back exactly once.
  for (auto* query : queries) EXPECT_TRUE(pool.release(query));
}
