#pragma once

#include <array>
#include <cstdint>

#include "KYRVision/Geometry/SE3.h"

namespace KYRSDK {

// One scored pose hypothesis of a CAD detection.
struct CADCandidatePose {
  KYRVision::SE3 mPose;
  double mScore = 0.0;
  // Carried over unchanged from the detection candidate it was made from.
  std::array<std::uint8_t, 16> mCandidateData{};
};

}  // namespace KYRSDK
