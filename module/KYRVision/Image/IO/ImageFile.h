#pragma once

#include <cstdint>
#include <string>

#include "KYRVision/Image/Image.h"

// Image files: PNG, BMP and JPEG through stb, binary PGM and PPM through
// readers of their own, PGM written by a writer of its own. Failures give an
// empty image or false, never a throw.
namespace KYRVision {

// Files whose width or height exceeds this are refused before decoding.
constexpr int kMaxImageDimension = 16384;
// Larger files are not read: a raw RGB image at the size limit, with room for a header.
constexpr std::uint64_t kMaxImageFileBytes = 3ull * kMaxImageDimension * kMaxImageDimension + 4096;

// Reads a file as grey (PixelGray) or RGB (PixelRGB) with packed rows,
// flipped upside down when asked. Grey reads of a path ending in ".pgm" use
// ReadPGM (without flipping). Otherwise the format is told by the content:
// binary PGM and PPM ("P5", "P6": standard header, maximum value at most 255)
// are read by a reader of their own, PNG, JPEG and BMP are checked for sound
// structure and decoded by stb; colours are converted to the requested
// channel count. Empty for any other format.
template <typename P>
Image<P> ReadImage(const std::string& path, bool flip = false);

// Binary grey PGM ("P5"), header read line by line: optional "#" comment
// lines after the first, then "width height" (width may be 0x-hex or
// 0-octal), then the maximum value, which is not used. Refuses sizes beyond
// kMaxImageDimension, a maximum value above 255 (two bytes per sample) and
// files shorter than the pixel data.
ImageGray ReadPGM(const std::string& path);

// Writes by the path's extension: .png/.PNG, .bmp/.BMP, .jpg/.JPG/.jpeg/.JPEG
// (at `jpegQuality`), and for grey images .pgm/.PGM (not flipped). Views are
// written as their own pixels. False for an empty image, another extension, a
// PNG, BMP or JPEG image wider or higher than kMaxImageDimension, or a failed write.
bool SaveImage(const ImageGray& image, const std::string& path, bool flip = false, int jpegQuality = 80);
bool SaveImage(const ImageRGB& image, const std::string& path, bool flip = false, int jpegQuality = 80);

bool SavePGM(const ImageGray& image, const std::string& path);

extern template ImageGray ReadImage<PixelGray>(const std::string&, bool);
extern template ImageRGB ReadImage<PixelRGB>(const std::string&, bool);

}  // namespace KYRVision
