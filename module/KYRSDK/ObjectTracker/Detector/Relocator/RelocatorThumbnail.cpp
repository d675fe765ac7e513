#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "KYRSDK/ObjectTracker/Detector/Relocator/Relocator.h"
#include "KYRVision/Image/Filters.h"
#include "KYRVision/Image/ImagePyramid.h"
#include "KYRVision/Image/PixelOps.h"
#include "KYRVision/Image/Resize.h"

namespace KYRSDK {
namespace {

constexpr double kNoSimilarity = -2.0;

// The level exactly `width` wide, else the narrowest level wider than it
// (the coarsest of equals), else level 0. Sets exact when the width matched.
int ThumbnailSourceLevel(const KYRVision::ImagePyramid& pyramid, int width, bool& exact) {
  exact = false;
  int chosen = 0;
  int smallestExcess = -1;
  for (int level = int(pyramid.getNumLevels()) - 1; level >= 0; --level) {
    const int levelWidth = pyramid.getImage(level).width();
    if (levelWidth == width) {
      exact = true;
      return level;
    }
    const int excess = levelWidth - width;
    if (excess > 0 && (smallestExcess < 0 || excess < smallestExcess)) {
      smallestExcess = excess;
      chosen = level;
    }
  }
  return chosen;
}

// Nearest-pixel sampling; the source steps are accumulated in double.
void SampleNearest(const KYRVision::ImageGray& source, KYRVision::ImageGray& destination) {
  const double stepX = double(source.width()) / destination.width();
  const double stepY = double(source.height()) / destination.height();
  double sourceY = 0.0;
  for (int y = 0; y < destination.height(); ++y, sourceY += stepY) {
    const auto* in = source.row(std::min(int(sourceY), source.height() - 1));
    auto* out = destination.row(y);
    double sourceX = 0.0;
    for (int x = 0; x < destination.width(); ++x, sourceX += stepX)
      out[x] = in[std::min(int(sourceX), source.width() - 1)];
  }
}

}  // namespace

KYRVision::ImageGray Relocator::makeThumbnail(const KYRVision::ImagePyramid& pyramid) {
  std::lock_guard<std::mutex> guard(mMutex);
  return thumbnailOf(pyramid);
}

KYRVision::ImageGray Relocator::thumbnailOf(const KYRVision::ImagePyramid& pyramid) {
  const int width = mParameters.mThumbnailWidth;
  if (pyramid.getNumLevels() == 0 || width <= 0) return {};
  bool exact = false;
  const KYRVision::ImageGray& source = pyramid.getImage(ThumbnailSourceLevel(pyramid, width, exact));
  if (source.empty()) return {};

  KYRVision::ImageGray thumbnail;
  if (exact) {
    thumbnail = source.clone();
  } else {
    const int height = int(float(width) / float(source.width()) * float(source.height()));
    // A frame far wider than high has no thumbnail: nothing is buffered or
    // restored from it.
    if (height <= 0) return {};
    thumbnail.create(width, height);
    if (mParameters.mThumbnailResizeMode == 1) {
      if (!KYRVision::ResizeImage(source, thumbnail)) return {};
    } else {
      SampleNearest(source, thumbnail);
    }
  }
  // In place: the floating-point blur leaves the one-pixel border as it was.
  if (mParameters.mBlurThumbnails) KYRVision::GaussianBlur(thumbnail, thumbnail, 3, false, &mFilterScratch, true, 0.75);
  return thumbnail;
}

double Relocator::compareThumbnails(const KYRVision::ImageGray& a, const KYRVision::ImageGray& b, std::int32_t mode) {
  // Thumbnails of different sizes (or none) would be read past the smaller one.
  if (a.empty() || b.empty() || a.width() != b.width() || a.height() != b.height()) return kNoSimilarity;
  const std::int64_t n = std::int64_t(a.width()) * a.height();

  if (mode == 0) {
    std::int64_t sum = 0;
    for (int y = 0; y < a.height(); ++y) {
      const auto* rowA = a.row(y);
      const auto* rowB = b.row(y);
      for (int x = 0; x < a.width(); ++x) sum += std::abs(int(rowA[x][0]) - int(rowB[x][0]));
    }
    return 1.0 - double(sum) / (255.0 * double(n));
  }
  if (mode == 1) {
    // Integer means, as the sums are integers.
    const std::int64_t meanA = std::int64_t(KYRVision::SumAllChannels(a)) / n;
    const std::int64_t meanB = std::int64_t(KYRVision::SumAllChannels(b)) / n;
    std::int64_t covariance = 0, varianceA = 0, varianceB = 0;
    for (int y = 0; y < a.height(); ++y) {
      const auto* rowA = a.row(y);
      const auto* rowB = b.row(y);
      for (int x = 0; x < a.width(); ++x) {
        const std::int64_t da = rowA[x][0] - meanA, db = rowB[x][0] - meanB;
        covariance += da * db;
        varianceA += da * da;
        varianceB += db * db;
      }
    }
    if (varianceA == 0 || varianceB == 0) return kNoSimilarity;
    return (double(covariance) / std::sqrt(double(varianceA) * double(varianceB)) + 1.0) / 2.0;
  }
  return kNoSimilarity;
}

}  // namespace KYRSDK
