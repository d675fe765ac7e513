#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "KYRVision/Core/ParallelFor.h"
#include "KYRVision/Feature/BinarySearchTree/BinarySearchTree.h"
#include "module/KYRVision/Feature/BinarySearchTree/TreeTestSupport.h"

using KYRVision::BinaryDescriptor;
using KYRVision::BinarySearchTree;

// One thread keeps adding images and training while others match: every
// matcher must keep finding its own stored descriptors, identified correctly.
TEST(BinarySearchTreeConcurrent, AddAndTrainWhileMatching) {
  std::mt19937 rng(31);
  std::vector<BinaryDescriptor> base;
  for (int i = 0; i < 400; ++i) base.push_back(KYRTest::RandomDescriptor(rng));
  BinarySearchTree tree;
  ASSERT_TRUE(tree.addDescriptors(base, 0));
  ASSERT_TRUE(tree.train(srrg_hbst::BalancedBit));

  std::atomic<bool> adding{true};
  std::thread adder([&] {
    std::mt19937 local(32);
    for (std::uint32_t image = 1; image <= 20; ++image) {
      std::vector<BinaryDescriptor> more;
      for (int i = 0; i < 150; ++i) more.push_back(KYRTest::RandomDescriptor(local));
      EXPECT_TRUE(tree.addDescriptors(more, image));
      EXPECT_TRUE(tree.train(srrg_hbst::BalancedBit));
    }
    adding = false;
  });

  std::vector<std::thread> matchers;
  for (int m = 0; m < 2; ++m) {
    matchers.emplace_back([&, m] {
      int rounds = 0;
      while (adding || rounds < 3) {
        ++rounds;
        const std::size_t first = std::size_t(m) * 100;
        const std::vector<BinaryDescriptor> queries(base.begin() + std::ptrdiff_t(first),
                                                    base.begin() + std::ptrdiff_t(first + 100));
        srrg_hbst::BinaryMatchableVector entries;
        ASSERT_TRUE(tree.makeQueryMatchables(queries, entries));
        std::vector<srrg_hbst::BinaryMatch> matches;
        ASSERT_TRUE(tree.match(entries, matches, 1, 4));
        ASSERT_EQ(matches.size(), queries.size());
        for (std::size_t i = 0; i < matches.size(); ++i) {
          const auto identity = tree.identify(matches[i].mReferenceObjects[0]);
          ASSERT_TRUE(identity.has_value());
          EXPECT_EQ(identity->imageIdentifier, 0u);
          EXPECT_EQ(identity->descriptorIndex, first + i);
        }
        tree.releaseMatchables(entries);
        // By now the other matcher may hold these entries again: a second
        // release must not take them from under it.
        tree.releaseMatchables(entries);
      }
    });
  }
  adder.join();
  for (auto& t : matchers) t.join();
  EXPECT_EQ(tree.trainedSize(), 400u + 20u * 150u);
  EXPECT_EQ(tree.pool().handedOut(), 400u + 20u * 150u);
}

// Image scores count their queries over the worker pool, in blocks: every
// query still votes exactly once for each image it reaches, whichever block
// and thread counted it.
TEST(BinarySearchTreeConcurrent, ImageVotesDoNotDependOnTheWorkerCount) {
  std::mt19937 rng(41);
  auto randomList = [&](int n) {
    std::vector<BinaryDescriptor> list;
    for (int i = 0; i < n; ++i) list.push_back(KYRTest::RandomDescriptor(rng));
    return list;
  };
  const std::vector<BinaryDescriptor> first = randomList(300), third = randomList(100), far = randomList(200);
  // Image 2 shares 50 of image 1's descriptors; image 3 holds each of its own twice.
  std::vector<BinaryDescriptor> second = randomList(200);
  second.insert(second.end(), first.begin(), first.begin() + 50);
  std::vector<BinaryDescriptor> doubled = third;
  doubled.insert(doubled.end(), third.begin(), third.end());

  KYRTest::EntryStore store;
  srrg_hbst::BinaryTree tree;
  tree.add(store.make(first, 1), srrg_hbst::BalancedBit);
  tree.add(store.make(second, 2), srrg_hbst::BalancedBit);
  tree.add(store.make(doubled, 3), srrg_hbst::BalancedBit);
  // Far queries interleaved, so every block of queries holds some of each kind.
  std::vector<BinaryDescriptor> queries;
  for (std::size_t i = 0; i < 300; ++i) {
    queries.push_back(first[i]);
    if (i < third.size()) queries.push_back(third[i]);
    if (i < far.size()) queries.push_back(far[i]);
  }
  const srrg_hbst::BinaryMatchableVector entries = store.make(queries, 0);

  for (int workers : {1, 0}) {
    SCOPED_TRACE(testing::Message() << "workers " << workers);
    KYRVision::SetParallelWorkerLimit(workers);
    const std::vector<srrg_hbst::ImageScore> scores = tree.getImageScores(entries, false, 10);
    KYRVision::SetParallelWorkerLimit(0);
    ASSERT_EQ(scores.size(), 3u);
    EXPECT_EQ(scores[0].mVotes, 300u);
    EXPECT_EQ(scores[1].mVotes, 50u);
    EXPECT_EQ(scores[2].mVotes, 100u);
    EXPECT_DOUBLE_EQ(scores[2].mScore, 100.0 / 600.0);
  }
}
