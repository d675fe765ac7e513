/*
 * Tests reading and writing image files. Lossless PNG, BMP and PGM round trips must reproduce
 * views exactly, and JPEG must stay within an error bound. Row flipping is checked on read and
 * write, including concurrent reads that each keep their own flip. Writers must refuse images or
 * paths they cannot handle without leaving a file behind, and corrupt or missing files must read
 * as empty images. All files go into a TempDir.
 */
#include "KYRVision/Image/IO/ImageFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/TestSupport.h"

using namespace KYRVision;
using KYRTest::ReadBytes;
using KYRTest::WriteBytes;
namespace fs = std::filesystem;

namespace {

template <typename P>
bool SamePixels(const Image<P>& a, const Image<P>& b) {
  if (a.size() != b.size()) return false;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.at(x, y) != b.at(x, y)) return false;
  return true;
}

template <typename P>
Image<P> FlippedRows(const Image<P>& image) {
  Image<P> flipped(image.width(), image.height());
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) flipped.at(x, y) = image.at(x, image.height() - 1 - y);
  return flipped;
}

template <typename P>
double MeanAbsoluteError(const Image<P>& a, const Image<P>& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      for (int c = 0; c < P::kChannels; ++c) sum += std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c]));
  return sum / (double(a.width()) * a.height() * P::kChannels);
}

}  // namespace

// Odd sizes and views whose stride exceeds their width: the writers must
// pack the view's own rows, not the parent's buffer.
TEST(ImageFile, LosslessFormatsRoundTripImagesAndViews) {
  KYRTest::TempDir dir;
  const std::vector<ImageGray> grays = {KYRTest::RandomImage<PixelGray>(37, 21, 1),
                                        KYRTest::RandomView<PixelGray>(37, 21, 2)};
  const std::vector<ImageRGB> colours = {KYRTest::RandomImage<PixelRGB>(29, 17, 3),
                                         KYRTest::RandomView<PixelRGB>(29, 17, 4)};
  // Each extension appears in lower and upper case, so format selection must ignore case.
  for (const char* name : {"a.png", "a.PNG", "a.bmp", "a.BMP", "a.pgm", "a.PGM"}) {
    SCOPED_TRACE(name);
    for (const auto& gray : grays) {
      ASSERT_TRUE(SaveImage(gray, dir.file(name)));
      EXPECT_TRUE(SamePixels(ReadImage<PixelGray>(dir.file(name)), gray));
    }
    // PGM holds grey only, so colour images are not tried with it.
    if (std::string(name).find("pgm") != std::string::npos || std::string(name).find("PGM") != std::string::npos)
      continue;
    for (const auto& colour : colours) {
      ASSERT_TRUE(SaveImage(colour, dir.file(name)));
      EXPECT_TRUE(SamePixels(ReadImage<PixelRGB>(dir.file(name)), colour));
    }
  }
}

TEST(ImageFile, JpegRoundTripOfThePhotographStaysClose) {
  KYRTest::TempDir dir;
  const ImageRGB photo = ReadImage<PixelRGB>(KYRTest::PhotoPath());
  ASSERT_EQ(photo.size(), Eigen::Vector2i(512, 600));
  // A 301 by 211 view at an odd offset, whose stride is wider than its width.
  const ImageRGB view = photo.roi(31, 47, 301, 211);
  for (const char* name : {"p.jpg", "p.JPG", "p.jpeg", "p.JPEG"}) {
    ASSERT_TRUE(SaveImage(view, dir.file(name), false, 95)) << name;
    const ImageRGB back = ReadImage<PixelRGB>(dir.file(name));
    ASSERT_EQ(back.size(), view.size());
    EXPECT_LT(MeanAbsoluteError(back, view), 3.0) << name;
  }
  // Lower quality costs accuracy; the grey path reads the colour file as grey.
  ASSERT_TRUE(SaveImage(view, dir.file("low.jpg"), false, 10));
  // The quality-10 file must be measurably worse than the quality-95 file written above.
  EXPECT_GT(MeanAbsoluteError(ReadImage<PixelRGB>(dir.file("low.jpg")), view), MeanAbsoluteError(ReadImage<PixelRGB>(dir.file("p.jpg")), view));
  // Reading the colour JPEG as grey keeps its dimensions.
  const ImageGray gray = ReadImage<PixelGray>(KYRTest::PhotoPath());
  EXPECT_EQ(gray.size(), Eigen::Vector2i(512, 600));
}

