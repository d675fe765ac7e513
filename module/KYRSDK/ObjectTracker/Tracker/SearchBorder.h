#pragma once

// Where a tracker's patch search can run in a pyramid level.

#include <Eigen/Core>
#include <cmath>

namespace KYRSDK {

// The margin a level's patch search keeps from the frame border: its window
// reaches radius + 4 pixels from the projection; one more keeps it clear.
inline double BorderMargin(int searchRadius) { return searchRadius + 5.0; }

// Whether a projection lies far enough inside a width x height level for its
// search; compared before any conversion, so far-away projections never reach
// an int.
inline bool InsideBorder(const Eigen::Vector2d& pixel, double width, double height, double margin) {
  const double x = std::trunc(pixel.x()), y = std::trunc(pixel.y());
  return x >= margin && x < width - margin && y >= margin && y < height - margin;
}

}  // namespace KYRSDK
