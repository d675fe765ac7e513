/*
 * Tests the pose smoothers and their parameters. SmoothingParameters holds the window sizes, the
 * exponential coefficient, a bias-correction limit and two tables of number pairs for rotation and
 * translation. supported() swaps unusable values for the defaults, and setParameters reports
 * whether the values it was given were accepted. Three smoothers, MA, EMA and AEMA, share the
 * SmoothingMethod interface: filter takes one pose and returns the smoothed pose, and reset clears
 * the history, after which isActive is false again. Most inputs turn about z and shift along x, so
 * each result reduces to a scalar sequence for the angle and one for x.
 */
#include <gtest/gtest.h>

#include "support/TestSupport.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "KYRVision/Geometry/SmoothingMethod.h"

using namespace KYRVision;

namespace {

using KYRTest::kPi;
constexpr double kDegree = kPi / 180.0;

// A pose turned by angle about z and shifted along x.
SE3 PoseZ(double angle, double x) {
  return SE3(Eigen::Quaterniond(Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitZ())), Eigen::Vector3d(x, 0, 0));
}

// For a turn about z alone, element 5 of the pose vector is the z part of the rotation vector,
// which is the signed angle.
double AngleZ(const SE3& pose) { return PoseToVector(pose)[5]; }

SmoothingParameters WithCoeffEMA(double coefficient) {
  SmoothingParameters p;
  p.mCoeffEMA = coefficient;
  return p;
}

}  // namespace

TEST(NearestRotationMatrix, ProjectsOntoRotations) {
  const Eigen::Matrix3d r = Eigen::AngleAxisd(0.8, Eigen::Vector3d(1, -2, 0.5).normalized()).toRotationMatrix();
  // An exact rotation must come back almost unchanged.
  EXPECT_LT((NearestRotationMatrix(r) - r).norm(), 1e-14);

  Eigen::Matrix3d noisy = r;
  noisy(0, 1) += 0.01;
  noisy(2, 0) -= 0.02;
  const Eigen::Matrix3d fixed = NearestRotationMatrix(noisy);
  EXPECT_LT((fixed * fixed.transpose() - Eigen::Matrix3d::Identity()).norm(), 1e-14);
  EXPECT_NEAR(fixed.determinant(), 1.0, 1e-14);
  // The projection stays within 0.03 of the rotation that was perturbed.
  EXPECT_LT((fixed - r).norm(), 0.03);

  // A reflection is turned into the nearest proper rotation, not kept.
  const Eigen::Matrix3d mirror = Eigen::Vector3d(1, 1, -1).asDiagonal();
  EXPECT_NEAR(NearestRotationMatrix(mirror).determinant(), 1.0, 1e-14);
}

TEST(SmoothingParameters, DefaultsAreTheSinglePrecisionBuiltIns) {
  const SmoothingParameters p;
  EXPECT_EQ(p.mWindowSizeMA, 5);
  // The defaults are single-precision values widened to double, so each is compared with its exact
  // double image; for example 0.4f becomes 0.4000000059604645.
  EXPECT_EQ(p.mCoeffEMA, 0.4000000059604645);
  EXPECT_EQ(p.mBiasCorrectionLimit, 100);
  EXPECT_EQ(p.mDiffWindowSizeAEMA, 5);
  // These must match exactly, pair by pair and in this order.
  const SmoothingParameters::CoefficientTable rotation = {{0.008726646192371845, 0.9200000166893005},
                                                          {0.01745329238474369, 0.6000000238418579},
                                                          {0.0872664675116539, 0.4000000059604645}};
  const SmoothingParameters::CoefficientTable translation = {{0.0005000000237487257, 0.8999999761581421},
                                                             {0.0010000000474974513, 0.6000000238418579},
                                                             {0.01, 0.1}};
  EXPECT_EQ(p.mRotationTable, rotation);
  EXPECT_EQ(p.mTranslationTable, translation);
}

struct RefusedCase {
  const char* name;
  std::function<void(SmoothingParameters&)> spoil;
};

