#pragma once

#include <cstdint>

#include "KYRVision/Image/Image.h"

namespace KYRVision {

// Destination pixel = 255 where the source pixel > threshold, else 0. An empty
// destination is created with the source size; one of another size or an empty
// source is refused (false).
bool ThresholdBinary(const ImageGray& source, ImageGray& destination, std::uint8_t threshold);
// The portable form; always gives the same result as ThresholdBinary.
bool ThresholdBinaryScalar(const ImageGray& source, ImageGray& destination, std::uint8_t threshold);

// Sum of every byte of every pixel of the image or view.
std::uint64_t SumAllChannels(const ImageGray& image);
std::uint64_t SumAllChannels(const ImageRGB& image);
std::uint64_t SumAllChannels(const ImageRGBA& image);

}  // namespace KYRVision
