/*
 * Implements the pinhole camera over the radial-tangential lens model. Each setter updates its
 * derived values and calls invalidateTable, so changing any parameter drops the unprojection
 * table. unproject inverts the lens model with Newton steps in unprojectFrom, seeded by the
 * distorted point or, once the table is built and marked ready, by the entry of the pixel's cell.
 */
#include "KYRVision/Camera/Camera.h"

#include "KYRVision/Core/ParallelFor.h"

namespace KYRVision {

namespace {
// Squared residual, in normalised units, below which an estimate is final.
constexpr double kConvergedResidual2 = 1e-16;
constexpr int kFullIterationSteps = 8;
constexpr int kTableRefinementSteps = 1;
}  // namespace

Camera::Camera() = default;

Camera::Camera(int width, int height, double fx, double fy, double cx, double cy, const RadTanModel& distortion) {
  setSize(width, height);
  setFocalLength(fx, fy);
  setPrincipalPoint(cx, cy);
  setDistortion(distortion);
}

Camera::Camera(const HALVORN::CameraCalibration& calibration)
    : Camera(calibration.mWidth, calibration.mHeight, calibration.mFx, calibration.mFy, calibration.mCx,
             calibration.mCy,
             RadTanModel(calibration.mDistortion[0], calibration.mDistortion[1], calibration.mDistortion[2],
                         calibration.mDistortion[3], calibration.mDistortion[4])) {}

void Camera::setSize(int width, int height) {
  invalidateTable();
  mWidth = width;
  mHeight = height;
}

void Camera::setFocalLength(double fx, double fy) {
  invalidateTable();
  mFocalLength = {fx, fy};
  // fx = 500 gives an inverse of 0.002; fx = 0 gives 0, so unproject then maps every column to x =
  // 0.
  mInverseFocalLength = {fx != 0.0 ? 1.0 / fx : 0.0, fy != 0.0 ? 1.0 / fy : 0.0};
  mIntrinsicMatrix(0, 0) = fx;
  mIntrinsicMatrix(1, 1) = fy;
}

void Camera::setPrincipalPoint(double cx, double cy) {
  invalidateTable();
  mPrincipalPoint = {cx, cy};
  mIntrinsicMatrix(0, 2) = cx;
  mIntrinsicMatrix(1, 2) = cy;
}

void Camera::setDistortion(const RadTanModel& distortion) {
  invalidateTable();
  mDistortion = distortion;
  // For k1 = 0.1 and k2 = 0.01: b1 = -0.1 and b2 = 0.03 - 0.01 = 0.02.
  mInverseRadial = {-distortion.mK1, 3.0 * distortion.mK1 * distortion.mK1 - distortion.mK2, 0.0};
}

Eigen::Vector2d Camera::project(const Eigen::Vector3d& point) const {
  // With fx = fy = 500, cx = 320, cy = 180 and no distortion, (1, 2, 2) normalises to (0.5, 1) and
  // lands at pixel (570, 680).
  const Eigen::Vector2d normalised(point.x() / point.z(), point.y() / point.z());
  const Eigen::Vector2d distorted = mDistortion.distort(normalised);
  return {mFocalLength.x() * distorted.x() + mPrincipalPoint.x(),
          mFocalLength.y() * distorted.y() + mPrincipalPoint.y()};
}

Eigen::Vector2d Camera::unproject(const Eigen::Vector2d& pixel) const {
  const Eigen::Vector2d target = (pixel - mPrincipalPoint).cwiseProduct(mInverseFocalLength);
  // The comparisons also reject NaN, so only cells of the table are read.
  const bool insideTable = pixel.x() >= 0.0 && pixel.y() >= 0.0 && pixel.x() < mWidth && pixel.y() < mHeight;
  if (mTableReady && insideTable) {
    // The fractional pixel is truncated to its cell: (10.7, 3.2) at width 640 reads cell 1930.
    // That entry was solved for pixel (10, 3), and one step refines it towards the actual target.
    const std::size_t cell = std::size_t(pixel.y()) * std::size_t(mWidth) + std::size_t(pixel.x());
    return unprojectFrom(target, mTable[cell], kTableRefinementSteps);
  }
  return unprojectFrom(target, target, kFullIterationSteps);
}

Eigen::Vector2d Camera::unprojectFrom(const Eigen::Vector2d& target, Eigen::Vector2d estimate, int maxSteps) const {
  for (int step = 0; step < maxSteps; ++step) {
    const Eigen::Vector2d error = target - mDistortion.distort(estimate);
    if (error.squaredNorm() < kConvergedResidual2) break;
    const Eigen::Matrix2d j = mDistortion.jacobian(estimate);
    const double det = j(0, 0) * j(1, 1) - j(0, 1) * j(1, 0);
    // A singular lens model admits no Newton step; keep the best estimate.
    if (det == 0.0) break;
    // Cramer's rule on the 2x2 Jacobian solves J delta = error for the Newton update.
    estimate.x() += (j(1, 1) * error.x() - j(0, 1) * error.y()) / det;
    estimate.y() += (j(0, 0) * error.y() - j(1, 0) * error.x()) / det;
  }
  return estimate;
}

void Camera::buildUnprojectionTable() {
  // Invalidating first clears mTableReady, so the unproject calls below iterate fully from the
  // distorted point and never read the table being filled.
  invalidateTable();
  if (mWidth <= 0 || mHeight <= 0) {
    mTableBuilt = true;
    return;
  }
  const std::size_t width = std::size_t(mWidth);
  mTable.resize(width * std::size_t(mHeight));
  // Each row writes only its own slice of mTable, and unproject only reads the parameters, so rows
  // can run in parallel.
  parallelFor(std::size_t(mHeight), [&](std::size_t y) {
    Eigen::Vector2d* row = mTable.data() + y * width;
    for (std::size_t x = 0; x < width; ++x) row[x] = unproject(Eigen::Vector2d(double(x), double(y)));
  });
  mTableBuilt = true;
}

bool Camera::setUnprojectionTableReady(bool ready) {
  // Asking for false always succeeds. Asking for true after any setter, before the next build,
  // leaves the flag false and returns false.
  mTableReady = ready && mTableBuilt;
  return mTableReady == ready;
}

void Camera::invalidateTable() {
  mTableReady = false;
  mTableBuilt = false;
  mTable = UnprojectionTable();
}

}  // namespace KYRVision
