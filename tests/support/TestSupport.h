#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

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

// Whole files as bytes or text; a file that cannot be read reads as empty.
std::vector<std::uint8_t> ReadBytes(const std::string& path);
std::string ReadText(const std::string& path);
void WriteBytes(const std::string& path, const std::uint8_t* data, std::size_t size);
inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  WriteBytes(path, bytes.data(), bytes.size());
}
void WriteText(const std::string& path, const std::string& text);

// Damage done to a valid file by the corrupt-file tests. Patching past the
// end of the file throws std::out_of_range, which fails the test.
void PatchBytes(const std::string& path, std::size_t offset, const void* value, std::size_t size);
template <typename T>
void Patch(const std::string& path, std::size_t offset, T value) {
  PatchBytes(path, offset, &value, sizeof(T));
}
// Keeps the first `size` bytes (all of a shorter file).
void Truncate(const std::string& path, std::size_t size);
// Replaces the first `from` in the file by `to`; throws std::invalid_argument
// when the file holds no `from`.
void ReplaceInFile(const std::string& path, const std::string& from, const std::string& to);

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
