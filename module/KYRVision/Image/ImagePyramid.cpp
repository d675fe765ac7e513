/*
 * Builds grayscale pyramids. BuildImagePyramid appends the input as level 0 and makes each later
 * level by resizing the one before it by the factor. It stops with false once a side would drop
 * below kMinLevelSide. ImagePyramid::build moves the previous build's levels into mSpareLevels,
 * resets the scales and optionally blurs the input first. On the unsmoothed path it hands the
 * spares to LevelImage, which reuses a spare's buffer when it has the right size and has no other
 * holder. Afterwards the scale lists are cut to the levels that were actually made.
 */
#include "KYRVision/Image/ImagePyramid.h"

#include <cmath>

#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Image/ImageRecycler.h"
#include "KYRVision/Image/Resize.h"

namespace KYRVision {
namespace {
// Smaller levels carry too little structure to be worth making.
constexpr int kMinLevelSide = 5;

// The spare at the same index is returned, sharing its buffer, only when IsRewritableAs holds for
// it. Otherwise a new zeroed image is made, and ResizeImage then overwrites it.
ImageGray LevelImage(const std::vector<ImageGray>* spares, int level, int width, int height) {
  if (spares && level < int(spares->size())) {
    const ImageGray& spare = (*spares)[std::size_t(level)];
    if (IsRewritableAs(spare, Eigen::Vector2i(width, height))) return spare;
  }
  return ImageGray(width, height);
}

}  // namespace

bool BuildImagePyramid(const ImageGray& image, std::vector<ImageGray>& levels, std::uint8_t levelsCount,
                       double factor, const std::vector<ImageGray>* spares) {
  KYR_PROFILE_SCOPE("BuildImagePyramid");
  if (image.empty() || !(factor > 0.0 && factor <= 1.0)) return false;
  levels.reserve(levels.size() + levelsCount);
  levels.push_back(image);
  for (int level = 1; level < levelsCount; ++level) {
    const ImageGray& previous = levels.back();
    // Sizes are truncated. For example, 640x480 at factor 0.5 gives 320x240, and a side of 7 at
    // factor 0.75 gives int(5.25) = 5.
    const int w = int(previous.width() * factor), h = int(previous.height() * factor);
    if (w < kMinLevelSide || h < kMinLevelSide) return false;
    ImageGray next = LevelImage(spares, level, w, h);
    if (!ResizeImage(previous, next)) return false;
    levels.push_back(std::move(next));
  }
  return true;
}

ImagePyramid::ImagePyramid(std::uint8_t levelsCount, double factor) : mLevelsCount(levelsCount), mFactor(factor) {}

// Factor 0.5 with 3 levels gives scales 1, 0.5, 0.25 and inverse scales 1, 2, 4.
void ImagePyramid::initScales(std::uint8_t levelsCount, double factor) {
  mScales.assign(1, 1.0);
  mInverseScales.assign(1, 1.0);
  for (int level = 1; level < levelsCount; ++level) {
    mScales.push_back(factor * mScales.back());
    mInverseScales.push_back(mInverseScales.back() / factor);
  }
}

bool ImagePyramid::build(const ImageGray& image, bool smooth, std::uint8_t kernelSize, bool fixedPoint,
                         double sigma) {
  KYR_PROFILE_FUNCTION();
  // After the swap, the old levels are the spares and mLevels starts empty.
  mSpareLevels.swap(mLevels);
  mLevels.clear();
  initScales(mLevelsCount, mFactor);
  bool built;
  if (smooth) {
    ImageGray smoothed;
    // The smoothed path passes no spares, so its levels are always newly made images.
    GaussianBlur(image, smoothed, kernelSize, fixedPoint, &mScratch, true, sigma);
    built = BuildImagePyramid(smoothed, mLevels, mLevelsCount, mFactor);
  } else {
    // The loop only looks up spares from index 1. Spare 0 is the previous input, which is still
    // shared with the caller.
    built = BuildImagePyramid(image, mLevels, mLevelsCount, mFactor, &mSpareLevels);
  }
  // Spares taken again are held twice now; the rest wait for the next build,
  // but not the last frame itself.
  if (!mSpareLevels.empty()) mSpareLevels.front() = ImageGray();
  // Scales for the levels that exist only, so no caller indexes a missing level.
  const std::size_t kept = std::max<std::size_t>(1, mLevels.size());
  // If 4 levels are requested but only 2 are built, both lists shrink to 2. At least one entry
  // (scale 1.0) always stays, even when no level exists.
  if (mScales.size() > kept) {
    mScales.resize(kept);
    mInverseScales.resize(kept);
  }
  return built;
}

const ImageGray& ImagePyramid::getImage(int level) const {
  static const ImageGray kNoLevel;
  return level >= 0 && level < int(mLevels.size()) ? mLevels[std::size_t(level)] : kNoLevel;
}

double ImagePyramid::getScale(int level) const {
  return level >= 0 && level < int(mScales.size()) ? mScales[std::size_t(level)] : 1.0;
}

double ImagePyramid::getInverseScale(int level) const {
  return level >= 0 && level < int(mInverseScales.size()) ? mInverseScales[std::size_t(level)] : 1.0;
}

}  // namespace KYRVision
