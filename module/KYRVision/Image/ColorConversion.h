#pragma once

#include <cstddef>
#include <cstdint>

#include "KYRVision/Image/Image.h"

namespace KYRVision {

// Conversions between grey, RGB and RGBA images. Every conversion that takes a
// destination creates an empty one with the source size and refuses (returns
// false, destination untouched) a destination of another size or an empty
// source. Views are handled on both sides.

// Grey = min(255, sum of (channel * weight + 16384) >> 15) with the weights
// 9798, 19235, 3736 (R, G, B), or 12288, 16384, 4096 with fastWeights.
bool ConvertRGBToGray(const ImageRGB& source, ImageGray& destination, bool fastWeights = false);
bool ConvertRGBAToGray(const ImageRGBA& source, ImageGray& destination, bool fastWeights = false);

// (int)(0.299 R + 0.587 G + 0.114 B), or (48 R + 64 G + 16 B) >> 7 with shiftForm.
bool ConvertRGBToGrayDouble(const ImageRGB& source, ImageGray& destination, bool shiftForm = false);
// The same in single precision.
bool ConvertRGBAToGrayFloat(const ImageRGBA& source, ImageGray& destination, bool shiftForm = false);

bool ConvertRGBAToRGB(const ImageRGBA& source, ImageRGB& destination);

// The same conversions on one row of count packed pixels, for callers that
// read rows outside any image.
void ConvertRGBRowToGray(const std::uint8_t* rgb, std::uint8_t* gray, std::size_t count, bool fastWeights = false);
void ConvertRGBARowToRGB(const std::uint8_t* rgba, std::uint8_t* rgb, std::size_t count);
bool ConvertRGBToRGBA(const ImageRGB& source, std::uint8_t alpha, ImageRGBA& destination);
// (R, G, B, alpha pixel); the alpha image must have the RGB image's size.
bool MergeRGBAndAlpha(const ImageRGB& source, const ImageGray& alpha, ImageRGBA& destination);

// New images of the source size; an empty source gives an empty image.
ImageRGB ConvertGrayToRGB(const ImageGray& source);
ImageRGBA ConvertGrayToRGBA(const ImageGray& source, std::uint8_t alpha);

}  // namespace KYRVision
