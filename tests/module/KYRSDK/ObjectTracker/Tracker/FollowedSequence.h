#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include "KYRSDK/ObjectTracker/Tracker/TargetRuntimeData.h"
#include "KYRVision/Geometry/SE3.h"
#include "support/TrackingScene.h"

namespace KYRTest {

// How a tracker followed a sequence with known poses: the frames it
// followed and the worst errors among them.
struct FollowedSequence {
  int tracked = 0;
  double worstRotationDegrees = 0.0;
  double worstRelativeTranslation = 0.0;

  // Expects the target followed in this frame within the bounds, and counts it.
  void expectFollowed(const KYRSDK::TargetRuntimeData& state, const KYRVision::SE3& truth, double maxRotationDegrees,
                      double maxRelativeTranslation) {
    EXPECT_TRUE(state.mLevelTracked[0]);
    if (!state.mLevelTracked[0]) return;
    ++tracked;
    const double rotation = RotationErrorDegrees(state.mPose, truth);
    const double translation = RelativeTranslationError(state.mPose, truth);
    EXPECT_LT(rotation, maxRotationDegrees);
    EXPECT_LT(translation, maxRelativeTranslation);
    worstRotationDegrees = std::max(worstRotationDegrees, rotation);
    worstRelativeTranslation = std::max(worstRelativeTranslation, translation);
  }
};

}  // namespace KYRTest
