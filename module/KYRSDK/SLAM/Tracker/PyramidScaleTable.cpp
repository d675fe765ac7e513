/*
 * Fills the three scale lists level by level; factor 2 with 3 levels gives scales 1, 2, 4,
 * inverses 1, 0.5, 0.25 and area scales 1, 4, 16.
 */
#include "KYRSDK/SLAM/Tracker/PyramidScaleTable.h"

#include <cmath>

namespace KYRSDK {
namespace SLAM {

PyramidScaleTable::PyramidScaleTable(std::uint8_t levels, double factor) {
  for (int i = 0; i < levels; ++i) {
    mScales.push_back(std::pow(factor, i));
    mInverseScales.push_back(std::pow(factor, -i));
    mAreaScales.push_back(std::pow(factor, 2 * i));
  }
}

}  // namespace SLAM
}  // namespace KYRSDK
