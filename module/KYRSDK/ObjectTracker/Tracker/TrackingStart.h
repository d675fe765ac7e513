#pragma once

#include <cstdint>

namespace KYRSDK {

// Where the tracker started a target's frame from: results and diagnostics
// are told apart by it.
enum class TrackingStart : std::uint8_t {
  kNone,              // not tracked in the frame
  kHandedIn,          // a pose handed in for the frame, taken as it is
  kHandedInSearched,  // a pose handed in for an earlier frame, found by the
                      // coarse search
  kLastPose,          // the last tracked pose, found by the coarse search
  kPrediction,        // the template-aligned prediction, found by the coarse search
  kCoarseFailed,      // no start found by the coarse search
  kLastMotion,        // the last pose carried on by the last frame's motion
};

}  // namespace KYRSDK
