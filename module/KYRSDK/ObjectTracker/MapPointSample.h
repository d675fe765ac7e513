#pragma once

#include <cstdint>

namespace KYRSDK {

// One map point as reported by the framework's map-point query: the counter
// of its id and its position in map coordinates.
struct MapPointSample {
  std::int64_t mId = 0;
  double mX = 0.0;
  double mY = 0.0;
  double mZ = 0.0;
};

}  // namespace KYRSDK
