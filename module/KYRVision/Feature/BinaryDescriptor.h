#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace KYRVision {

// 256 binary intensity tests. Bit k of byte j (k = 0 least significant) holds
// test 8j + k; on little-endian machines the four 64-bit words read the same bits.
struct BinaryDescriptor {
  alignas(8) std::array<std::uint8_t, 32> mBytes{};

  bool bit(int index) const { return (mBytes[index >> 3] >> (index & 7)) & 1u; }
  void setBit(int index, bool value) {
    const std::uint8_t mask = std::uint8_t(1u << (index & 7));
    if (value)
      mBytes[index >> 3] |= mask;
    else
      mBytes[index >> 3] &= std::uint8_t(~mask);
  }
  std::uint64_t word(int index) const {
    std::uint64_t w;
    std::memcpy(&w, mBytes.data() + 8 * index, 8);
    return w;
  }

  friend bool operator==(const BinaryDescriptor& a, const BinaryDescriptor& b) { return a.mBytes == b.mBytes; }
  friend bool operator!=(const BinaryDescriptor& a, const BinaryDescriptor& b) { return !(a == b); }
};

static_assert(sizeof(BinaryDescriptor) == 32, "a descriptor is 32 bytes");

}  // namespace KYRVision
