/*
 * Writes grey images into cereal portable binary archives and reads them back, using the record
 * layout declared in the header. Saving first makes sure the pixels sit in one packed block, so
 * exactly width × height bytes follow the header. Loading checks every header field before reading
 * any pixels, then reads them in row chunks, so memory grows only with the bytes the stream
 * actually delivers.
 */
#include "KYRVision/Image/IO/ImageRecord.h"

#include <algorithm>
#include <cstdint>

#include "KYRVision/Image/IO/ImageFile.h"

namespace KYRVision {
namespace {

// Pixels read per step while loading, so that a record claiming more pixels
// than the stream holds fails after a bounded allocation.
constexpr std::int64_t kReadChunkBytes = std::int64_t(16) << 20;

// True only when the image starts at its buffer's first byte and covers all of it, so mData can be
// written as one block.
bool OwnsWholeBuffer(const ImageGray& image) {
  return image.isContiguous() && image.mData == image.mBuffers->data() &&
         std::int64_t(image.mBuffers->size()) == image.mPixelCount;
}

}  // namespace

void SaveImageRecord(cereal::PortableBinaryOutputArchive& archive, const ImageGray& image) {
  // Other non-empty images are cloned, so the record holds their own pixels and not the rest of a
  // larger buffer.
  const ImageGray packed = image.empty() || OwnsWholeBuffer(image) ? image : image.clone();
  const std::int32_t width = packed.empty() ? 0 : packed.width();
  const std::int32_t height = packed.empty() ? 0 : packed.height();
  const std::uint64_t count = std::uint64_t(width) * std::uint64_t(height);
  // The stride written equals the width, since the rows written have no gaps.
  archive(std::int32_t(PixelGray::kChannels), std::int32_t(width * PixelGray::kChannels));
  archive(std::int32_t(2), std::int32_t(1), width, height);
  archive(count);
  if (count > 0) archive(cereal::binary_data(reinterpret_cast<const std::uint8_t*>(packed.mData), count));
}

void LoadImageRecord(cereal::PortableBinaryInputArchive& archive, ImageGray& image) {
  std::int32_t channels = 0, storedStride = 0, rows = 0, cols = 0, width = 0, height = 0;
  std::uint64_t count = 0;
  archive(channels, storedStride, rows, cols);
  if (rows != 2 || cols != 1) throw cereal::Exception("image record: size is not a 2 x 1 matrix");
  archive(width, height, count);
  if (channels != PixelGray::kChannels) throw cereal::Exception("image record: not a grey image");
  // The all-zero record is the one SaveImageRecord writes for an empty image.
  if (width == 0 && height == 0 && count == 0) {
    image = ImageGray();
    return;
  }
  if (width <= 0 || height <= 0 || width > kMaxImageDimension || height > kMaxImageDimension)
    throw cereal::Exception("image record: size out of range");
  if (count != std::uint64_t(width) * std::uint64_t(height))
    throw cereal::Exception("image record: pixel count differs from width x height");

  ImageGray loaded(width, 0);
  // For width 1000, 16 MiB / 1000 gives 16777 rows per chunk; max keeps at least one row.
  const int chunkRows = int(std::max<std::int64_t>(1, kReadChunkBytes / width));
  for (int y = 0; y < height; y += chunkRows) {
    const int chunk = std::min(chunkRows, height - y);
    loaded.resize(width, y + chunk);  // sole holder: grows the buffer in place
    archive(cereal::binary_data(reinterpret_cast<std::uint8_t*>(loaded.row(y)), std::size_t(chunk) * width));
  }
  // `image` is assigned only after every chunk has been read, so a throw partway through leaves it
  // unchanged.
  image = std::move(loaded);
}

}  // namespace KYRVision