TEST(ImageFile, FlipTurnsRowsUpsideDownOnReadAndWrite) {
  KYRTest::TempDir dir;
  const ImageRGB image = KYRTest::RandomView<PixelRGB>(13, 9, 5);
  ASSERT_TRUE(SaveImage(image, dir.file("plain.png")));
  ASSERT_TRUE(SaveImage(image, dir.file("flipped.png"), true));
  EXPECT_TRUE(SamePixels(ReadImage<PixelRGB>(dir.file("flipped.png")), FlippedRows(image)));
  // Flipping on write and flipping on read must give the same rows.
  EXPECT_TRUE(SamePixels(ReadImage<PixelRGB>(dir.file("plain.png"), true), FlippedRows(image)));
  // PGM ignores the flag both ways.
  const ImageGray gray = KYRTest::RandomImage<PixelGray>(5, 4, 6);
  ASSERT_TRUE(SaveImage(gray, dir.file("g.pgm"), true));
  // For PGM, a flip on save and a flip on read leave the rows as they were.
  EXPECT_TRUE(SamePixels(ReadImage<PixelGray>(dir.file("g.pgm"), true), gray));
}

// Flipped and unflipped reads on several threads must not see each other's setting.
TEST(ImageFile, ConcurrentReadsKeepTheirOwnFlip) {
  KYRTest::TempDir dir;
  const ImageGray image = KYRTest::RandomImage<PixelGray>(16, 12, 7);
  ASSERT_TRUE(SaveImage(image, dir.file("t.png")));
  const ImageGray flipped = FlippedRows(image);
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // Each thread alternates between flipped and plain reads, offset by its index, so flipped
        // and plain reads overlap across threads.
        const bool flip = (t + i) % 2 == 1;
        // Each thread only increments its own counter, so no two threads write the same element.
        if (!SamePixels(ReadImage<PixelGray>(dir.file("t.png"), flip), flip ? flipped : image)) ++wrong[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(ImageFile, WritersRefuseWhatTheyCannotWrite) {
  KYRTest::TempDir dir;
  const ImageGray gray = KYRTest::RandomImage<PixelGray>(4, 4, 8);
  const ImageRGB colour = KYRTest::RandomImage<PixelRGB>(4, 4, 9);
  EXPECT_FALSE(SaveImage(colour, dir.file("c.pgm")));
  EXPECT_FALSE(SaveImage(gray, dir.file("g.tif")));
  // The name ends in png but has no dot.
  EXPECT_FALSE(SaveImage(colour, dir.file("png")));  // shorter than any extension
  EXPECT_FALSE(SaveImage(ImageGray(), dir.file("e.png")));
  EXPECT_FALSE(SaveImage(ImageRGB(0, 5), dir.file("e.bmp")));
  EXPECT_FALSE(SavePGM(ImageGray(), dir.file("e.pgm")));
  // A refused save must leave no file behind.
  for (const char* name : {"c.pgm", "g.tif", "png", "e.png", "e.bmp", "e.pgm"}) EXPECT_FALSE(fs::exists(dir.file(name)));
  // Wider than any reader accepts (and, further on, than the encoders' int byte counts hold).
  const ImageGray longest = KYRTest::RandomImage<PixelGray>(kMaxImageDimension, 1, 12);
  for (const char* name : {"wide.png", "wide.bmp", "wide.jpg"}) {
    SCOPED_TRACE(name);
    // One beyond kMaxImageDimension is refused for the width and for the height, while exactly
    // kMaxImageDimension is written and read back.
    EXPECT_FALSE(SaveImage(ImageGray(kMaxImageDimension + 1, 1), dir.file(name)));
    EXPECT_FALSE(SaveImage(ImageRGB(2, kMaxImageDimension + 1), dir.file(name)));
    EXPECT_FALSE(fs::exists(dir.file(name)));
    ASSERT_TRUE(SaveImage(longest, dir.file(name)));
    EXPECT_EQ(ReadImage<PixelGray>(dir.file(name)).size(), longest.size());
  }
  EXPECT_FALSE(SaveImage(gray, dir.file("missing/g.png")));
  EXPECT_FALSE(SavePGM(gray, dir.file("missing/g.pgm")));
  // Writing through a symlink to /dev/full must report the failed write as false. The check is
  // skipped on systems without that device.
  if (fs::exists("/dev/full")) {  // the open succeeds, the write fails
    for (const char* name : {"full.png", "full.jpg", "full.pgm"}) {
      fs::create_symlink("/dev/full", dir.file(name));
      EXPECT_FALSE(SaveImage(gray, dir.file(name))) << name;
    }
  }
}

// Corrupt files give an empty image, never a crash or a huge allocation.
TEST(ImageFile, CorruptFilesReadAsEmpty) {
  KYRTest::TempDir dir;
  ASSERT_TRUE(SaveImage(KYRTest::RandomImage<PixelRGB>(64, 48, 10), dir.file("good.png")));
  ASSERT_TRUE(SaveImage(KYRTest::RandomImage<PixelRGB>(64, 48, 11), dir.file("good.bmp")));
  const std::vector<std::uint8_t> png = ReadBytes(dir.file("good.png"));
  const std::vector<std::uint8_t> bmp = ReadBytes(dir.file("good.bmp"));
  const std::vector<std::uint8_t> jpeg = ReadBytes(KYRTest::PhotoPath());

  auto truncated = [](std::vector<std::uint8_t> bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
  };
  auto patched = [](std::vector<std::uint8_t> bytes, std::size_t offset, std::vector<std::uint8_t> with) {
    for (std::size_t i = 0; i < with.size(); ++i) bytes[offset + i] = with[i];
    return bytes;
  };
  // A decoded file has the size its header states.
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    // A zero size means the file must read as empty. A nonzero size is the only size a decoded
    // image may have.
    Eigen::Vector2i sizeIfDecoded = Eigen::Vector2i::Zero();
  } cases[] = {
      {"empty.png", {}},
      {"text.png", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}},
      {"header-only.png", truncated(png, 33)},
      {"half.png", truncated(png, png.size() / 2)},
      {"huge-width.png", patched(png, 16, {0x00, 0x01, 0x86, 0xA0})},  // IHDR width 100000
      {"zero-height.png", patched(png, 20, {0, 0, 0, 0})},
      {"half.bmp", truncated(bmp, bmp.size() / 2), {64, 48}},
      {"huge.bmp", patched(bmp, 18, {0xA0, 0x86, 0x01, 0x00})},  // width 100000
      {"header-only.jpg", truncated(jpeg, 200)},
      {"pgm-short", {'P', '5', '\n', '9', ' ', '9', '\n', '2', '5', '5', '\n', 1, 2}, {9, 9}},
      {"huge.pgm-general", {'P', '5', '\n', '9', '9', '9', '9', '9', ' ', '9', '\n', '2', '5', '5', '\n', 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir.file(c.name), c.bytes);
    const ImageGray gray = ReadImage<PixelGray>(dir.file(c.name));
    const ImageRGB colour = ReadImage<PixelRGB>(dir.file(c.name));
    // Grey and colour reads must both meet the rule.
    EXPECT_TRUE(gray.empty() || gray.size() == c.sizeIfDecoded);
    EXPECT_TRUE(colour.empty() || colour.size() == c.sizeIfDecoded);
  }
  EXPECT_TRUE(ReadImage<PixelRGB>(dir.file("missing.png")).empty());
  // Reading a directory as an image also gives an empty image.
  EXPECT_TRUE(ReadImage<PixelGray>(dir.path()).empty());
}
