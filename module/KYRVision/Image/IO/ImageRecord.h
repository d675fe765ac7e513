#pragma once

#include <cereal/archives/portable_binary.hpp>

#include "KYRVision/Image/Image.h"

// The image record inside portable binary archives: int32 channels, int32 row
// stride in bytes, the size as a 2 x 1 int32 matrix (int32 2, int32 1, width,
// height), uint64 pixel count, then the pixel bytes row by row.
namespace KYRVision {

// Writes the record of a grey image. A view is written as its own packed
// pixels (stride = width), never as the buffer it looks into.
void SaveImageRecord(cereal::PortableBinaryOutputArchive& archive, const ImageGray& image);

// Reads a record into `image` (own packed buffer; the stored stride is not
// used). A short stream or a record that does not describe a grey image
// (channels other than 1, a size block other than 2 x 1, a size out of
// range, a pixel count other than width x height) throws cereal::Exception
// and leaves `image` unchanged. Memory grows with the bytes actually read, so
// a record claiming a huge image in a short stream fails early.
void LoadImageRecord(cereal::PortableBinaryInputArchive& archive, ImageGray& image);

// cereal hooks: `archive(image)` reads and writes the record.
inline void save(cereal::PortableBinaryOutputArchive& archive, const ImageGray& image) {
  SaveImageRecord(archive, image);
}
inline void load(cereal::PortableBinaryInputArchive& archive, ImageGray& image) { LoadImageRecord(archive, image); }

}  // namespace KYRVision
