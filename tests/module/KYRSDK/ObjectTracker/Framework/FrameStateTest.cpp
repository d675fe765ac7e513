/*
 * Checks the starting values of the shared per-frame state and of the per-target result records
 * that nodes write into it, and that the tracker output buffer stores and hands back copies. Every
 * object here is default-constructed, so each expected value is a constructor default, and
 * changing a default means changing it here too.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <string>

#include "KYRSDK/ObjectTracker/Framework/TargetFrameState.h"
#include "KYRSDK/ObjectTracker/Framework/TargetResult.h"

namespace {

using KYRSDK::FrameKey;

// The quaternion is compared in Eigen's (x, y, z, w) coefficient order, so the identity is w = 1
// last, with zero translation.
void ExpectIdentity(const KYRVision::SE3& pose) {
  EXPECT_EQ(pose.mSO3.coeffs(), Eigen::Vector4d(0, 0, 0, 1));
  EXPECT_EQ(pose.mTranslation, Eigen::Vector3d::Zero());
}

TEST(FrameState, NewStateStartsBeforeTheFirstFrame) {
  KYRSDK::TargetFrameState state;
  // The frame id -1 lies before any real frame; the other tests take the next frame's id as the
  // current id plus one.
  EXPECT_EQ(state.mCurrentKey.load(), FrameKey(-1, 255));
  EXPECT_EQ(state.mFrames.size(), 0u);
  EXPECT_EQ(state.mTargetManager, nullptr);
  EXPECT_EQ(state.mCamera, nullptr);
  // An empty buffer answers latest with an empty record of no frame.
  KYRSDK::TrackerNodeData latest = state.mTrackerOutput.latest();
  EXPECT_EQ(latest.mKey, FrameKey());
  EXPECT_TRUE(latest.mEntries.empty());
  EXPECT_EQ(state.mCameraOutput.latest().mPyramid, nullptr);
}

TEST(FrameState, UnfilledEntriesReadAsNotFound) {
  KYRSDK::DetectorTargetResult detection;
  EXPECT_EQ(detection.mTargetType, 1);
  EXPECT_TRUE(detection.mName.empty());
  EXPECT_EQ(detection.mHomography, Eigen::Matrix3d::Zero());
  EXPECT_EQ(detection.mInlierCount, 0u);
  EXPECT_EQ(detection.mRMSE, 0.0);
  ExpectIdentity(detection.mPose);
  EXPECT_EQ(detection.mKey, FrameKey());
  EXPECT_EQ(detection.mStatus, KYRSDK::kTargetNotFound);
  EXPECT_TRUE(detection.mCandidates.empty());
  EXPECT_TRUE(detection.mPoints.empty());

  KYRSDK::TrackerTargetResult track;
  EXPECT_EQ(track.mTargetType, 1);
  EXPECT_EQ(track.mKey, FrameKey());
  EXPECT_EQ(track.mStatus, KYRSDK::kTargetNotFound);
  ExpectIdentity(track.mPose);

  KYRSDK::TargetResult merged;
  EXPECT_EQ(merged.mType, 0);
  EXPECT_EQ(merged.mKey, FrameKey());
  ExpectIdentity(merged.mPose);
  EXPECT_EQ(merged.mSummary.mMinCorner, Eigen::Vector3f::Zero());

  KYRSDK::TargetPointState point;
  // Each pyramid level starts with the lowest correlation score, the largest double as error and
  // the position (-1, -1), so every level reads as untried until something writes it.
  for (int level = 0; level < KYRSDK::TargetPointState::kLevels; ++level) {
    EXPECT_EQ(point.mNCCScore[level], -1.0);
    EXPECT_EQ(point.mSquaredError[level], DBL_MAX);
    EXPECT_EQ(point.mPosition[level], Eigen::Vector2d(-1, -1));
    EXPECT_EQ(point.mState[level], KYRSDK::TargetPointState::kNotTried);
  }
}

// Records go in and out as copies: a reader's copy, or the writer's record
// after the push, never changes what the buffer holds.
TEST(FrameState, BufferedTrackerRecordsAreIndependentCopies) {
  KYRSDK::TargetFrameState state;
  KYRSDK::TrackerNodeData record;
  record.mKey = FrameKey(4);
  auto& entry = record.mEntries["poster"];
  entry.mStatus = KYRSDK::kTargetFound;
  entry.mPoints[7].mState[0] = KYRSDK::TargetPointState::kInlier;
  // The push is keyed by the record's own key, while find below looks it up by the plain frame id
  // 4.
  ASSERT_TRUE(state.mTrackerOutput.push(record.mKey, record));

  // This change to the writer's record after the push must not reach the buffered copy.
  record.mEntries["poster"].mPoints[7].mState[0] = KYRSDK::TargetPointState::kOutlier;
  KYRSDK::TrackerNodeData found;
  ASSERT_TRUE(state.mTrackerOutput.find(4, found));
  // This change to the reader's copy from find must not reach the buffer either; latest below
  // still shows found and an inlier.
  found.mEntries["poster"].mStatus = KYRSDK::kTargetNotFound;

  KYRSDK::TrackerNodeData latest = state.mTrackerOutput.latest();
  ASSERT_EQ(latest.mEntries.count("poster"), 1u);
  EXPECT_EQ(latest.mKey, FrameKey(4));
  EXPECT_EQ(latest.mEntries["poster"].mStatus, KYRSDK::kTargetFound);
  EXPECT_EQ(latest.mEntries["poster"].mPoints.at(7).mState[0], KYRSDK::TargetPointState::kInlier);
}

}  // namespace
