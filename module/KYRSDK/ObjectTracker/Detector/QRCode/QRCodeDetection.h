#pragma once

#include <Eigen/Core>

#include <string>

#include "KYRSDK/ObjectTracker/Framework/FrameKey.h"
#include "KYRVision/Geometry/SE3.h"

namespace KYRSDK {

// One QR code found in a frame, or the empty entry of a target not found.
struct QRCodeDetection {
  std::string name;
  bool found = false;
  // RMS reprojection error of the refined pose over the twelve finder
  // corners, in normalised image coordinates.
  double cost = 0.0;
  // Symbol plane (x, y, 1) to normalised image coordinates; meaningful only when found.
  Eigen::Matrix3d homography = Eigen::Matrix3d::Zero();
  KYRVision::SE3 pose;  // symbol to camera; translation in symbol widths
  FrameKey frameKey;
};

}  // namespace KYRSDK
