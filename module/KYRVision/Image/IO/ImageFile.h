#pragma once

#include <string>

#include "KYRVision/Image/Image.h"

// Image files: PNG, BMP and JPEG through stb, binary grey PGM through a reader
// and writer of its own. Failures give an empty image or false, never a throw.
namespace KYRVision {

// Files whose width or height exceeds this are refused before decoding.
constexpr int kMaxImageDimension = 16384;

// Reads a file as grey (PixelGray) or RGB (PixelRGB) with packed rows,
// flipped upside down when asked. Grey reads of a path ending in ".pgm" use
// ReadPGM (without flipping); everything else goes through the stb decoder,
// which converts colours to the requested channel count.
template <typename P>
Image<P> ReadImage(const std::string& path, bool flip = false);

// Binary grey PGM ("P5"), header read line by line: optional "#" comment
// lines after the first, then "width height" (width may be 0x-hex or
// 0-octal), then the ignored maximum value. Refuses sizes beyond
// kMaxImageDimension and files shorter than the pixel data.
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
