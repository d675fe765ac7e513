/*
 * Builds a 25 x 25 grid of dark and light modules laid out like a version-2 symbol, and draws such
 * a grid as a grayscale image. MakeSymbolModules writes the fixed patterns first. Every write also
 * marks the module in a second grid called fixed. It then fills each unmarked module from a
 * generator seeded with dataSeed, so one seed always gives one grid. DrawSymbol scales any grid up
 * by repeating each module over a square of pixels.
 */
#include "SampleSymbol.h"

#include <random>

#include "KYRSDK/ObjectTracker/Target/QRCodeTargetModel.h"

namespace KYRSample {
namespace {

using KYRSDK::QRCodeTargetVer2::kAlignmentOrigin;
using KYRSDK::QRCodeTargetVer2::kAlignmentPatternText;
using KYRSDK::QRCodeTargetVer2::kFinderOrigins;
using KYRSDK::QRCodeTargetVer2::kFinderPatternText;

// Side lengths in modules; each pattern text must hold side * side characters.
constexpr int kFinderSide = 7;
constexpr int kAlignmentSide = 5;

// Pattern texts use '0' for a dark module.
void PlacePattern(SymbolModules& modules, SymbolModules& fixed, int col0, int row0, int side, const char* text) {
  for (int row = 0; row < side; ++row)
    for (int col = 0; col < side; ++col) {
      // The text is read row by row; any character other than '0' gives a light module.
      modules[row0 + row][col0 + col] = text[row * side + col] == '0';
      fixed[row0 + row][col0 + col] = true;
    }
}

}  // namespace

SymbolModules MakeSymbolModules(std::uint32_t dataSeed) {
  SymbolModules modules{};
  SymbolModules fixed{};
  // Drops coordinates outside the grid, so separator ring parts that would fall at -1 or 25 are
  // skipped.
  auto set = [&](int col, int row, bool dark) {
    if (col < 0 || row < 0 || col >= kSymbolModules || row >= kSymbolModules) return;
    modules[row][col] = dark;
    fixed[row][col] = true;
  };

  // A light ring one module wide around every finder pattern (clipped at the symbol edge).
  for (const auto& origin : kFinderOrigins) {
    // i runs from -1 to 7, nine modules per edge including corners; for a finder at origin 0,0
    // only row 7 and column 7 survive the clipping.
    for (int i = -1; i <= kFinderSide; ++i) {
      set(origin[0] + i, origin[1] - 1, false);
      set(origin[0] + i, origin[1] + kFinderSide, false);
      set(origin[0] - 1, origin[1] + i, false);
      set(origin[0] + kFinderSide, origin[1] + i, false);
    }
    PlacePattern(modules, fixed, origin[0], origin[1], kFinderSide, kFinderPatternText);
  }
  // Timing rows between the finder patterns, dark on even modules.
  for (int i = kFinderSide + 1; i < kSymbolModules - kFinderSide - 1; ++i) {
    set(i, 6, i % 2 == 0);
    set(6, i, i % 2 == 0);
  }
  // Placed after the timing modules, so it overwrites anything set earlier where they overlap.
  PlacePattern(modules, fixed, kAlignmentOrigin[0], kAlignmentOrigin[1], kAlignmentSide, kAlignmentPatternText);
  set(8, kSymbolModules - 8, true);  // the dark module beside the lower-left finder

  // mt19937 output is fixed by the standard, but bernoulli_distribution's algorithm is not, so
  // different standard libraries may give different data for one seed.
  std::mt19937 rng(dataSeed);
  std::bernoulli_distribution dark(0.5);
  // Draws happen in row-major order over free modules only; changing the fixed layout shifts every
  // later draw.
  for (int row = 0; row < kSymbolModules; ++row)
    for (int col = 0; col < kSymbolModules; ++col)
      if (!fixed[row][col]) modules[row][col] = dark(rng);
  return modules;
}

KYRVision::ImageGray DrawSymbol(const SymbolModules& modules, int pixelPerBlock) {
  // With pixelPerBlock 4, side is 100 and pixel x 9, y 3 reads module [0][2]; pixelPerBlock must
  // be positive.
  const int side = kSymbolModules * pixelPerBlock;
  KYRVision::ImageGray image(side, side);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      image.at(x, y)[0] = modules[y / pixelPerBlock][x / pixelPerBlock] ? 0 : 255;
  return image;
}

}  // namespace KYRSample
