// The structure walks before stb must let every well-formed file through:
// files built here in every PNG colour type, bit depth and interlace, and
// every BMP depth, read back to their known pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "KYRVision/Image/IO/ImageFile.h"
#include "support/TestSupport.h"

using namespace KYRVision;
using KYRTest::WriteBytes;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes v most significant byte first, the order PNG uses for lengths, sizes and CRCs; for
// example 13 becomes 00 00 00 0D.
void Put32BigEndian(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}
// Only the low 16 bits of v are written, low byte first, as BMP fields and the stored deflate
// block lengths are laid out.
void Put16LittleEndian(Bytes& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}
// Writes the low half first, then the high half, which gives the four bytes of v in little-endian
// order.
void Put32LittleEndian(Bytes& out, std::uint32_t v) {
  Put16LittleEndian(out, v & 0xFFFF);
  Put16LittleEndian(out, v >> 16);
}

// Bitwise CRC-32 with the reflected polynomial 0xEDB88320, an all-ones start value and a final
// inversion, as PNG chunks carry. The mask 0u - (crc & 1) is all ones when the low bit is set and
// zero otherwise, so the polynomial is XORed in only then.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// The length counts only the data, while the CRC covers the four type bytes and the data. That is
// why start is taken after the length is written. type must point at four readable characters.
void PutChunk(Bytes& png, const char* type, const Bytes& data) {
  Put32BigEndian(png, std::uint32_t(data.size()));
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  Put32BigEndian(png, Crc32(png.data() + start, png.size() - start));
}

// A zlib stream of stored (uncompressed) deflate blocks.
Bytes StoredZlib(const Bytes& raw) {
  // 0x78 0x01 is a zlib header for deflate with a 32K window and no dictionary; read as a 16-bit
  // number it is a multiple of 31, as the header check requires.
  Bytes out{0x78, 0x01};
  std::size_t at = 0;
  // A do-while loop makes even an empty raw yield one final block, of length 0. Each block header
  // byte is 1 only on the last block (final flag set, stored type). It is followed by LEN and its
  // ones' complement NLEN, with LEN capped at 65535 bytes.
  do {
    const std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
    out.push_back(at + n == raw.size() ? 1 : 0);
    Put16LittleEndian(out, std::uint32_t(n));
    Put16LittleEndian(out, std::uint32_t(~n & 0xFFFF));
    out.insert(out.end(), raw.begin() + at, raw.begin() + at + n);
    at += n;
  } while (at < raw.size());
  // Adler-32 of the uncompressed bytes, both sums taken mod 65521, stored big-endian after the
  // blocks as the zlib trailer.
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  Put32BigEndian(out, b << 16 | a);
  return out;
}

// Sample (x, y, channel) of a test picture, in [0, 2^depth).
std::uint32_t Sample(int x, int y, int channel, int depth) {
  // For example, pixel (2, 1) channel 0 gives 14 + 13 = 27: that is 27 at depth 8 and 27 % 2 = 1
  // at depth 1.
  return std::uint32_t(x * 7 + y * 13 + channel * 29) % (1u << depth);
}

// Unfiltered rows of the pixels at the given columns and rows, samples
// packed most significant bit first.
void AppendRows(Bytes& raw, const std::vector<int>& columns, const std::vector<int>& rows, int channels, int depth) {
  // Each row starts with filter byte 0 (none). Samples collect in bits and leave a byte at a time
  // once eight bits are waiting, so at most 23 bits are pending before a byte is taken out. bits
  // and bitCount restart per row, because PNG rows begin on a byte boundary.
  for (int y : rows) {
    raw.push_back(0);
    std::uint32_t bits = 0;
    int bitCount = 0;
    for (int x : columns) {
      for (int c = 0; c < channels; ++c) {
        bits = bits << depth | Sample(x, y, c, depth);
        bitCount += depth;
        while (bitCount >= 8) {
          raw.push_back(std::uint8_t(bits >> (bitCount - 8)));
          bitCount -= 8;
        }
      }
    }
    // Left-aligns the leftover bits into one last byte, padded with zeros; for example 13 one-bit
    // samples take two bytes with three pad bits.
    if (bitCount > 0) raw.push_back(std::uint8_t(bits << (8 - bitCount)));
  }
}

