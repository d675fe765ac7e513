#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <string>
#include <vector>

namespace KYRSDK {

// A loaded target's name, type and bounds, copied into each merged result.
struct TargetSummary {
  std::string mName;
  std::int32_t mType = 0;
  Eigen::Vector3f mMinCorner = Eigen::Vector3f::Zero();
  Eigen::Vector3f mMaxCorner = Eigen::Vector3f::Zero();
  std::vector<std::string> mList;  // empty in this system
};

}  // namespace KYRSDK
