/*
 * Tests KeyframeDatabase, which indexes keyframe descriptors in a tree and answers image-score
 * queries against them. Two helpers build keyframes from seeded random descriptors, a chosen
 * number per keypoint, and flatten them back into one query list. The tests cover the empty state,
 * the table that maps each descriptor index to its keypoint, and duplicate ids being ignored. They
 * also cover keyframes without descriptors, voting for the keyframe a query came from, and a large
 * keyframe whose queries must not end up in the tree.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "KYRSDK/SLAM/Mapper/KeyframeDatabase.h"
#include "module/KYRSDK/SLAM/Common/MapFixtures.h"

namespace {

using KYRSDK::MapElementId;
using KYRSDK::SLAM::Keyframe;
using KYRSDK::SLAM::KeyframeDatabase;
using KYRSDK::SLAM::Keypoint;

// A keyframe whose keypoints carry the given numbers of random descriptors.
Keyframe MakeKeyframe(std::int64_t id, const std::vector<int>& descriptorsPerKeypoint, std::uint32_t seed) {
  Keyframe keyframe;
  keyframe.mID = MapElementId{id, 0};
  for (int count : descriptorsPerKeypoint) {
    Keypoint keypoint;
    // The seed advances once per descriptor, so each descriptor comes from its own seed. Two
    // keyframes share descriptors only if their seed ranges overlap.
    for (int i = 0; i < count; ++i) keypoint.mDescriptors.push_back(KYRTest::MakeDescriptor(seed++));
    keyframe.mKeypoints.push_back(keypoint);
  }
  return keyframe;
}

// Concatenates the descriptors in keypoint order, which is the same order the descriptor indices
// in DescriptorKeypointTable follow.
std::vector<KYRVision::BinaryDescriptor> DescriptorsOf(const Keyframe& keyframe) {
  std::vector<KYRVision::BinaryDescriptor> descriptors;
  for (const Keypoint& keypoint : keyframe.mKeypoints)
    descriptors.insert(descriptors.end(), keypoint.mDescriptors.begin(), keypoint.mDescriptors.end());
  return descriptors;
}

TEST(KeyframeDatabase, IndexesEveryDescriptorOnceByKeyframeAndKeypoint) {
  KeyframeDatabase database;
  // A fresh database has no tree, and the tree appears with the first addKeyframe, even when that
  // keyframe has no descriptors.
  EXPECT_EQ(database.tree(), nullptr);
  EXPECT_FALSE(database.hasDescriptors());

  const Keyframe keyframe = MakeKeyframe(7, {2, 0, 1, 3}, 100);
  database.addKeyframe(keyframe);
  ASSERT_NE(database.tree(), nullptr);
  EXPECT_TRUE(database.hasDescriptors());
  EXPECT_EQ(database.tree()->imageCount(), 1u);
  EXPECT_EQ(database.tree()->trainedMatchableCount(), 6u);
  EXPECT_EQ(database.tree()->imageIdentifiers(), (std::set<std::uint64_t>{7}));
  // With counts {2, 0, 1, 3}, descriptors 0 and 1 come from keypoint 0, keypoint 1 gives none,
  // descriptor 2 comes from keypoint 2, and descriptors 3 to 5 come from keypoint 3. That makes
  // six in all, matching trainedMatchableCount.
  const KeyframeDatabase::DescriptorKeypointTable expected{{0, 0}, {1, 0}, {2, 2}, {3, 3}, {4, 3}, {5, 3}};
  ASSERT_NE(database.descriptorKeypoints(keyframe.mID), nullptr);
  EXPECT_EQ(*database.descriptorKeypoints(keyframe.mID), expected);

  // The same id again, even with other content and another tag, adds nothing.
  database.addKeyframe(MakeKeyframe(7, {4}, 900));
  EXPECT_EQ(database.tree()->imageCount(), 1u);
  EXPECT_EQ(database.tree()->trainedMatchableCount(), 6u);
  // A lookup whose second id field differs still returns the table stored for id 7.
  EXPECT_EQ(*database.descriptorKeypoints(MapElementId{7, 3}), expected);
}

TEST(KeyframeDatabase, KeyframesWithoutDescriptorsLeaveItEmpty) {
  KeyframeDatabase database;
  database.addKeyframe(MakeKeyframe(1, {}, 0));
  database.addKeyframe(MakeKeyframe(2, {0, 0}, 0));
  // Keyframes are recorded as contained even when they add no image to the tree.
  EXPECT_TRUE(database.contains(MapElementId{1, 0}));
  EXPECT_TRUE(database.contains(MapElementId{2, 0}));
  ASSERT_NE(database.tree(), nullptr);
  EXPECT_EQ(database.tree()->imageCount(), 0u);
  EXPECT_FALSE(database.hasDescriptors());
  // With no descriptors indexed, a query yields no scores at all.
  EXPECT_TRUE(database.getImageScores(DescriptorsOf(MakeKeyframe(3, {5}, 1)), 80).empty());
}

TEST(KeyframeDatabase, VotesForTheKeyframeTheQueriesCameFrom) {
  KeyframeDatabase database;
  // Each keyframe has 400 descriptors, 200 keypoints with 2 each, taken from the disjoint seed
  // ranges 1000–1399, 5000–5399 and 9000–9399.
  const std::vector<Keyframe> keyframes = {MakeKeyframe(1, std::vector<int>(200, 2), 1000),
                                           MakeKeyframe(2, std::vector<int>(200, 2), 5000),
                                           MakeKeyframe(3, std::vector<int>(200, 2), 9000)};
  for (const Keyframe& keyframe : keyframes) database.addKeyframe(keyframe);
  // An empty query list yields no scores, even with three images indexed.
  EXPECT_TRUE(database.getImageScores({}, 80).empty());

  for (const Keyframe& keyframe : keyframes) {
    SCOPED_TRACE(keyframe.mID.mId);
    const std::vector<KYRVision::BinaryDescriptor> queries = DescriptorsOf(keyframe);
    const std::vector<srrg_hbst::ImageScore> scores = database.getImageScores(queries, 80);
    ASSERT_EQ(scores.size(), 3u);
    // The source keyframe must rank first, take one vote per query descriptor, and score exactly
    // 1.0.
    EXPECT_EQ(scores.front().mImageIdentifier, std::uint64_t(keyframe.mID.mId));
    EXPECT_EQ(scores.front().mVotes, queries.size());  // every descriptor finds itself
    EXPECT_DOUBLE_EQ(scores.front().mScore, 1.0);
    EXPECT_LT(scores[1].mVotes, queries.size() / 10);  // random descriptors rarely come within 80 bits
  }
}

TEST(KeyframeDatabase, GrowsItsPoolForLargeKeyframesAndKeepsQueriesOutOfTheTree) {
  KeyframeDatabase database;
  const Keyframe large = MakeKeyframe(1, std::vector<int>(9000, 2), 1);  // 18000 > the first block
  database.addKeyframe(large);
  EXPECT_EQ(database.tree()->trainedMatchableCount(), 18000u);
  // Repeating the query shows that querying adds nothing to the tree: each round gets all 18000
  // votes, and the trained count stays at 18000 afterwards. A distance of 1 is enough because
  // every query equals an indexed descriptor.
  for (int round = 0; round < 3; ++round) {
    const std::vector<srrg_hbst::ImageScore> scores = database.getImageScores(DescriptorsOf(large), 1);
    ASSERT_EQ(scores.size(), 1u);
    EXPECT_EQ(scores.front().mVotes, 18000u);
  }
  EXPECT_EQ(database.tree()->trainedMatchableCount(), 18000u);
}

}  // namespace
