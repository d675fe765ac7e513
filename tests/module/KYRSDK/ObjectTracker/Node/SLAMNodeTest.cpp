/*
 * Checks two static helpers of SLAMNode without running a node: how many known-point indices are
 * picked for a keypoint count and at what stride, and how a SLAM map track result becomes a
 * tracker target entry. Each test builds its input by hand and compares the output field by field.
 */
#include <gtest/gtest.h>

#include <vector>

#include "KYRSDK/ObjectTracker/Node/SLAMNode.h"

namespace {

TEST(SLAMNode, KnownPointsAreSpreadOverTheTargetKeypoints) {
  struct Case {
    std::size_t keypoints;
    std::size_t count, step;
  };
  // The expected rows fit count = min(keypoints, 500) and step = keypoints / 500, but at least 1.
  // For example, 1234 keypoints give step 2 and indices 0, 2, …, 998, while 999 keypoints give
  // step 1 and only the first 500 indices.
  const Case cases[] = {{0, 0, 1},     {1, 1, 1},      {400, 400, 1},  {500, 500, 1}, {501, 500, 1},
                        {999, 500, 1}, {1000, 500, 2}, {1234, 500, 2}, {1500, 500, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keypoints);
    const std::vector<std::size_t> indices = KYRSDK::SLAMNode::selectKnownPointIndices(c.keypoints);
    ASSERT_EQ(indices.size(), c.count);
    // The indices must form an exact arithmetic run from 0, not just have the right count.
    for (std::size_t i = 0; i < indices.size(); ++i) ASSERT_EQ(indices[i], i * c.step);
  }
}

TEST(SLAMNode, MapTargetEntryCarriesTheResultAndEachPointOnce) {
  KYRSDK::SLAM::MapTrackResult result;
  result.mMapName = "Room";
  result.mPose.mTranslation = Eigen::Vector3d(0.1, 0.2, 0.3);
  result.mError = 0.004;
  result.mInlierCount = 2;
  result.mTracked = true;
  auto addPoint = [&](std::int64_t id, double score, bool inlier) {
    KYRSDK::SLAM::TrackedMapPoint point;
    point.mMapPoint.mID = KYRSDK::MapElementId{id, 0};
    point.mScore = score;
    point.mError = 1e-5 * id;
    point.mPosition = Eigen::Vector2d(10.0 * id, 5.0);
    point.mInlier = inlier;
    result.mPoints.push_back(point);
  };
  addPoint(7, 0.9, true);
  addPoint(3, 0.8, false);
  addPoint(7, 0.5, false);  // the same map point again: dropped

  const KYRSDK::FrameKey key(42);
  const KYRSDK::TrackerTargetResult entry = KYRSDK::SLAMNode::makeMapTargetEntry(result, key);
  EXPECT_EQ(entry.mName, "Room");
  EXPECT_EQ(entry.mTargetType, 4);
  EXPECT_EQ(entry.mKey, key);
  EXPECT_EQ(entry.mStatus, KYRSDK::kTargetFound);
  EXPECT_EQ(entry.mInlierCount, 2u);
  EXPECT_EQ(entry.mRMSE, 0.004);
  EXPECT_EQ(entry.mPose.mTranslation, result.mPose.mTranslation);
  ASSERT_EQ(entry.mPoints.size(), 2u);
  // Points are keyed by the first part of the map element id. The duplicate id 7 keeps the first
  // point's values (score 0.9), not the later 0.5.
  const KYRSDK::TargetPointState& first = entry.mPoints.at(7);
  EXPECT_EQ(first.mNCCScore[0], 0.9);
  EXPECT_EQ(first.mSquaredError[0], 1e-5 * 7);
  EXPECT_EQ(first.mPosition[0], Eigen::Vector2d(70.0, 5.0));
  EXPECT_EQ(first.mState[0], KYRSDK::TargetPointState::kInlier);
  // A point whose inlier flag is false is reported as below the NCC threshold at level 0.
  EXPECT_EQ(entry.mPoints.at(3).mState[0], KYRSDK::TargetPointState::kBelowNCCThreshold);
  // Only level 0 is filled from the SLAM point; every higher level keeps score -1 and the
  // not-tried state.
  for (int level = 1; level < KYRSDK::TargetPointState::kLevels; ++level) {
    EXPECT_EQ(first.mNCCScore[level], -1.0);
    EXPECT_EQ(first.mState[level], KYRSDK::TargetPointState::kNotTried);
  }

  // The status follows mTracked alone; the other fields are left as they were.
  result.mTracked = false;
  EXPECT_EQ(KYRSDK::SLAMNode::makeMapTargetEntry(result, key).mStatus, KYRSDK::kTargetNotFound);
}

}  // namespace
