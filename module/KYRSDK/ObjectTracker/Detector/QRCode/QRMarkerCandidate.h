#pragma once

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <vector>

namespace KYRSDK {

// A square dark-light-dark marker seen in a frame: a finder pattern, or the
// alignment pattern, which nests the same way.
struct QRMarkerCandidate {
  // Frame pixels (x right, y down), clockwise on the image. Which corner comes
  // first is arbitrary until a code is assembled; then corner 0 faces the code's centre.
  std::array<Eigen::Vector2d, 4> corners{};
  Eigen::Vector2d centre = Eigen::Vector2d::Zero();  // where the diagonals cross
  bool used = false;                                 // part of a found code
  // Indices into the same candidate list of markers along the edge corner 0 -
  // corner 1 (A) and corner 1 - corner 2 (B); may repeat an index.
  std::vector<std::int32_t> neighboursA;
  std::vector<std::int32_t> neighboursB;
};

}  // namespace KYRSDK
