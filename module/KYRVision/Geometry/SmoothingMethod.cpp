/*
 * Implements three pose smoothers over a shared, sanitised parameter set. The moving average keeps
 * recent poses and projects their mean back onto a rotation. The two exponential averages work on
 * PoseToVector's six-element vector and convert back with VectorToPose. Each filter call updates
 * state in place, so poses must arrive in sequence, and reset starts a new sequence.
 */
#include "KYRVision/Geometry/SmoothingMethod.h"

#include <Eigen/LU>
#include <Eigen/SVD>

namespace KYRVision {

namespace {

bool IsAveragingCoefficient(double coefficient) { return coefficient >= 0.0 && coefficient < 1.0; }

bool IsSupportedTable(const SmoothingParameters::CoefficientTable& table) {
  for (const auto& entry : table)
    if (!IsAveragingCoefficient(entry.second)) return false;
  return true;
}

double TableCoefficient(const SmoothingParameters::CoefficientTable& table, double change) {
  // The first match in table order wins. For example, a rotation change of 0.01 skips the 0.0087
  // entry and takes 0.6 from the 0.01745 entry. A change at or above every threshold gets 0, so
  // that component passes straight through.
  for (const auto& entry : table)
    if (entry.first > change) return entry.second;
  return 0.0;
}

SE3 MeanPose(const std::deque<SE3>& poses) {
  if (poses.size() == 1) return poses.front();
  Eigen::Vector3d translation = Eigen::Vector3d::Zero();
  Eigen::Matrix3d rotation = Eigen::Matrix3d::Zero();
  for (const SE3& pose : poses) {
    translation += pose.mTranslation;
    rotation += pose.rotationMatrix();
  }
  const double n = double(poses.size());
  // The mean of rotation matrices is generally not itself a rotation, hence the projection.
  return SE3(Eigen::Quaterniond(NearestRotationMatrix(rotation / n)), translation / n);
}

}  // namespace

Eigen::Matrix3d NearestRotationMatrix(const Eigen::Matrix3d& m) {
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Eigen::Matrix3d& u = svd.matrixU();
  const Eigen::Matrix3d& v = svd.matrixV();
  const double d = (u * v.transpose()).determinant();
  // d = -1 flips the axis of the smallest singular value, so the result has determinant +1 instead
  // of being a reflection.
  return u * Eigen::Vector3d(1.0, 1.0, d).asDiagonal() * v.transpose();
}

SmoothingParameters SmoothingParameters::supported() const {
  const SmoothingParameters defaults;
  SmoothingParameters result = *this;
  if (result.mWindowSizeMA < 0) result.mWindowSizeMA = defaults.mWindowSizeMA;
  if (result.mDiffWindowSizeAEMA < 1) result.mDiffWindowSizeAEMA = defaults.mDiffWindowSizeAEMA;
  if (!IsAveragingCoefficient(result.mCoeffEMA)) result.mCoeffEMA = defaults.mCoeffEMA;
  if (!IsSupportedTable(result.mRotationTable)) result.mRotationTable = defaults.mRotationTable;
  if (!IsSupportedTable(result.mTranslationTable)) result.mTranslationTable = defaults.mTranslationTable;
  return result;
}

SmoothingMethod::SmoothingMethod(const SmoothingParameters& parameters) { setParameters(parameters); }

bool SmoothingMethod::setParameters(const SmoothingParameters& parameters) {
  mParameters = parameters.supported();
  return mParameters.mWindowSizeMA == parameters.mWindowSizeMA &&
         mParameters.mDiffWindowSizeAEMA == parameters.mDiffWindowSizeAEMA &&
         mParameters.mCoeffEMA == parameters.mCoeffEMA && mParameters.mRotationTable == parameters.mRotationTable &&
         mParameters.mTranslationTable == parameters.mTranslationTable;
}

SE3 SmoothingMethodMA::filter(const SE3& pose) {
  mActive = true;
  mWindow.push_back(pose);
  // Until the window holds mWindowSizeMA poses the input is returned; after that the oldest pose
  // is dropped after each mean, so the window keeps that size.
  if (mWindow.size() < std::size_t(mParameters.mWindowSizeMA)) return pose;
  const SE3 mean = MeanPose(mWindow);
  mWindow.pop_front();
  return mean;
}

void SmoothingMethodMA::reset() {
  mActive = false;
  mWindow.clear();
}

SE3 SmoothingMethodEMA::filter(const SE3& pose) {
  mActive = true;
  const PoseVector x = PoseToVector(pose);
  const double alpha = mParameters.mCoeffEMA;
  mState = alpha * mState + (1.0 - alpha) * x;
  mOutput = mState;
  if (biasCorrected()) {
    // mWeight tracks 1 - alpha^n, the weight the zero start leaves on real inputs, and dividing by
    // it removes the pull toward zero. For example, with alpha 0.4 the first pose x gives state
    // 0.6x and weight 0.6, so the output is x.
    mWeight = alpha * mWeight + (1.0 - alpha);
    mOutput = mState / mWeight;
  }
  ++mCount;
  return VectorToPose(mOutput);
}

void SmoothingMethodEMA::reset() {
  mActive = false;
  mCount = 0;
  mWeight = 0.0;
  mState.setZero();
}

SE3 SmoothingMethodAEMA::filter(const SE3& pose) {
  mActive = true;
  const PoseVector x = PoseToVector(pose);

  // The first difference after a reset is taken against a zero mPrevious, so it equals the pose
  // vector itself.
  if (mDiffWindow.size() >= std::size_t(mParameters.mDiffWindowSizeAEMA)) mDiffWindow.pop_front();
  mDiffWindow.push_back((x - mPrevious).cwiseAbs());
  mPrevious = x;
  mMaxChange.setZero();
  for (const PoseVector& change : mDiffWindow) mMaxChange = mMaxChange.cwiseMax(change);

  for (int i = 0; i < 6; ++i)
    mCoefficients[i] = TableCoefficient(i < 3 ? mParameters.mTranslationTable : mParameters.mRotationTable,
                                        mMaxChange[i]);

  const PoseVector oneMinus = PoseVector::Ones() - mCoefficients;
  mState = mCoefficients.cwiseProduct(mState) + oneMinus.cwiseProduct(x);
  mOutput = mState;
  if (biasCorrected()) {
    mWeights = mCoefficients.cwiseProduct(mWeights) + oneMinus;
    mOutput = mState.cwiseQuotient(mWeights);
  }
  ++mCount;
  return VectorToPose(mOutput);
}

void SmoothingMethodAEMA::reset() {
  SmoothingMethodEMA::reset();
  mWeights.setZero();
  mPrevious.setZero();
  mDiffWindow.clear();
}

}  // namespace KYRVision