// Values that would divide by zero, grow a window without bound or pop from
// an empty one are replaced by the built-in defaults, and no smoother fed
// finite poses ever returns a non-finite one.
TEST(SmoothingParameters, UnsupportedValuesFallBackToDefaults) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each case spoils one field, so any single bad value must trigger the fallback.
  const RefusedCase cases[] = {
      {"EMA coefficient 1", [](SmoothingParameters& p) { p.mCoeffEMA = 1.0; }},
      {"EMA coefficient 1.5", [](SmoothingParameters& p) { p.mCoeffEMA = 1.5; }},
      {"EMA coefficient -0.2", [](SmoothingParameters& p) { p.mCoeffEMA = -0.2; }},
      {"EMA coefficient NaN", [nan](SmoothingParameters& p) { p.mCoeffEMA = nan; }},
      {"negative MA window", [](SmoothingParameters& p) { p.mWindowSizeMA = -1; }},
      {"difference window 0", [](SmoothingParameters& p) { p.mDiffWindowSizeAEMA = 0; }},
      {"negative difference window", [](SmoothingParameters& p) { p.mDiffWindowSizeAEMA = -7; }},
      {"rotation coefficient 1", [](SmoothingParameters& p) { p.mRotationTable = {{0.1, 1.0}}; }},
      {"translation coefficient NaN", [nan](SmoothingParameters& p) { p.mTranslationTable = {{0.1, nan}}; }},
  };
  const SmoothingParameters defaults;
  for (const auto& c : cases) {
    SmoothingParameters spoiled;
    c.spoil(spoiled);
    // supported() returns a corrected copy and leaves spoiled as it was; spoiled is still used
    // below.
    const SmoothingParameters kept = spoiled.supported();
    EXPECT_EQ(kept.mCoeffEMA, defaults.mCoeffEMA) << c.name;
    EXPECT_EQ(kept.mWindowSizeMA, defaults.mWindowSizeMA) << c.name;
    EXPECT_EQ(kept.mDiffWindowSizeAEMA, defaults.mDiffWindowSizeAEMA) << c.name;
    EXPECT_EQ(kept.mRotationTable, defaults.mRotationTable) << c.name;
    EXPECT_EQ(kept.mTranslationTable, defaults.mTranslationTable) << c.name;

    std::unique_ptr<SmoothingMethod> smoothers[] = {std::make_unique<SmoothingMethodMA>(),
                                                    std::make_unique<SmoothingMethodEMA>(),
                                                    std::make_unique<SmoothingMethodAEMA>()};
    for (auto& smoother : smoothers) {
      // false reports the refusal; the smoother then runs on values it can use.
      EXPECT_FALSE(smoother->setParameters(spoiled)) << c.name;
      for (int i = 0; i < 12; ++i) {
        // Every third pose adds pi, a half-turn jump, which is a hard input for averaging
        // rotations.
        const SE3 out = smoother->filter(PoseZ(0.1 * i + (i % 3 == 0 ? kPi : 0.0), 0.01 * i));
        // ASSERT stops at the first non-finite pose, so one failure does not flood the output.
        ASSERT_TRUE(out.mSO3.coeffs().allFinite() && out.mTranslation.allFinite()) << c.name << " pose " << i;
      }
    }
  }

  // The edge values coefficient 0, window 0, difference window 1 and an empty table are all
  // accepted and kept as given.
  SmoothingParameters valid;
  valid.mCoeffEMA = 0.0;
  valid.mWindowSizeMA = 0;
  valid.mDiffWindowSizeAEMA = 1;
  valid.mRotationTable.clear();
  SmoothingMethodEMA ema;
  EXPECT_TRUE(ema.setParameters(valid));
  EXPECT_EQ(ema.parameters().mWindowSizeMA, 0);
  EXPECT_TRUE(ema.parameters().mRotationTable.empty());
}

TEST(SmoothingMethodMA, AveragesTheLastWindowOfPoses) {
  SmoothingMethodMA smoother;  // window 5
  EXPECT_FALSE(smoother.isActive());
  const double angles[] = {0.1, 0.2, 0.35, 0.5, 0.6, 0.9, 0.95};
  std::vector<SE3> inputs;
  for (int i = 0; i < 7; ++i) inputs.push_back(PoseZ(angles[i], double(i * i)));

  // Until a full window has arrived, each output is the input itself, bit for bit.
  for (int i = 0; i < 4; ++i) {
    const SE3 out = smoother.filter(inputs[i]);
    EXPECT_EQ(out.mSO3.coeffs(), inputs[i].mSO3.coeffs()) << i;
    EXPECT_EQ(out.mTranslation, inputs[i].mTranslation) << i;
  }
  EXPECT_TRUE(smoother.isActive());
  // The chordal mean of turns about one axis is the turn by atan2(sum sin, sum cos).
  for (int last = 4; last < 7; ++last) {
    double sumSin = 0, sumCos = 0, sumX = 0;
    for (int i = last - 4; i <= last; ++i) {
      sumSin += std::sin(angles[i]);
      sumCos += std::cos(angles[i]);
      // x equals i*i, so the mean over the window is sumX / 5.
      sumX += i * i;
    }
    const SE3 out = smoother.filter(inputs[last]);
    EXPECT_NEAR(AngleZ(out), std::atan2(sumSin, sumCos), 1e-12) << last;
    EXPECT_NEAR(out.mTranslation.x(), sumX / 5, 1e-12) << last;
    EXPECT_NEAR(out.mSO3.norm(), 1.0, 1e-14);
  }
}

