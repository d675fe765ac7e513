#pragma once

#include <array>
#include <cstdint>

#include "KYRVision/Image/Image.h"

namespace KYRSample {

constexpr int kSymbolModules = 25;

// The modules of a 25 x 25 symbol, [row][col], true for dark.
using SymbolModules = std::array<std::array<bool, kSymbolModules>, kSymbolModules>;

// A version-2 style symbol: the three finder patterns with their light
// separators, the timing rows, the alignment pattern and the dark module in
// their fixed places, and pseudo-random data modules (fixed by the seed)
// everywhere else.
SymbolModules MakeSymbolModules(std::uint32_t dataSeed);

// Each module as a square of pixelPerBlock pixels, dark 0 and light 255, no quiet zone.
KYRVision::ImageGray DrawSymbol(const SymbolModules& modules, int pixelPerBlock);

}  // namespace KYRSample
