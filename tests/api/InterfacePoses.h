#pragma once

#include <Eigen/Geometry>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "HALVORN/Types.h"
#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Geometry/SE3.h"
#include "KYRVision/Image/Image.h"

// Rendered frames, cameras and true poses carried across the exported
// interface, for the end-to-end tests.
namespace KYRTest {

// Packed rows of N bytes a pixel, to be filled.
template <std::uint8_t N>
HALVORN::Image<N> PackedInterfaceImage(int width, int height) {
  HALVORN::Image<N> image;
  image.mWidth = width;
  image.mHeight = height;
  image.mStride = N * width;
  image.mData.resize(std::size_t(image.mStride) * height);
  return image;
}

inline HALVORN::Image<3> ToInterfaceImage(const KYRVision::ImageRGB& frame) {
  HALVORN::Image<3> image = PackedInterfaceImage<3>(frame.width(), frame.height());
  for (int y = 0; y < frame.height(); ++y)
    std::memcpy(image.mData.data() + std::size_t(y) * image.mStride, frame.row(y), std::size_t(image.mStride));
  return image;
}

// The same frame as opaque RGBA rows.
inline HALVORN::Image<4> ToInterfaceImageRGBA(const KYRVision::ImageRGB& frame) {
  HALVORN::Image<4> image = PackedInterfaceImage<4>(frame.width(), frame.height());
  std::uint8_t* out = image.mData.data();
  for (int y = 0; y < frame.height(); ++y)
    for (int x = 0; x < frame.width(); ++x, out += 4) {
      const KYRVision::PixelRGB& pixel = frame.at(x, y);
      out[0] = pixel[0];
      out[1] = pixel[1];
      out[2] = pixel[2];
      out[3] = 255;
    }
  return image;
}

inline HALVORN::Image<3> ToInterfaceImage(const KYRVision::ImageGray& frame) {
  HALVORN::Image<3> image = PackedInterfaceImage<3>(frame.width(), frame.height());
  for (int y = 0; y < frame.height(); ++y)
    for (int x = 0; x < frame.width(); ++x)
      std::memset(image.mData.data() + std::size_t(y) * image.mStride + 3 * x, frame.at(x, y)[0], 3);
  return image;
}

// The pinhole part of a camera; the tests' cameras have no lens distortion.
inline HALVORN::CameraCalibration ToCalibration(const KYRVision::Camera& camera) {
  HALVORN::CameraCalibration calibration;
  calibration.mWidth = camera.width();
  calibration.mHeight = camera.height();
  calibration.mFx = camera.fx();
  calibration.mFy = camera.fy();
  calibration.mCx = camera.cx();
  calibration.mCy = camera.cy();
  return calibration;
}

struct InterfacePoseError {
  double metres;
  double degrees;
};

// A result against the true pose (target to camera, x right, y down, z
// forward) turned into the interface's axes (y and z turned over).
inline InterfacePoseError ErrorInInterfaceAxes(const HALVORN::TrackingResult& result, const KYRVision::SE3& truth) {
  const Eigen::Matrix3d flip = Eigen::Vector3d(1, -1, -1).asDiagonal();
  const Eigen::Matrix3d expectedRotation = flip * truth.rotationMatrix() * flip;
  const Eigen::Vector3d expectedPosition = flip * truth.mTranslation;
  Eigen::Matrix3d rotation;
  for (int i = 0; i < 9; ++i) rotation(i / 3, i % 3) = result.mRotation[i];
  const Eigen::Vector3d position(result.mPosition[0], result.mPosition[1], result.mPosition[2]);
  const Eigen::AngleAxisd difference(Eigen::Matrix3d(rotation.transpose() * expectedRotation));
  return {(position - expectedPosition).norm(), std::abs(difference.angle()) * 180.0 / M_PI};
}

}  // namespace KYRTest
