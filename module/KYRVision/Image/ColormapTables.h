/*
 * Declares the colour tables of the table-based colormaps as rows of (R, G, B); Colormap.cpp
 * widens kParula64 to 256 rows.
 */
#pragma once

namespace KYRVision {
namespace colormap {

extern const double kParula64[64][3];
extern const double kTurbo[256][3];
extern const double kMagma[256][3];
extern const double kInferno[256][3];
extern const double kPlasma[256][3];
extern const double kViridis[256][3];
extern const double kCividis[256][3];

}  // namespace colormap
}  // namespace KYRVision
