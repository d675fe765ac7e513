/*
 * Tests the basics of Image: creation, copies that share pixels, clone, views made by roi, and
 * resize. Copies share one buffer, and clone makes a packed copy of its own. A view keeps its
 * parent's buffer and row length in pixels and records its offset into it, so its pixels are the
 * parent's. resize keeps bytes in buffer order, and other holders of a shared buffer keep their
 * own pixels.
 */
#include <gtest/gtest.h>

#include "KYRVision/Image/Image.h"
#include "support/TestSupport.h"

using namespace KYRVision;

TEST(Image, CreateWithZeroSideHasBufferButIsEmpty) {
  ImageGray image;
  EXPECT_TRUE(image.empty());
  image.create(Eigen::Vector2i(0, 5));
  // A zero side still allocates a buffer, but the image counts as empty.
  EXPECT_TRUE(image.mBuffers != nullptr);
  EXPECT_TRUE(image.empty());
}

TEST(Image, CreateIsZeroedAndContiguous) {
  ImageRGB image(5, 3);
  EXPECT_EQ(image.mChannels, 3);
  // Five RGB pixels of three bytes make 15 row bytes; mPixelCount is 5 x 3 = 15.
  EXPECT_EQ(image.mRowBytes, 15);
  EXPECT_EQ(image.mPixelCount, 15);
  EXPECT_TRUE(image.isContiguous());
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(image.at(x, y), (PixelRGB{{0, 0, 0}}));
}

TEST(Image, CopiesSharePixelsAndCloneDoesNot) {
  ImageGray a(4, 4, PixelGray{{7}});
  ImageGray shared = a;
  ImageGray deep = a.clone();
  a.at(1, 1)[0] = 99;
  EXPECT_EQ(shared.at(1, 1)[0], 99);
  EXPECT_EQ(deep.at(1, 1)[0], 7);
}

struct RoiCase {
  int x, y, w, h;
  bool accepted;
};

TEST(Image, RoiAcceptsExactlyTheRectanglesInside) {
  const ImageGray parent(10, 8);
  // A rectangle is accepted only if it is non-empty and lies inside 10 x 8: (3, 2, 7, 6) ends
  // exactly at the edge, while a width of 8 runs one column past it.
  const RoiCase cases[] = {
      {0, 0, 10, 8, true}, {3, 2, 7, 6, true},   {3, 2, 8, 6, false}, {10, 0, 1, 1, false},
      {0, 0, 0, 1, false}, {-1, 0, 2, 2, false}, {0, 7, 1, 1, true},  {0, 7, 1, 2, false},
  };
  for (const auto& c : cases) {
    const ImageGray view = parent.roi(c.x, c.y, c.w, c.h);
    EXPECT_EQ(!view.empty(), c.accepted) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    if (!c.accepted) {
      // A refused roi comes back with no buffer, no data and a zero row length.
      EXPECT_EQ(view.mBuffers, nullptr);
      EXPECT_EQ(view.mData, nullptr);
      EXPECT_EQ(view.mRowPixels, 0);
    }
  }
}

TEST(Image, ViewOfViewAddressesParentPixels) {
  ImageGray parent(20, 20);
  ImageGray outer = parent.roi(3, 4, 10, 10);
  ImageGray inner = outer.roi(2, 5, 3, 3);
  // Offsets add up, (3 + 2, 4 + 5) = (5, 9), while the pixel count and row length stay the
  // parent's 400 and 20.
  EXPECT_EQ(inner.mOffset, Eigen::Vector2i(5, 9));
  EXPECT_EQ(inner.mPixelCount, 400);
  EXPECT_EQ(inner.mRowPixels, 20);
  inner.at(0, 0)[0] = 42;
  EXPECT_EQ(parent.at(5, 9)[0], 42);
}

TEST(Image, CloneOfViewIsPackedCopyOfTheView) {
  const auto view = KYRTest::RandomView<PixelRGB>(7, 5, 1);
  ASSERT_FALSE(view.isContiguous());
  const ImageRGB copy = view.clone();
  EXPECT_TRUE(copy.isContiguous());
  EXPECT_EQ(copy.mOffset, Eigen::Vector2i(0, 0));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(copy.at(x, y), view.at(x, y));
}

TEST(Image, FullSizeViewIsContiguous) {
  ImageGray parent(6, 4);
  EXPECT_TRUE(parent.roi(0, 0, 6, 4).isContiguous());
  // A narrower view skips a pixel at the end of each row, so its rows are not packed.
  EXPECT_FALSE(parent.roi(0, 0, 5, 4).isContiguous());
}

TEST(Image, CloneOfEmptyHasNoBuffer) {
  ImageGray image;
  image.create(Eigen::Vector2i(0, 0));
  EXPECT_EQ(image.clone().mBuffers, nullptr);
}

TEST(Image, ResizeKeepsSurvivingBytesAndZeroesTheRest) {
  ImageGray image(4, 2, PixelGray{{5}});
  image.resize(Eigen::Vector2i(4, 2));
  EXPECT_EQ(image.at(3, 1)[0], 5);
  image.resize(Eigen::Vector2i(5, 3));
  EXPECT_EQ(image.mRowPixels, 5);
  // Bytes keep their buffer order, not their rows: the old 4 x 2 filled the first 8 of the new 15,
  // and the rest are zero.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(image.mData[i][0], i < 8 ? 5 : 0) << i;
}

TEST(Image, ResizeOfSharedBufferLeavesOtherHoldersIntact) {
  ImageGray image(4, 4, PixelGray{{3}});
  const ImageGray other = image;
  image.resize(Eigen::Vector2i(64, 64));
  // The other holder still reads its old pixels, from the start of its own buffer.
  EXPECT_EQ(other.at(3, 3)[0], 3);
  EXPECT_EQ(other.mData, other.mBuffers->data());
}
