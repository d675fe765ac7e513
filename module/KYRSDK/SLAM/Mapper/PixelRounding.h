#pragma once

#include <cstdint>
#include <limits>

namespace KYRSDK {
namespace SLAM {

// The pixel a coordinate falls in when rounded as the trackers round (value
// + 0.5 truncated towards zero); false for a value that is not finite or
// whose pixel does not fit an int32.
inline bool RoundToPixel(double value, std::int32_t& pixel) {
  const double shifted = value + 0.5;
  if (!(shifted > static_cast<double>(std::numeric_limits<std::int32_t>::min()) - 1.0 &&
        shifted < static_cast<double>(std::numeric_limits<std::int32_t>::max()) + 1.0)) {
    return false;
  }
  pixel = static_cast<std::int32_t>(shifted);
  return true;
}

}  // namespace SLAM
}  // namespace KYRSDK
