#pragma once

#include <stb/stb_image.h>

#include <cstring>
#include <memory>

#include "KYRVision/Image/Image.h"
#include "support/TestSupport.h"

namespace KYRTest {

// The test photograph decoded straight into an image of the wanted channel
// count; an empty image when it cannot be read.
template <typename P>
KYRVision::Image<P> LoadPhoto() {
  int w = 0, h = 0, channels = 0;
  std::unique_ptr<unsigned char, void (*)(void*)> pixels(stbi_load(PhotoPath(), &w, &h, &channels, P::kChannels),
                                                          stbi_image_free);
  KYRVision::Image<P> image;
  if (!pixels) return image;
  image.create(w, h);
  std::memcpy(image.mData, pixels.get(), std::size_t(w) * std::size_t(h) * sizeof(P));
  return image;
}

}  // namespace KYRTest