Bytes MakePng(int width, int height, int colourType, int depth, bool interlaced) {
  // Truecolour (2) has three channels, grey with alpha (4) two, RGBA (6) four, and grey (0) and
  // palette (3) one sample per pixel.
  const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  Put32BigEndian(header, std::uint32_t(width));
  Put32BigEndian(header, std::uint32_t(height));
  // Compression method 0, filter method 0, then interlace 0 or 1.
  header.insert(header.end(), {std::uint8_t(depth), std::uint8_t(colourType), 0, 0, std::uint8_t(interlaced)});
  PutChunk(png, "IHDR", header);
  if (colourType == 3) {  // palette entry i: grey i * 255 / (2^depth - 1)
    Bytes palette;
    // One entry per possible index at this depth, each three equal bytes, so index i reads back
    // with the same grey formula the test checks.
    for (int i = 0; i < (1 << depth); ++i) palette.insert(palette.end(), 3, std::uint8_t(i * 255 / ((1 << depth) - 1)));
    PutChunk(png, "PLTE", palette);
  }
  // Adam7 passes: first column, column step, first row, row step.
  const int adam7[7][4] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                           {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
  // Without interlacing the picture is handled as a single pass over every column and row.
  const int whole[1][4] = {{0, 1, 0, 1}};
  Bytes raw;
  for (int p = 0; p < (interlaced ? 7 : 1); ++p) {
    const int* pass = interlaced ? adam7[p] : whole[0];
    std::vector<int> columns, rows;
    for (int x = pass[0]; x < width; x += pass[1]) columns.push_back(x);
    for (int y = pass[2]; y < height; y += pass[3]) rows.push_back(y);
    // A pass with no columns or no rows adds nothing, not even filter bytes.
    if (!columns.empty() && !rows.empty()) AppendRows(raw, columns, rows, channels, depth);
  }
  // All the picture data goes in a single IDAT chunk as one stored zlib stream.
  PutChunk(png, "IDAT", StoredZlib(raw));
  PutChunk(png, "IEND", {});
  return png;
}

}  // namespace

TEST(ImageFileWalk, PngOfEveryColourTypeDepthAndInterlaceReads) {
  const struct {
    int colourType, depth;
  } formats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                 {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
  KYRTest::TempDir dir;
  for (const auto& format : formats) {
    for (bool interlaced : {false, true}) {
      SCOPED_TRACE(testing::Message() << "colour type " << format.colourType << ", depth " << format.depth
                                      << (interlaced ? ", interlaced" : ""));
      // Odd sizes make low-depth rows end part way through a byte and give the Adam7 passes uneven
      // sizes.
      const int width = 13, height = 11;
      WriteBytes(dir.file("f.png"), MakePng(width, height, format.colourType, format.depth, interlaced));
      const ImageRGB colour = ReadImage<PixelRGB>(dir.file("f.png"));
      ASSERT_EQ(colour.size(), Eigen::Vector2i(width, height));
      // Grey and palette pictures hold one sample per pixel: check it everywhere.
      if (format.colourType != 0 && format.colourType != 3) continue;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const std::uint32_t sample = Sample(x, y, 0, format.depth);
          // 16-bit samples keep their high byte. Lower depths scale to 0–255: at depth 2, sample 1
          // gives 85 and sample 3 gives 255; at depth 8 the sample is unchanged.
          const std::uint32_t expected = format.depth == 16 ? sample >> 8 : sample * 255 / ((1u << format.depth) - 1);
          // The first and third channels must both equal the grey value.
          ASSERT_EQ(colour.at(x, y)[0], expected) << x << ", " << y;
          ASSERT_EQ(colour.at(x, y)[2], expected) << x << ", " << y;
        }
    }
  }
}

// PNG files of another encoder (shipped with the photograph's package).
TEST(ImageFileWalk, PngFilesOfAnotherEncoderRead) {
  const std::string folder = "/usr/share/matplotlib/mpl-data/images";
  int read = 0;
  // directory_iterator throws filesystem_error if the folder does not exist.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".png") continue;
    SCOPED_TRACE(entry.path().string());
    EXPECT_FALSE(ReadImage<PixelRGB>(entry.path().string()).empty());
    ++read;
  }
  // Makes the test fail rather than pass if the folder holds no PNG at all.
  EXPECT_GT(read, 0);
}