TEST(SmoothingMethodMA, QuaternionSignDoesNotMatter) {
  const SE3 pose = PoseZ(0.7, 1.0);
  // A negated quaternion is the same rotation.
  const SE3 flipped(Eigen::Quaterniond(-pose.mSO3.coeffs()), pose.mTranslation);
  SmoothingParameters p;
  p.mWindowSizeMA = 2;
  SmoothingMethodMA smoother(p);
  smoother.filter(pose);
  // With a window of 2 the two poses are averaged. A plain sum of q and -q would cancel to zero,
  // so the sign must be aligned first.
  const SE3 out = smoother.filter(flipped);
  EXPECT_LT(RotationAngleBetween(out.mSO3, pose.mSO3), 1e-12);
}

TEST(SmoothingMethodMA, WindowOfZeroOrOneReturnsEveryPose) {
  // Both sizes leave nothing to average, so each pose passes through exactly.
  for (int window : {0, 1}) {
    SmoothingParameters p;
    p.mWindowSizeMA = window;
    SmoothingMethodMA smoother(p);
    for (int i = 0; i < 4; ++i) {
      const SE3 in = PoseZ(0.3 * i, i);
      const SE3 out = smoother.filter(in);
      EXPECT_EQ(out.mSO3.coeffs(), in.mSO3.coeffs());
      EXPECT_EQ(out.mTranslation, in.mTranslation);
    }
  }
}

TEST(SmoothingMethodEMA, KnownSequenceWithBiasCorrection) {
  SmoothingMethodEMA smoother(WithCoeffEMA(0.5));
  // s: 0.5, 1.25, 2.625 over weights 0.5, 0.75, 0.875.
  const double inputs[] = {1.0, 2.0, 4.0};
  // Each expected value is the state divided by its weight: 0.5/0.5 = 1, 1.25/0.75 = 5/3 and
  // 2.625/0.875 = 3. The angle is 0.1 times the input, so it follows the same sequence scaled.
  const double expected[] = {1.0, 5.0 / 3.0, 3.0};
  for (int i = 0; i < 3; ++i) {
    const SE3 out = smoother.filter(PoseZ(0.1 * inputs[i], inputs[i]));
    EXPECT_NEAR(out.mTranslation.x(), expected[i], 1e-14) << i;
    EXPECT_NEAR(AngleZ(out), 0.1 * expected[i], 1e-14) << i;
  }
}

TEST(SmoothingMethodEMA, CorrectionStopsAtItsLimit) {
  SmoothingParameters p = WithCoeffEMA(0.5);
  // Bias correction applies only to the first two outputs.
  p.mBiasCorrectionLimit = 2;
  SmoothingMethodEMA smoother(p);
  // Constant 1: corrected outputs 1, 1; then the raw average 0.875, 0.9375.
  const double expected[] = {1.0, 1.0, 0.875, 0.9375};
  // From the third output on, the raw states 0.875 and 0.9375 appear undivided.
  for (double e : expected) EXPECT_NEAR(smoother.filter(PoseZ(0.0, 1.0)).mTranslation.x(), e, 1e-15);
}

TEST(SmoothingMethodEMA, ConstantInputComesBackUnchanged) {
  SmoothingMethodEMA smoother;
  const SE3 pose(Eigen::Quaterniond(Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 2, 2) / 3)), {0.1, -0.2, 0.9});
  // 150 steps run past the default correction limit of 100. By then the raw weight 1 - 0.4^n
  // differs from 1 far below the tolerance, so both phases must return the pose.
  for (int i = 0; i < 150; ++i) {
    const SE3 out = smoother.filter(pose);
    ASSERT_LT((out.mTranslation - pose.mTranslation).norm(), 1e-14) << i;
    ASSERT_LT(RotationAngleBetween(out.mSO3, pose.mSO3), 1e-14) << i;
  }
}

