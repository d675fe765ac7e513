#pragma once

#include <cstdint>
#include <vector>

#include "KYRVision/Image/Filters.h"
#include "KYRVision/Image/Image.h"

namespace KYRVision {

// Appends `levelsCount` levels to `levels` (which the caller empties): level 0
// is `image` itself (sharing its pixels), each further level the previous one
// scaled by `factor` with sizes truncated, made by ResizeImage. False for an
// empty image, a factor outside (0, 1], or when a level would be narrower or
// lower than 5 pixels or cannot be made; the levels made so far stay.
// `spares`, when given, holds the levels of an earlier build by index: a level
// of the same size that nothing else holds is written into instead of a new image.
bool BuildImagePyramid(const ImageGray& image, std::vector<ImageGray>& levels, std::uint8_t levelsCount,
                       double factor, const std::vector<ImageGray>* spares = nullptr);

// Levels of one image with their scales 1, f, f^2, ... and inverse scales.
// Made with the level count and factor set; build() fills it.
class ImagePyramid {
 public:
  ImagePyramid() = default;
  ImagePyramid(std::uint8_t levelsCount, double factor);

  // Empties the levels, refills the scales and builds from `image`, or from a
  // Gaussian-smoothed copy of it when smooth is set. After a failure the
  // pyramid holds the levels made so far, with as many scales. Levels of the
  // last build that nobody else holds are written again, not made anew.
  bool build(const ImageGray& image, bool smooth = false, std::uint8_t kernelSize = 5, bool fixedPoint = false,
             double sigma = 1.0);
  // Both scale lists start at 1 and get levelsCount - 1 further entries.
  void initScales(std::uint8_t levelsCount, double factor);

  // Levels present (after build); 0 before the first build.
  std::uint8_t getNumLevels() const { return std::uint8_t(mLevels.size()); }
  // The level count build() aims for.
  std::uint8_t getRequestedNumLevels() const { return mLevelsCount; }
  double getDownSamplingFactor() const { return mFactor; }

  // Level `level`; an empty image when that level does not exist.
  const ImageGray& getImage(int level) const;
  const std::vector<ImageGray>& getImages() const { return mLevels; }
  // 1 for a level that does not exist.
  double getScale(int level) const;
  double getInverseScale(int level) const;
  const std::vector<double>& getScales() const { return mScales; }
  const std::vector<double>& getInverseScales() const { return mInverseScales; }

 private:
  std::uint8_t mLevelsCount = 0;
  double mFactor = 0.5;
  std::vector<ImageGray> mLevels;
  std::vector<ImageGray> mSpareLevels;  // the last build's levels while building
  std::vector<double> mScales{1.0};
  std::vector<double> mInverseScales{1.0};
  FilterScratch mScratch;
};

}  // namespace KYRVision
