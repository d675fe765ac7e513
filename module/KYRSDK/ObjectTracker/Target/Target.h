#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <string>

#include "HALVORN/Types.h"

namespace KYRSDK {

// A loaded target. Owned through a pointer to this base; the class decides the
// type code that travels with every result and target description.
class Target {
 public:
  Target() = default;
  Target(const Target&) = default;
  Target& operator=(const Target&) = default;
  virtual ~Target() = default;

  virtual std::int32_t getType() const { return static_cast<std::int32_t>(HALVORN::TargetType::None); }

  // The key of the target everywhere in the pipeline: the name it was requested
  // under, which is also its folder name.
  std::string mName = "unknown";
  // Image and QR-code targets use the first two components.
  Eigen::Vector3d mTargetPhysicalSize = Eigen::Vector3d::Zero();
};

}  // namespace KYRSDK
