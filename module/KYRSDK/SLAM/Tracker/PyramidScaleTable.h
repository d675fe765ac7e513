#pragma once

#include <cstdint>
#include <vector>

namespace KYRSDK {
namespace SLAM {

// Scales of an n-level pyramid with factor f: f^i, f^-i and the area scale f^2i.
struct PyramidScaleTable {
  PyramidScaleTable(std::uint8_t levels, double factor);

  std::vector<double> mScales;
  std::vector<double> mInverseScales;
  std::vector<double> mAreaScales;
};

}  // namespace SLAM
}  // namespace KYRSDK
