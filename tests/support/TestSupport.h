#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "KYRVision/Image/Image.h"

namespace KYRTest {

inline constexpr double kPi = 3.14159265358979323846;

// A real photograph shipped by a Debian package (installed by scripts/install-deps.sh).
inline const char* PhotoPath() { return "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg"; }

// Folder of the project's sources, for fixtures kept in the tree.
std::string SourceDir();

// A fresh folder under the system temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return mPath; }
  std::string file(const std::string& name) const { return mPath + "/" + name; }

 private:
  std::string mPath;
};

// Random pixels; the view variant sits inside a larger random parent at an
// offset, so its stride exceeds its width (catches kernels that assume packing).
template <typename P>
KYRVision::Image<P> RandomImage(int width, int height, std::uint32_t seed) {
  KYRVision::Image<P> image(width, height);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> value(0, 255);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < P::kChannels; ++c) image.at(x, y)[c] = typename P::Scalar(value(rng));
  return image;
}

template <typename P>
KYRVision::Image<P> RandomView(int width, int height, std::uint32_t seed, int border = 3) {
  auto parent = RandomImage<P>(width + 2 * border + 1, height + 2 * border, seed);
  return parent.roi(border, border, width, height);
}

}  // namespace KYRTest