struct AdaptiveCase {
  double stepDegrees;
  double coefficient;  // chosen by the built-in rotation table
};

// Second pose after a reset: the first is the identity (change 0, coefficient
// 0.92, state 0, weight 1 - 0.92); the second turns by a step about z.
TEST(SmoothingMethodAEMA, CoefficientFollowsTheRecentMotion) {
  // Steps of 0.2, 3 and 6 degrees pick coefficients 0.92, 0.4 and 0; the largest step lies beyond
  // every row of the built-in table.
  const AdaptiveCase cases[] = {{0.2, double(0.92f)}, {3.0, double(0.4f)}, {6.0, 0.0}};
  for (const auto& c : cases) {
    SmoothingMethodAEMA smoother;
    const SE3 first = smoother.filter(SE3());
    EXPECT_LT(RotationAngleBetween(first.mSO3, Eigen::Quaterniond::Identity()), 1e-15);
    const double step = c.stepDegrees * kDegree;
    const double a = c.coefficient;
    const double firstWeight = 1 - double(0.92f);
    // The second state is (1 - a)*step and its weight is a*0.08 + (1 - a); the output is their
    // quotient. With a = 0 this is the step itself.
    const double expected = (1 - a) * step / (a * firstWeight + (1 - a));
    const SE3 out = smoother.filter(PoseZ(step, 0.0));
    EXPECT_NEAR(AngleZ(out), expected, 1e-12) << c.stepDegrees;
    // The translation stays zero, because only the angle moved.
    EXPECT_EQ(out.mTranslation, Eigen::Vector3d::Zero());
  }
}

TEST(SmoothingMethodAEMA, OldChangesLeaveTheDifferenceWindow) {
  SmoothingParameters p;
  p.mDiffWindowSizeAEMA = 2;
  SmoothingMethodAEMA smoother(p);
  // A 6-degree jump passes unsmoothed while it is one of the last two changes
  // (coefficient 0: state = input, weight 1); once it has left the window the
  // small steps are smoothed with 0.92 again.
  const double big = 6 * kDegree, small = 0.1 * kDegree, a = double(0.92f);
  EXPECT_NEAR(AngleZ(smoother.filter(PoseZ(big, 0))), big, 1e-15);
  EXPECT_NEAR(AngleZ(smoother.filter(PoseZ(big + small, 0))), big + small, 1e-15);
  // After steps with coefficient 0, the state equals the last input and its weight is 1. So the
  // new weight a*1 + (1 - a) is also 1, and the output is the plain blend of the previous state
  // and the new input.
  const double expected = a * (big + small) + (1 - a) * (big + 2 * small);
  EXPECT_NEAR(AngleZ(smoother.filter(PoseZ(big + 2 * small, 0))), expected, 1e-15);
}

TEST(SmoothingMethod, ResetStartsAFreshHistory) {
  const std::function<std::unique_ptr<SmoothingMethod>()> makers[] = {
      [] { return std::make_unique<SmoothingMethodMA>(); },
      [] { return std::make_unique<SmoothingMethodEMA>(); },
      [] { return std::make_unique<SmoothingMethodAEMA>(); },
  };
  for (const auto& make : makers) {
    auto used = make();
    auto fresh = make();
    // Nine varied poses give each smoother history that reset must clear.
    for (int i = 0; i < 9; ++i) used->filter(PoseZ(0.5 - 0.1 * i, 2.0 * i));
    EXPECT_TRUE(used->isActive());
    used->reset();
    EXPECT_FALSE(used->isActive());
    // After reset, the outputs must equal those of a never-used smoother bit for bit, so no state
    // may survive the reset.
    for (int i = 0; i < 8; ++i) {
      const SE3 in = PoseZ(0.02 * i, 0.001 * i);
      const SE3 a = used->filter(in), b = fresh->filter(in);
      EXPECT_EQ(a.mSO3.coeffs(), b.mSO3.coeffs()) << i;
      EXPECT_EQ(a.mTranslation, b.mTranslation) << i;
    }
  }
}
