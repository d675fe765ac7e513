#pragma once

#include <Eigen/Core>

#include <array>
#include <cfloat>
#include <cstdint>
#include <unordered_map>

namespace KYRSDK {

// What the image-target tracker learned about one keypoint of a target, per
// pyramid level (level 0 is full resolution).
struct TargetPointState {
  static constexpr int kLevels = 5;

  enum State : std::int32_t {
    kNotTried = 0,
    kBelowNCCThreshold = 1,
    kOutlier = 3,
    kInlier = 4,
  };

  std::array<double, kLevels> mNCCScore;      // -1 when empty
  std::array<double, kLevels> mSquaredError;  // normalised image units; DBL_MAX when empty
  std::array<Eigen::Vector2d, kLevels> mPosition;  // matched pixel of that level; (-1, -1) when empty
  std::array<std::int32_t, kLevels> mState;

  TargetPointState() {
    mNCCScore.fill(-1.0);
    mSquaredError.fill(DBL_MAX);
    mPosition.fill(Eigen::Vector2d(-1.0, -1.0));
    mState.fill(kNotTried);
  }
};

// Keyed by the counter of the keypoint's element id.
using TargetPointMap = std::unordered_map<std::uint64_t, TargetPointState>;

}  // namespace KYRSDK
