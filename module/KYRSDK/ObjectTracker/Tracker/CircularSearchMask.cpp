#include "KYRSDK/ObjectTracker/Tracker/CircularSearchMask.h"

namespace KYRSDK {

CircularSearchMask::CircularSearchMask(std::int32_t radius) : mRadius(radius) {
  for (std::int32_t dy = -radius; dy <= radius; ++dy) {
    // dx = 0 always lies inside, so every row has a span.
    std::int32_t maxDx = 0;
    while (maxDx < radius && (maxDx + 1) * (maxDx + 1) + dy * dy <= radius * radius) ++maxDx;
    mRows.push_back({-maxDx, maxDx});
  }
}

}  // namespace KYRSDK
