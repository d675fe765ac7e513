#pragma once

#include <string>
#include <vector>

#include "KYRVision/Image/Image.h"

namespace KYRTest {

// The background every drawing test starts from.
inline const KYRVision::PixelRGB kBlack{{0, 0, 0}};

// Rows of '#' (pixel differs from the background) and '.' (background).
inline std::vector<std::string> Picture(const KYRVision::ImageRGB& image, const KYRVision::PixelRGB& background) {
  std::vector<std::string> rows;
  for (int y = 0; y < image.height(); ++y) {
    std::string row;
    for (int x = 0; x < image.width(); ++x) row += image.at(x, y) == background ? '.' : '#';
    rows.push_back(row);
  }
  return rows;
}

inline int CountChanged(const KYRVision::ImageRGB& image, const KYRVision::PixelRGB& background) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) count += image.at(x, y) != background;
  return count;
}

}  // namespace KYRTest
