#pragma once

#include <cstdint>

namespace KYRSDK {

// Per-target status of detector, tracker and merged results. Only these two
// values are written; readers treat any non-zero status as found.
enum TargetStatus : std::int32_t {
  kTargetNotFound = 0,  // not detected, or lost by the tracker
  kTargetFound = 3,     // detected, or tracked
};

}  // namespace KYRSDK
