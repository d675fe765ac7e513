#pragma once

#include <cstddef>

namespace srrg_hbst {

// The one random engine of the random split mode, shared by all trees
// (a 32-bit Mersenne Twister seeded with 5489 at start-up). Guarded, so trees
// on different threads may draw from it.
namespace RandomBitEngine {

// Uniform index in [0, count); count must be positive.
std::size_t draw(std::size_t count);

// Reseeds the engine with one value from the system random device.
void reseedFromSystem();

}  // namespace RandomBitEngine
}  // namespace srrg_hbst
