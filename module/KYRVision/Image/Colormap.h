#pragma once

#include <Eigen/Core>

#include "KYRVision/Image/Image.h"

namespace KYRVision {

// Any value not listed selects Viridis.
enum class ColormapType : int {
  Parula = 0,
  Heat = 1,
  Jet = 2,
  Turbo = 3,
  Hot = 4,
  InvertedGray = 5,
  Magma = 6,
  Inferno = 7,
  Plasma = 8,
  Viridis = 9,
  Cividis = 10,
  Greens = 11,
};

// Colour (R, G, B in 0..1) of x in 0..1; x is clamped to that range
// (InvertedGray maps every negative x to 1).
Eigen::Vector3d GetColormapColor(ColormapType type, double x);

// Colours a grey image: channel = (int)(255 * colour of value / 255.0). An
// empty destination is created with the source size; one of another size or
// an empty source is refused (false).
bool ApplyColormap(const ImageGray& source, ImageRGB& destination, ColormapType type);

}  // namespace KYRVision
