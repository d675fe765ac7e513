#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Thin wrappers over stb's decoder and encoders, kept in one translation unit
// so the codec's settings and sanitizer exceptions stay in one place.
namespace KYRVision::stb {

struct FreeDecoded {
  void operator()(std::uint8_t* pixels) const;
};

struct DecodedPixels {
  std::unique_ptr<std::uint8_t, FreeDecoded> mPixels;  // packed rows, top row first
  int mWidth = 0;
  int mHeight = 0;
};

// Decodes a PNG, JPEG or BMP file held in memory into `channels` channels.
// The bytes are walked first (ImageFileWalk.h); no pixels for another format,
// a file that fails its walk, or a decoding failure.
DecodedPixels Decode(const std::vector<std::uint8_t>& bytes, int channels);

enum class Encoding { Png, Bmp, Jpeg };

// Encodes packed rows into `out`; false when the encoder fails.
bool Encode(Encoding encoding, const std::uint8_t* pixels, int width, int height, int channels, int jpegQuality,
            std::vector<std::uint8_t>& out);

}  // namespace KYRVision::stb
