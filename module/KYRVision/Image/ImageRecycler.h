#pragma once

#include <cstddef>
#include <vector>

#include "KYRVision/Core/SoleOwner.h"
#include "KYRVision/Image/Image.h"

namespace KYRVision {

// True when `image` may be written again in place as an image of `size`: it
// has that size, its pixels are its whole buffer from the start, and nothing
// else (no copy or view, on any thread) holds that buffer.
template <typename P>
bool IsRewritableAs(const Image<P>& image, const Eigen::Vector2i& size) {
  return image.mBuffers && image.size() == size && image.isContiguous() && image.mOffset.isZero() &&
         IsSoleOwner(image.mBuffers);
}

// Pixel buffers for images that are rewritten whole every frame. Images share
// their buffers (copies are views), so a buffer is handed out again only once
// every image taken from it has been let go, on whatever thread that happened.
// Up to kCapacity buffers are kept; when all of them are still held elsewhere
// a new one is made in place of the oldest, whose holders keep theirs.
// One thread takes images; others may hold and drop them.
template <typename P>
class ImageRecycler {
 public:
  static constexpr std::size_t kCapacity = 8;

  ImageRecycler() { mImages.reserve(kCapacity); }

  // An image of that size whose pixels are left from an earlier frame (zero
  // when new): the caller overwrites every pixel.
  Image<P> take(const Eigen::Vector2i& size) {
    Image<P>* spare = nullptr;
    for (Image<P>& image : mImages) {
      if (!isFree(image)) continue;
      if (image.size() == size) return image;
      if (!spare) spare = &image;
    }
    if (spare) {
      spare->resize(size);
      return *spare;
    }
    if (mImages.size() < kCapacity) {
      mImages.emplace_back(size);
      return mImages.back();
    }
    Image<P>& oldest = mImages[mNextReplaced];
    mNextReplaced = (mNextReplaced + 1) % kCapacity;
    oldest = Image<P>(size);
    return oldest;
  }
  Image<P> take(int width, int height) { return take(Eigen::Vector2i(width, height)); }

 private:
  static bool isFree(const Image<P>& image) { return image.mBuffers && IsSoleOwner(image.mBuffers); }

  std::vector<Image<P>> mImages;
  std::size_t mNextReplaced = 0;
};

}  // namespace KYRVision
