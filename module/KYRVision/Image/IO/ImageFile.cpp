/*
 * Reads and writes 8-bit grey and RGB images. Reading loads the file's bytes, sends binary Netpbm
 * content to the parser in NetpbmDecoder and anything else to stb::Decode, then copies the packed
 * samples into an Image row by row, flipping when asked. Writing picks an encoder from the path's
 * extension, packs the image's rows into one buffer, encodes it and writes the whole result to
 * disk. CopyRows and PackRows are the two directions of the same row copy: from packed bytes into
 * an image, and from an image into packed bytes.
 */
#include "KYRVision/Image/IO/ImageFile.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "KYRVision/File/FileBytes.h"
#include "KYRVision/File/FileSystem.h"
#include "KYRVision/Image/ColorConversion.h"
#include "KYRVision/Image/IO/NetpbmDecoder.h"
#include "KYRVision/Image/IO/StbCodec.h"

namespace KYRVision {
namespace {

// Copies `height` packed rows into the image's rows, bottom row first when flipped.
template <typename P>
void CopyRows(const std::uint8_t* from, Image<P>& to, bool flip) {
  // rowBytes covers only the visible width, and each row is reached through row(y), so an image
  // whose rows are not adjacent is still filled correctly; for example, an RGB width of 3 gives 9
  // bytes per row.
  const std::size_t rowBytes = std::size_t(to.width()) * sizeof(P);
  for (int y = 0; y < to.height(); ++y) {
    // When flipped with height 4, destination rows 0..3 take source rows 3..0.
    const int source = flip ? to.height() - 1 - y : y;
    std::memcpy(to.row(y), from + rowBytes * source, rowBytes);
  }
}

// The image's own rows packed (a view skips its parent's pixels), bottom row first when flipped.
template <typename P>
std::vector<std::uint8_t> PackRows(const Image<P>& image, bool flip) {
  const std::size_t rowBytes = std::size_t(image.width()) * sizeof(P);
  std::vector<std::uint8_t> bytes(rowBytes * image.height());
  for (int y = 0; y < image.height(); ++y) {
    const int source = flip ? image.height() - 1 - y : y;
    // Here the flip picks which image row to read, so output row 0 is the image's bottom row.
    std::memcpy(bytes.data() + rowBytes * y, image.row(source), rowBytes);
  }
  return bytes;
}

// Samples in the file's own channel count, converted to the requested one.
template <typename P>
Image<P> ReadNetpbm(const std::vector<std::uint8_t>& bytes, bool flip) {
  NetpbmPixels pixels;
  if (!ParseNetpbm(bytes, pixels)) return Image<P>();
  // Grey samples are copied first and converted afterwards, so the flip is applied exactly once
  // whatever the requested channel count.
  if (pixels.mChannels == 1) {
    ImageGray gray(pixels.mWidth, pixels.mHeight);
    CopyRows(pixels.mData, gray, flip);
    if constexpr (P::kChannels == 1) return gray;
    else return ConvertGrayToRGB(gray);
  }
  ImageRGB colour(pixels.mWidth, pixels.mHeight);
  CopyRows(pixels.mData, colour, flip);
  // P6 samples always land in an RGB image first; a grey request converts from it.
  if constexpr (P::kChannels == 3) {
    return colour;
  } else {
    ImageGray gray;
    ConvertRGBToGray(colour, gray);
    return gray;
  }
}

bool WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;  // a full disk often shows only here
  return written && closed;
}

std::optional<stb::Encoding> EncodingOf(const std::string& path) {
  // Only all-lower or all-upper suffixes match, so ".Png" gives nullopt and the save returns
  // false.
  if (EndsWith(path, ".png") || EndsWith(path, ".PNG")) return stb::Encoding::Png;
  if (EndsWith(path, ".bmp") || EndsWith(path, ".BMP")) return stb::Encoding::Bmp;
  if (EndsWith(path, ".jpg") || EndsWith(path, ".JPG") || EndsWith(path, ".jpeg") || EndsWith(path, ".JPEG"))
    return stb::Encoding::Jpeg;
  return std::nullopt;
}

template <typename P>
bool SaveEncoded(const Image<P>& image, const std::string& path, bool flip, int jpegQuality) {
  const auto encoding = EncodingOf(path);
  if (!encoding) return false;
  // The encoders count bytes in int; the readers refuse larger files anyway.
  if (image.width() > kMaxImageDimension || image.height() > kMaxImageDimension) return false;
  // Packing gives the encoder contiguous rows even for a view, and applies the flip.
  const std::vector<std::uint8_t> pixels = PackRows(image, flip);
  std::vector<std::uint8_t> encoded;
  // The file is opened only after encoding succeeds, so a failed encode leaves any existing file
  // at the path untouched.
  return stb::Encode(*encoding, pixels.data(), image.width(), image.height(), P::kChannels, jpegQuality, encoded) &&
         WriteWholeFile(path, encoded);
}

}  // namespace

template <typename P>
Image<P> ReadImage(const std::string& path, bool flip) {
  static_assert(std::is_same_v<typename P::Scalar, std::uint8_t>, "8-bit images only");
  // Grey reads of a lower-case ".pgm" path bypass the byte loader and ignore `flip`; ".PGM" goes
  // through content detection instead.
  if constexpr (P::kChannels == 1) {
    if (EndsWith(path, ".pgm")) return ReadPGM(path);
  }
  std::vector<std::uint8_t> bytes;
  // Any failure of ReadFileBytes, which is given kMaxImageFileBytes as its limit, yields an empty
  // image.
  if (!ReadFileBytes(path, kMaxImageFileBytes, bytes)) return Image<P>();
  // stb's own Netpbm reader over-reads 16-bit samples; it is not compiled in.
  if (IsNetpbm(bytes)) return ReadNetpbm<P>(bytes, flip);
  const stb::DecodedPixels decoded = stb::Decode(bytes, P::kChannels);
  // A null pixel buffer means stb could not decode the bytes.
  if (!decoded.mPixels) return Image<P>();
  Image<P> image(decoded.mWidth, decoded.mHeight);
  CopyRows(decoded.mPixels.get(), image, flip);
  return image;
}

// These instantiations match the extern declarations in the header, so callers link against these
// two pixel types without compiling the template.
template ImageGray ReadImage<PixelGray>(const std::string&, bool);
template ImageRGB ReadImage<PixelRGB>(const std::string&, bool);

bool SaveImage(const ImageGray& image, const std::string& path, bool flip, int jpegQuality) {
  if (image.empty()) return false;
  // PGM output takes no flip and no quality.
  if (EndsWith(path, ".pgm") || EndsWith(path, ".PGM")) return SavePGM(image, path);
  return SaveEncoded(image, path, flip, jpegQuality);
}

bool SaveImage(const ImageRGB& image, const std::string& path, bool flip, int jpegQuality) {
  if (image.empty()) return false;
  return SaveEncoded(image, path, flip, jpegQuality);
}

}  // namespace KYRVision
