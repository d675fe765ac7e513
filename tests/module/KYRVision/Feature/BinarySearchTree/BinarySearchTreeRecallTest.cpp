#include <gtest/gtest.h>

#include "KYRVision/Feature/BinarySearchTree/BinarySearchTree.h"
#include "module/KYRVision/Feature/BinarySearchTree/PhotoDescriptors.h"

using KYRVision::BinarySearchTree;

// A query descends to one leaf only, so the tree finds fewer matches than a
// brute-force scan with the same limit; the floors below sit under what this
// photograph gives (about 0.29 and 0.33 at the detector's limit of 70).
TEST(BinarySearchTreeRecall, FindsItsShareOfBruteForceMatchesOnAWarpedPhotograph) {
  const KYRVision::ImageGray photo = KYRTest::LoadPhoto();
  ASSERT_FALSE(photo.empty());
  const KYRTest::PhotoFeatures stored = KYRTest::DetectFeatures(photo, 2500);
  ASSERT_GT(stored.descriptors.size(), 1000u);
  BinarySearchTree tree;
  ASSERT_TRUE(tree.addDescriptors(stored.descriptors, 0));
  ASSERT_TRUE(tree.train(srrg_hbst::BalancedBit));

  struct Case {
    const char* name;
    double degrees, scale, perspective;
    double minimumRecall;
    double minimumCorrect;  // share of the tree's matches within 3 pixels of the true position
  };
  const Case cases[] = {
      {"same image", 0.0, 1.0, 0.0, 1.0, 0.95},
      {"rotated 10 degrees, scaled 0.9", 10.0, 0.9, 0.0, 0.22, 0.5},
      {"quarter turn", 90.0, 1.0, 0.0, 0.22, 0.75},
  };
  constexpr std::int32_t kLimit = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Eigen::Matrix3d warp = KYRTest::WarpAboutCentre(photo.width(), photo.height(), c.degrees, c.scale, c.perspective);
    const KYRTest::PhotoFeatures seen = KYRTest::DetectFeatures(KYRTest::WarpImage(photo, warp), 2500);
    const std::vector<bool> bruteForce = KYRTest::BruteForceFinds(seen.descriptors, stored.descriptors, kLimit);
    const auto bruteForceCount = std::size_t(std::count(bruteForce.begin(), bruteForce.end(), true));
    ASSERT_GT(bruteForceCount, 100u);

    srrg_hbst::BinaryMatchableVector queries;
    ASSERT_TRUE(tree.makeQueryMatchables(seen.descriptors, queries));
    std::vector<srrg_hbst::BinaryMatch> matches;
    ASSERT_TRUE(tree.match(queries, matches, kLimit, 4));
    tree.releaseMatchables(queries);

    const Eigen::Matrix3d back = warp.inverse();
    std::size_t correct = 0;
    for (const auto& match : matches) {
      ASSERT_TRUE(bruteForce[match.mQueryObject]);  // the tree never finds what brute force misses
      ASSERT_LT(match.mDistance, kLimit);
      const auto identity = tree.identify(match.mReferenceObjects[0]);
      ASSERT_TRUE(identity.has_value());
      const Eigen::Vector2d truth = KYRTest::Apply(back, seen.points[match.mQueryObject]);
      if ((truth - stored.points[identity->descriptorIndex]).norm() < 3.0) ++correct;
    }
    const double recall = double(matches.size()) / double(bruteForceCount);
    const double correctShare = double(correct) / double(matches.size());
    RecordProperty(std::string("recall ") + c.name, std::to_string(recall));
    EXPECT_GE(recall, c.minimumRecall) << matches.size() << " of " << bruteForceCount;
    EXPECT_GE(correctShare, c.minimumCorrect) << correct << " of " << matches.size();
  }
}
