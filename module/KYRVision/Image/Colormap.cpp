/*
 * Maps a value in 0..1 to a colour, either by a formula (Hot, InvertedGray) or by linear
 * interpolation in a table of (R, G, B) rows. Grey images are coloured through a 256-entry lookup
 * built from that mapping. TableOf picks the table for each type, and Parula's 64 rows are widened
 * once to 256 on first use.
 */
#include "KYRVision/Image/Colormap.h"

#include <algorithm>
#include <cmath>

#include "KYRVision/Image/ColormapTables.h"
#include "KYRVision/Image/RowAccess.h"

namespace KYRVision {
namespace {

// Holds a table's rows and their count; Interpolate reads rows 0 to size - 1.
struct Table {
  const double (*entries)[3];
  int size;
};

const double kHeat[5][3] = {{0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
const double kJet[9][3] = {{0, 0, 0.5}, {0, 0, 1},     {0, 0.5, 1}, {0, 1, 1},  {0.5, 1, 0.5},
                           {1, 1, 0},   {1, 0.5, 0}, {1, 0, 0},   {0.5, 0, 0}};
const double kGreens[5][3] = {{0.933333, 0.933333, 0.933333},
                              {0.77647, 0.894117, 0.545098},
                              {0.482352, 0.788235, 0.435294},
                              {0.137254, 0.603921, 0.231372},
                              {0.098039, 0.380392, 0.152941}};

// The published Parula entries, linearly widened to 256.
const double (*ParulaTable())[3] {
  struct Widened {
    double entries[256][3];
  };
  // The table is built once, on the first call. For example, i = 128 gives p = 31.62..., so 0.376
  // of row 31 plus 0.624 of row 32, while i = 255 lands exactly on row 63.
  static const Widened widened = [] {
    Widened table{};
    for (int i = 0; i < 256; ++i) {
      const double p = i * 63.0 / 255.0;
      const int lo = int(std::floor(p)), hi = int(std::ceil(p));
      const double a = p - lo;
      for (int c = 0; c < 3; ++c)
        table.entries[i][c] = (1 - a) * colormap::kParula64[lo][c] + a * colormap::kParula64[hi][c];
    }
    return table;
  }();
  return widened.entries;
}

Table TableOf(ColormapType type) {
  switch (type) {
    case ColormapType::Parula: return {ParulaTable(), 256};
    case ColormapType::Heat: return {kHeat, 5};
    case ColormapType::Jet: return {kJet, 9};
    case ColormapType::Turbo: return {colormap::kTurbo, 256};
    case ColormapType::Magma: return {colormap::kMagma, 256};
    case ColormapType::Inferno: return {colormap::kInferno, 256};
    case ColormapType::Plasma: return {colormap::kPlasma, 256};
    case ColormapType::Cividis: return {colormap::kCividis, 256};
    case ColormapType::Greens: return {kGreens, 5};
    default: return {colormap::kViridis, 256};
  }
}

// x must already be in 0..1; x = 1 gives i = j = size - 1, the last row. For example, Heat (5
// rows) at x = 0.3 gives p = 1.2, so 0.8 of (0, 1, 1) plus 0.2 of (0, 1, 0) = (0, 1, 0.8).
Eigen::Vector3d Interpolate(const Table& table, double x) {
  const double p = x * (table.size - 1);
  const int i = int(std::floor(p)), j = int(std::ceil(p));
  const double a = p - i;
  Eigen::Vector3d colour;
  for (int c = 0; c < 3; ++c) colour[c] = (1 - a) * table.entries[i][c] + a * table.entries[j][c];
  return colour;
}

}  // namespace

Eigen::Vector3d GetColormapColor(ColormapType type, double x) {
  // The negated test also catches NaN, which becomes 0; anything above 1 becomes 1.
  if (!(x <= 1.0)) x = std::isnan(x) ? 0.0 : 1.0;
  if (type == ColormapType::InvertedGray) {
    const double v = 1.0 - std::max(0.0, x);
    return Eigen::Vector3d(v, v, v);
  }
  x = std::max(0.0, x);
  if (type == ColormapType::Hot) {
    if (x < 0.4) return Eigen::Vector3d(x / 0.4, 0, 0);
    if (x < 0.8) return Eigen::Vector3d(1, (x - 0.4) / 0.4, 0);
    // The divisor is 1.0 - 0.8 as a double, so x = 1 gives a blue value of exactly 1.
    return Eigen::Vector3d(1, 1, (x - 0.8) / 0.19999999999999996);
  }
  return Interpolate(TableOf(type), x);
}

bool ApplyColormap(const ImageGray& source, ImageRGB& destination, ColormapType type) {
  if (source.empty() || !detail::PrepareDestination(source.mSize, destination)) return false;
  // All 256 grey levels are coloured once up front. The int cast truncates, so a channel of 1.0
  // gives 255.
  PixelRGB lookup[256];
  for (int v = 0; v < 256; ++v) {
    const Eigen::Vector3d colour = GetColormapColor(type, v / 255.0);
    lookup[v] = PixelRGB{{std::uint8_t(int(255 * colour[0])), std::uint8_t(int(255 * colour[1])),
                          std::uint8_t(int(255 * colour[2]))}};
  }
  detail::ForEachRow(source, destination, [&](const PixelGray* in, PixelRGB* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out[i] = lookup[in[i][0]];
  });
  return true;
}

}  // namespace KYRVision
