#include "KYRVision/Image/IO/StbCodec.h"

#include <climits>

#include "KYRVision/Image/IO/ImageFile.h"
#include "KYRVision/Image/IO/ImageFileWalk.h"

// Internal linkage: the size limit below holds for every decode, and no other
// copy of stb in the process shares state with this one. The flip switches
// are never touched (they are process-wide); callers flip rows themselves.
// Only the decoders of the formats the system writes are compiled in, and
// they read from memory only, so the bytes walked are the bytes decoded.
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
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

namespace KYRVision::stb {
namespace {

void AppendBytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

// stb tells the formats apart by the same leading bytes.
bool WalkIsSound(const std::vector<std::uint8_t>& bytes) {
  const std::uint8_t* data = bytes.data();
  const std::size_t size = bytes.size();
  if (size >= 4 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G')
    return PngWalkIsSound(data, size);
  if (size >= 2 && data[0] == 0xFF) return JpegWalkIsSound(data, size);
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return BmpWalkIsSound(data, size);
  return false;
}

}  // namespace

void FreeDecoded::operator()(std::uint8_t* pixels) const { stbi_image_free(pixels); }

DecodedPixels Decode(const std::vector<std::uint8_t>& bytes, int channels) {
  if (bytes.size() > INT_MAX || !WalkIsSound(bytes)) return DecodedPixels();
  DecodedPixels decoded;
  int fileChannels = 0;
  decoded.mPixels.reset(stbi_load_from_memory(bytes.data(), int(bytes.size()), &decoded.mWidth, &decoded.mHeight,
                                              &fileChannels, channels));
  if (!decoded.mPixels || decoded.mWidth <= 0 || decoded.mHeight <= 0) return DecodedPixels();
  return decoded;
}

bool Encode(Encoding encoding, const std::uint8_t* pixels, int width, int height, int channels, int jpegQuality,
            std::vector<std::uint8_t>& out) {
  out.clear();
  switch (encoding) {
    case Encoding::Png:
      return stbi_write_png_to_func(AppendBytes, &out, width, height, channels, pixels, width * channels) != 0;
    case Encoding::Bmp:
      return stbi_write_bmp_to_func(AppendBytes, &out, width, height, channels, pixels) != 0;
    case Encoding::Jpeg:
      return stbi_write_jpg_to_func(AppendBytes, &out, width, height, channels, pixels, jpegQuality) != 0;
  }
  return false;
}

}  // namespace KYRVision::stb
