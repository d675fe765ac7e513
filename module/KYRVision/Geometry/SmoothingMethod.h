#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "KYRVision/Geometry/SE3.h"

namespace KYRVision {

// The rotation matrix nearest to m (in the Frobenius sense): U diag(1, 1, d) V^T
// from the SVD m = U S V^T, with d = det(U V^T) ruling out reflections.
Eigen::Matrix3d NearestRotationMatrix(const Eigen::Matrix3d& m);

// Settings shared by the pose smoothers.
struct SmoothingParameters {
  // (threshold, coefficient): the first pair whose threshold exceeds the
  // recent change of a component gives that component's coefficient.
  using CoefficientTable = std::vector<std::pair<double, double>>;

  std::int32_t mWindowSizeMA = 5;
  double mCoeffEMA = double(0.4f);
  // Poses after a reset whose average is corrected for its zero start.
  std::int32_t mBiasCorrectionLimit = 100;
  std::int32_t mDiffWindowSizeAEMA = 5;
  // Thresholds in radians: 0.5, 1 and 5 degrees as computed in single precision.
  CoefficientTable mRotationTable = {{0.008726646192371845, double(0.92f)},
                                     {0.01745329238474369, double(0.6f)},
                                     {0.0872664675116539, double(0.4f)}};
  CoefficientTable mTranslationTable = {{double(0.0005f), double(0.9f)}, {double(0.001f), double(0.6f)}, {0.01, 0.1}};

  // A copy in which every value the smoothers cannot work with is replaced by
  // its built-in default: negative window sizes, a difference window below 1,
  // and averaging coefficients outside [0, 1) (a coefficient of 1 would divide
  // by a zero weight). A table with such a coefficient is replaced whole.
  SmoothingParameters supported() const;
};

// Damps the frame-to-frame jitter of one target's pose.
class SmoothingMethod {
 public:
  explicit SmoothingMethod(const SmoothingParameters& parameters = SmoothingParameters());
  virtual ~SmoothingMethod() = default;

  // Smooths the next pose of the sequence and marks the smoother active.
  virtual SE3 filter(const SE3& pose) = 0;
  // Forgets the history and clears the active flag; the parameters stay.
  virtual void reset() = 0;

  bool isActive() const { return mActive; }
  const SmoothingParameters& parameters() const { return mParameters; }
  // Stores parameters.supported(); returns false when anything was replaced.
  bool setParameters(const SmoothingParameters& parameters);

 protected:
  SmoothingParameters mParameters;
  bool mActive = false;
};

// Mean of the last window-size poses; the first window-size - 1 poses after a
// reset come back unchanged.
class SmoothingMethodMA : public SmoothingMethod {
 public:
  using SmoothingMethod::SmoothingMethod;
  SE3 filter(const SE3& pose) override;
  void reset() override;

 private:
  std::deque<SE3> mWindow;
};

// Exponential moving average of the pose vector, with bias correction for the
// first poses after a reset (so the first output is the input).
class SmoothingMethodEMA : public SmoothingMethod {
 public:
  using SmoothingMethod::SmoothingMethod;
  SE3 filter(const SE3& pose) override;
  void reset() override;

 protected:
  bool biasCorrected() const { return mCount < std::uint32_t(mParameters.mBiasCorrectionLimit); }

  std::uint32_t mCount = 0;
  double mWeight = 0.0;
  PoseVector mState = PoseVector::Zero();
  PoseVector mOutput = PoseVector::Zero();
};

// Exponential moving average whose coefficient is chosen per component from
// the largest change of that component over the last few poses: slow motion
// is smoothed strongly, fast motion passes through.
class SmoothingMethodAEMA : public SmoothingMethodEMA {
 public:
  using SmoothingMethodEMA::SmoothingMethodEMA;
  SE3 filter(const SE3& pose) override;
  void reset() override;

 private:
  PoseVector mWeights = PoseVector::Zero();
  std::deque<PoseVector> mDiffWindow;
  PoseVector mMaxChange = PoseVector::Zero();
  PoseVector mPrevious = PoseVector::Zero();
  PoseVector mCoefficients = PoseVector::Zero();
};

}  // namespace KYRVision
