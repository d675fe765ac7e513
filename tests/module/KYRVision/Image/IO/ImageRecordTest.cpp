/*
 * Checks the portable binary record of a grey image: one endianness flag byte, seven header
 * fields, then the pixel bytes. SaveRecord and LoadRecord round-trip through in-memory streams.
 * Record builds expected and hand-made corrupt records field by field, so tests compare exact
 * bytes and feed malformed input to LoadImageRecord. Each failing load must throw
 * cereal::Exception and leave the target image as it was.
 */
#include "KYRVision/Image/IO/ImageRecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "support/TestSupport.h"

using namespace KYRVision;

namespace {

std::string SaveRecord(const ImageGray& image) {
  std::ostringstream out;
  {
    // The archive lives in its own scope, so it has finished with the stream before the bytes are
    // taken out.
    cereal::PortableBinaryOutputArchive archive(out);
    archive(image);
  }
  return out.str();
}

ImageGray LoadRecord(const std::string& bytes) {
  std::istringstream in(bytes);
  cereal::PortableBinaryInputArchive archive(in);
  ImageGray image;
  archive(image);
  return image;
}

// Little-endian bytes of the record fields (the archive's leading flag not included).
struct RecordBytes {
  std::string bytes;
  template <typename T>
  RecordBytes& add(T value) {
    // Copies the value's in-memory bytes, so the fields come out little-endian on a little-endian
    // host.
    bytes.append(reinterpret_cast<const char*>(&value), sizeof(T));
    return *this;
  }
  RecordBytes& pixels(int count) {
    // Pixel byte i holds i, as the test images are filled.
    for (int i = 0; i < count; ++i) bytes += char(i);
    return *this;
  }
};

// Six 32-bit fields and one 64-bit count make a 32-byte header before the pixel bytes.
std::string Record(std::int32_t channels, std::int32_t stride, std::int32_t rows, std::int32_t cols,
                   std::int32_t width, std::int32_t height, std::uint64_t count, int pixelBytes) {
  return RecordBytes()
      .add(channels).add(stride).add(rows).add(cols).add(width).add(height).add(count)
      .pixels(pixelBytes).bytes;
}

const char kLittleEndian = 1;

}  // namespace

TEST(ImageRecord, WritesTheDocumentedLayout) {
  ImageGray image(4, 3);
  for (int i = 0; i < 12; ++i) image.mData[i][0] = std::uint8_t(i);
  const std::string bytes = SaveRecord(image);
  // 1 flag byte + 32 header bytes + 12 pixel bytes = 45.
  ASSERT_EQ(bytes.size(), 1u + 44u);
  EXPECT_EQ(bytes[0], kLittleEndian);
  EXPECT_EQ(bytes.substr(1), Record(1, 4, 2, 1, 4, 3, 12, 12));
  const ImageGray back = LoadRecord(bytes);
  EXPECT_EQ(back.size(), Eigen::Vector2i(4, 3));
  EXPECT_EQ(back.mRowBytes, 4);
  EXPECT_TRUE(back.isContiguous());
  EXPECT_EQ(std::memcmp(back.mData, image.mData, 12), 0);
}

TEST(ImageRecord, ViewsAreStoredAsTheirOwnPixels) {
  const ImageGray view = KYRTest::RandomView<PixelGray>(7, 5, 3);
  const std::string bytes = SaveRecord(view);
  // A 7 x 5 view stores only its own 35 pixels, not the rows of its parent.
  EXPECT_EQ(bytes.size(), 1u + 32u + 35u);
  const ImageGray back = LoadRecord(bytes);
  ASSERT_EQ(back.size(), view.size());
  for (int y = 0; y < 5; ++y) EXPECT_EQ(std::memcmp(back.row(y), view.row(y), 7), 0) << y;
}

TEST(ImageRecord, EmptyImageRoundTrips) {
  // Even an empty image writes the full header, with zero stride, sizes and count.
  EXPECT_EQ(SaveRecord(ImageGray()).substr(1), Record(1, 0, 2, 1, 0, 0, 0, 0));
  EXPECT_TRUE(LoadRecord(SaveRecord(ImageGray())).empty());
}

TEST(ImageRecord, StoredStrideIsRecomputed) {
  // The record claims a stride of 64, but the loaded row is 4 bytes. at(3, 2) is byte 2 * 4 + 3 =
  // 11, so the pixels are read packed by width.
  const ImageGray image = LoadRecord(kLittleEndian + Record(1, 64, 2, 1, 4, 3, 12, 12));
  EXPECT_EQ(image.mRowBytes, 4);
  EXPECT_EQ(image.mRowPixels, 4);
  EXPECT_EQ(image.at(3, 2)[0], 11);
}

TEST(ImageRecord, CorruptRecordsThrowAndLeaveTheImageAlone) {
  const std::string good = kLittleEndian + Record(1, 4, 2, 1, 4, 3, 12, 12);
  std::vector<std::pair<std::string, std::string>> cases = {
      {"three channels", kLittleEndian + Record(3, 12, 2, 1, 4, 3, 36, 36)},
      {"size block 1 x 2", kLittleEndian + Record(1, 4, 1, 2, 4, 3, 12, 12)},
      {"size block 3 x 1", kLittleEndian + Record(1, 4, 3, 1, 4, 3, 12, 12)},
      {"zero width", kLittleEndian + Record(1, 4, 2, 1, 0, 3, 0, 0)},
      {"negative height", kLittleEndian + Record(1, 4, 2, 1, 4, -3, 12, 12)},
      {"count below width x height", kLittleEndian + Record(1, 4, 2, 1, 4, 3, 11, 12)},
      {"count above width x height", kLittleEndian + Record(1, 4, 2, 1, 4, 3, 13, 13)},
      {"huge count", kLittleEndian + Record(1, 4, 2, 1, 4, 3, std::uint64_t(1) << 62, 12)},
      {"oversize", kLittleEndian + Record(1, 4, 2, 1, 100000, 100000, 10000000000ull, 12)},
      // Claims 16384 x 16384 pixels but holds twelve: must fail without a 256 MB buffer.
      {"largest size, short stream", kLittleEndian + Record(1, 16384, 2, 1, 16384, 16384, 16384ull * 16384, 12)},
  };
  // Adds every truncation of the good record, from 0 to 44 bytes.
  for (std::size_t size = 0; size < good.size(); ++size) cases.push_back({"cut at " + std::to_string(size), good.substr(0, size)});
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    // Pre-filled with 7, so a failed load that touched the target would show.
    ImageGray image(2, 2, PixelGray{{7}});
    std::istringstream in(bytes);
    EXPECT_THROW(
        {
          cereal::PortableBinaryInputArchive archive(in);
          LoadImageRecord(archive, image);
        },
        cereal::Exception);
    EXPECT_EQ(image.size(), Eigen::Vector2i(2, 2));
    EXPECT_EQ(image.at(1, 1)[0], 7);
  }
}