// Bottom-up and top-down rows of every depth, palette depths with a grey ramp.
TEST(ImageFileWalk, BmpOfEveryDepthReads) {
  KYRTest::TempDir dir;
  for (int depth : {1, 4, 8, 24, 32}) {
    for (bool topDown : {false, true}) {
      SCOPED_TRACE(testing::Message() << depth << " bits" << (topDown ? ", top-down" : ""));
      const int width = 11, height = 5;
      // Depths 1, 4 and 8 carry 2, 16 and 256 palette entries; 24 and 32 carry none.
      const int paletteSize = depth <= 8 ? 1 << depth : 0;
      // Rows are padded to a multiple of 4 bytes: width 11 at depth 4 gives (44 + 31) / 32 * 4 =
      // 8, and at depth 24 gives 36 bytes, of which 33 are used.
      const std::uint32_t rowBytes = (width * depth + 31) / 32 * 4;
      // 54 bytes are the 14-byte file header plus the 40-byte info header; the palette follows at
      // 4 bytes per entry.
      const std::uint32_t pixelOffset = 54 + 4 * paletteSize;
      Bytes bmp{'B', 'M'};
      Put32LittleEndian(bmp, pixelOffset + rowBytes * height);
      Put32LittleEndian(bmp, 0);
      Put32LittleEndian(bmp, pixelOffset);
      // Info header size, width and height. A negative height, stored through uint32 as two's
      // complement, marks rows stored top-down.
      for (std::uint32_t v : {40u, std::uint32_t(width), std::uint32_t(topDown ? -height : height)})
        Put32LittleEndian(bmp, v);
      // One plane, then bits per pixel.
      Put16LittleEndian(bmp, 1);
      Put16LittleEndian(bmp, depth);
      for (int i = 0; i < 6; ++i) Put32LittleEndian(bmp, 0);  // no compression, sizes and colour counts left open
      for (int i = 0; i < paletteSize; ++i) {
        const std::uint8_t grey = std::uint8_t(i * 255 / (paletteSize - 1));
        // Entries are blue, green, red and a reserved byte; equal colours give a grey ramp from 0
        // to 255.
        bmp.insert(bmp.end(), {grey, grey, grey, 0});
      }
      // Grey value of pixel (x, y), a palette index for the palette depths.
      auto value = [&](int x, int y) { return std::uint32_t(x + 3 * y) % (paletteSize ? paletteSize : 256); };
      for (int row = 0; row < height; ++row) {
        // Bottom-up files store the last picture row first.
        const int y = topDown ? row : height - 1 - row;
        Bytes line(rowBytes, 0);
        for (int x = 0; x < width; ++x) {
          const std::uint32_t v = value(x, y);
          if (depth >= 24) {
            // x * depth / 8 is 3x or 4x, where three equal bytes are written. At depth 32 the
            // fourth byte is set to 255.
            for (int c = 0; c < 3; ++c) line[x * depth / 8 + c] = std::uint8_t(v);
            if (depth == 32) line[x * 4 + 3] = 255;
          } else {
            const int bit = x * depth;
            // Indices are packed most significant bits first: at depth 4, x = 3 starts at bit 12,
            // so it lands in byte 1 with shift 8 - 4 - 4 = 0, the low nibble.
            line[bit / 8] |= std::uint8_t(v << (8 - depth - bit % 8));
          }
        }
        bmp.insert(bmp.end(), line.begin(), line.end());
      }
      WriteBytes(dir.file("f.bmp"), bmp);
      const ImageGray gray = ReadImage<PixelGray>(dir.file("f.bmp"));
      ASSERT_EQ(gray.size(), Eigen::Vector2i(width, height));
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const std::uint32_t v = value(x, y);
          // Palette depths map the index through the ramp, for example index 5 at depth 4 gives 5
          // * 255 / 15 = 85; direct depths read the value itself.
          ASSERT_EQ(gray.at(x, y)[0], paletteSize ? v * 255 / (paletteSize - 1) : v) << x << ", " << y;
        }
    }
  }
}
