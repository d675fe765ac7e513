#include "KYRVision/Image/IO/ImageFile.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

// stb is compiled here with internal linkage, so the size limit below holds for
// every decode and no other copy of stb in the process shares its state.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_MAX_DIMENSIONS 16384
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

static_assert(STBI_MAX_DIMENSIONS == KYRVision::kMaxImageDimension, "one size limit for every reader");

namespace KYRVision {
namespace {

bool EndsWith(const std::string& text, const char* suffix) {
  const std::size_t length = std::strlen(suffix);
  return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

// Packed rows of an image, bottom row first when flipped. stb's own flip
// switches are process-wide, so flipping is done here instead.
template <typename P>
std::vector<std::uint8_t> PackRows(const Image<P>& image, bool flip) {
  const std::size_t rowBytes = std::size_t(image.width()) * sizeof(P);
  std::vector<std::uint8_t> bytes(rowBytes * image.height());
  for (int y = 0; y < image.height(); ++y) {
    const int source = flip ? image.height() - 1 - y : y;
    std::memcpy(bytes.data() + rowBytes * y, image.row(source), rowBytes);
  }
  return bytes;
}

void AppendBytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

bool WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;  // a full disk often shows only here
  return written && closed;
}

enum class Format { Png, Bmp, Jpeg, Pgm, Unknown };

Format FormatOf(const std::string& path) {
  if (EndsWith(path, ".png") || EndsWith(path, ".PNG")) return Format::Png;
  if (EndsWith(path, ".bmp") || EndsWith(path, ".BMP")) return Format::Bmp;
  if (EndsWith(path, ".jpg") || EndsWith(path, ".JPG") || EndsWith(path, ".jpeg") || EndsWith(path, ".JPEG"))
    return Format::Jpeg;
  if (EndsWith(path, ".pgm") || EndsWith(path, ".PGM")) return Format::Pgm;
  return Format::Unknown;
}

template <typename P>
bool SaveWithStb(const Image<P>& image, const std::string& path, Format format, bool flip, int jpegQuality) {
  const std::vector<std::uint8_t> pixels = PackRows(image, flip);
  const int width = image.width(), height = image.height(), channels = P::kChannels;
  std::vector<std::uint8_t> encoded;
  int ok = 0;
  switch (format) {
    case Format::Png:
      ok = stbi_write_png_to_func(AppendBytes, &encoded, width, height, channels, pixels.data(), width * channels);
      break;
    case Format::Bmp:
      ok = stbi_write_bmp_to_func(AppendBytes, &encoded, width, height, channels, pixels.data());
      break;
    case Format::Jpeg:
      ok = stbi_write_jpg_to_func(AppendBytes, &encoded, width, height, channels, pixels.data(), jpegQuality);
      break;
    default:
      return false;
  }
  return ok && WriteWholeFile(path, encoded);
}

}  // namespace

template <typename P>
Image<P> ReadImage(const std::string& path, bool flip) {
  static_assert(std::is_same_v<typename P::Scalar, std::uint8_t>, "8-bit images only");
  if constexpr (P::kChannels == 1) {
    if (EndsWith(path, ".pgm")) return ReadPGM(path);
  }
  int width = 0, height = 0, fileChannels = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> decoded(
      stbi_load(path.c_str(), &width, &height, &fileChannels, P::kChannels), stbi_image_free);
  if (!decoded || width <= 0 || height <= 0) return Image<P>();
  Image<P> image(width, height);
  const std::size_t rowBytes = std::size_t(width) * sizeof(P);
  for (int y = 0; y < height; ++y) {
    const int source = flip ? height - 1 - y : y;
    std::memcpy(image.row(y), decoded.get() + rowBytes * source, rowBytes);
  }
  return image;
}

template ImageGray ReadImage<PixelGray>(const std::string&, bool);
template ImageRGB ReadImage<PixelRGB>(const std::string&, bool);

bool SaveImage(const ImageGray& image, const std::string& path, bool flip, int jpegQuality) {
  if (image.empty()) return false;
  const Format format = FormatOf(path);
  if (format == Format::Pgm) return SavePGM(image, path);
  return SaveWithStb(image, path, format, flip, jpegQuality);
}

bool SaveImage(const ImageRGB& image, const std::string& path, bool flip, int jpegQuality) {
  if (image.empty()) return false;
  return SaveWithStb(image, path, FormatOf(path), flip, jpegQuality);
}

}  // namespace KYRVision
