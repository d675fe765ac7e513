#pragma once

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <cstdint>
#include <vector>

#include "HALVORN/Types.h"
#include "KYRVision/Camera/RadTanModel.h"

namespace KYRVision {

// Calibrated pinhole camera over the radial-tangential lens model, with an
// optional per-pixel unprojection table.
//
// Parameters change only through the setters, which keep the derived values
// (inverse focal lengths, intrinsic matrix, inverse radial series) in step
// and drop the unprojection table, so a stale table is never used.
class Camera {
 public:
  using UnprojectionTable = std::vector<Eigen::Vector2d, Eigen::aligned_allocator<Eigen::Vector2d>>;

  // Every parameter zero, no distortion, identity intrinsic matrix, no table.
  Camera();
  Camera(int width, int height, double fx, double fy, double cx, double cy,
         const RadTanModel& distortion = RadTanModel());
  explicit Camera(const HALVORN::CameraCalibration& calibration);

  void setSize(int width, int height);
  // A zero focal length gets a zero inverse rather than an infinite one.
  void setFocalLength(double fx, double fy);
  void setPrincipalPoint(double cx, double cy);
  void setDistortion(const RadTanModel& distortion);

  int width() const { return mWidth; }
  int height() const { return mHeight; }
  double fx() const { return mFocalLength.x(); }
  double fy() const { return mFocalLength.y(); }
  double cx() const { return mPrincipalPoint.x(); }
  double cy() const { return mPrincipalPoint.y(); }
  const Eigen::Vector2d& focalLength() const { return mFocalLength; }
  const Eigen::Vector2d& inverseFocalLength() const { return mInverseFocalLength; }
  const Eigen::Vector2d& principalPoint() const { return mPrincipalPoint; }
  // Column-major fx, 0, 0, 0, fy, 0, cx, cy, 1.
  const Eigen::Matrix3d& intrinsicMatrix() const { return mIntrinsicMatrix; }
  const RadTanModel& distortion() const { return mDistortion; }
  // b1 = -k1, b2 = 3 k1^2 - k2, b3 = 0: first terms of the reverted radial series.
  const Eigen::Vector3d& inverseRadialCoefficients() const { return mInverseRadial; }

  // Camera-frame point to pixel. Pure arithmetic: Z is not tested, so a point
  // on or behind the image plane gives a non-finite or mirrored pixel.
  Eigen::Vector2d project(const Eigen::Vector3d& point) const;

  // Pixel to undistorted normalised coordinates (the ray is (x, y, 1)).
  // Newton steps on the lens model from the distorted point (at most 8), or
  // from the table entry of the pixel's cell (at most 1) when the table is
  // ready and the pixel lies inside the image.
  Eigen::Vector2d unproject(const Eigen::Vector2d& pixel) const;

  // Fills the table for every integer pixel, row-major. Clears the ready
  // flag first, so the table is always built by full iterations; the owner
  // marks it ready afterwards.
  void buildUnprojectionTable();
  // Marking ready succeeds only when the table was built for the current
  // parameters; returns whether the flag now has the requested value.
  bool setUnprojectionTableReady(bool ready);
  bool isUnprojectionTableReady() const { return mTableReady; }
  const UnprojectionTable& unprojectionTable() const { return mTable; }

 private:
  Eigen::Vector2d unprojectFrom(const Eigen::Vector2d& target, Eigen::Vector2d estimate, int maxSteps) const;
  void invalidateTable();

  std::int32_t mWidth = 0;
  std::int32_t mHeight = 0;
  Eigen::Vector2d mFocalLength = Eigen::Vector2d::Zero();
  Eigen::Vector2d mInverseFocalLength = Eigen::Vector2d::Zero();
  Eigen::Vector2d mPrincipalPoint = Eigen::Vector2d::Zero();
  Eigen::Matrix3d mIntrinsicMatrix = Eigen::Matrix3d::Identity();
  RadTanModel mDistortion;
  bool mTableReady = false;
  bool mTableBuilt = false;
  UnprojectionTable mTable;
  Eigen::Vector3d mInverseRadial = Eigen::Vector3d::Zero();
};

}  // namespace KYRVision
