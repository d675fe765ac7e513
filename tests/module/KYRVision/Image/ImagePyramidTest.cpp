/*
 * Tests ImagePyramid and BuildImagePyramid: level sizes and scales for a level count and a factor,
 * and the early stop when a level would be too small. It also covers refused inputs and the
 * smoothed level 0. Each level's size is the previous one times the factor, truncated. Level 0
 * shares the input's pixels unless smoothing is asked for, and then it is a new blurred image.
 */
#include <gtest/gtest.h>

#include <memory>

#include "KYRVision/Image/ImageOP.h"
#include "KYRVision/Image/ImagePyramid.h"
#include "Photo.h"
#include "support/TestSupport.h"

using namespace KYRVision;

TEST(ImagePyramid, HalvingPyramidOfAFrame) {
  const auto frame = KYRTest::RandomImage<PixelGray>(640, 480, 1);
  ImagePyramid pyramid(4, 0.5);
  ASSERT_TRUE(pyramid.build(frame));
  ASSERT_EQ(pyramid.getNumLevels(), 4);
  const Eigen::Vector2i sizes[] = {{640, 480}, {320, 240}, {160, 120}, {80, 60}};
  const double scales[] = {1, 0.5, 0.25, 0.125};
  for (int level = 0; level < 4; ++level) {
    EXPECT_EQ(pyramid.getImage(level).mSize, sizes[level]);
    EXPECT_TRUE(pyramid.getImage(level).isContiguous());
    // The scale of level n is factor^n and the inverse scale is 1 / scale: level 3 gives 0.125 and
    // 8.
    EXPECT_EQ(pyramid.getScale(level), scales[level]);
    EXPECT_EQ(pyramid.getInverseScale(level), 1 / scales[level]);
  }
  // Level 0 shares the frame's pixels; level 1 is the half down-sampling of it.
  EXPECT_EQ(pyramid.getImage(0).mData, frame.mData);
  ImageGray half(320, 240);
  ASSERT_TRUE(DownsampleHalf(frame, half));
  // Both the pixel sums and a sample pixel must match DownsampleHalf on the same frame.
  EXPECT_EQ(SumAllChannels(half), SumAllChannels(pyramid.getImage(1)));
  EXPECT_EQ(pyramid.getImage(1).at(101, 77), half.at(101, 77));
}

TEST(ImagePyramid, OtherFactorsGiveTruncatedSizes) {
  const ImageGray frame(640, 480, PixelGray{{60}});
  struct Case {
    double factor;
    Eigen::Vector2i second;
  };
  // 640 * 0.66 = 422.4 and 480 * 0.66 = 316.8 truncate to 422 x 316; 0.75 gives exactly 480 x 360.
  // A constant frame must stay 60 out to the last corner.
  for (const auto& c : {Case{0.66, {422, 316}}, Case{0.75, {480, 360}}}) {
    std::vector<ImageGray> levels;
    ASSERT_TRUE(BuildImagePyramid(frame, levels, 2, c.factor));
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[1].mSize, c.second);
    EXPECT_EQ(levels[1].at(c.second.x() - 1, c.second.y() - 1)[0], 60);
  }
}

TEST(ImagePyramid, BuildStopsBeforeALevelSmallerThanFivePixels) {
  const ImageGray small(32, 32, PixelGray{{9}});
  auto pyramid = std::make_shared<ImagePyramid>(4, 0.5);
  // 32 → 16 → 8, then the 4 x 4 level is below five pixels: build returns false but keeps the
  // three levels it made.
  EXPECT_FALSE(pyramid->build(small));
  ASSERT_EQ(pyramid->getNumLevels(), 3);
  EXPECT_EQ(pyramid->getImage(2).mSize, Eigen::Vector2i(8, 8));
  EXPECT_EQ(pyramid->getScales().size(), 3u);
  EXPECT_EQ(pyramid->getInverseScales().size(), 3u);
  // Levels past the end, or negative, return empty images.
  EXPECT_TRUE(pyramid->getImage(3).empty());
  EXPECT_TRUE(pyramid->getImage(-1).empty());
  EXPECT_EQ(pyramid->getRequestedNumLevels(), 4);

  // A later frame that fits gets every level again.
  EXPECT_TRUE(pyramid->build(ImageGray(64, 64)));
  EXPECT_EQ(pyramid->getNumLevels(), 4);
  EXPECT_EQ(pyramid->getScales().size(), 4u);
}

TEST(ImagePyramid, RefusesEmptyImagesAndFactorsOutsideTheUnitRange) {
  std::vector<ImageGray> levels;
  EXPECT_FALSE(BuildImagePyramid(ImageGray(), levels, 3, 0.5));
  EXPECT_TRUE(levels.empty());
  // Factors of zero, below zero, above one and NaN are all refused.
  for (double factor : {0.0, -0.5, 1.5, std::nan("")})
    EXPECT_FALSE(BuildImagePyramid(ImageGray(64, 64), levels, 3, factor)) << factor;
  ImagePyramid pyramid(3, 0.5);
  EXPECT_FALSE(pyramid.build(ImageGray()));
  EXPECT_EQ(pyramid.getNumLevels(), 0);
  // After a refused build there are no levels, yet the scale list keeps one entry.
  EXPECT_EQ(pyramid.getScales().size(), 1u);
}

TEST(ImagePyramid, InitScalesWithZeroOrOneLevelKeepsOneEntry) {
  ImagePyramid pyramid;
  for (int n : {0, 1}) {
    pyramid.initScales(std::uint8_t(n), 0.5);
    EXPECT_EQ(pyramid.getScales(), std::vector<double>{1.0});
    EXPECT_EQ(pyramid.getInverseScales(), std::vector<double>{1.0});
  }
}

TEST(ImagePyramid, SmoothedBuildBlursLevelZeroIntoANewImage) {
  const ImageGray photo = KYRTest::LoadPhoto<PixelGray>();
  ASSERT_FALSE(photo.empty());
  ImagePyramid pyramid(3, 0.5);
  // The smoothing arguments match the GaussianBlur call below, so level 0 must equal that blur,
  // checked on every 13th column of every 11th row.
  ASSERT_TRUE(pyramid.build(photo, true, 5, false, 1.0));
  ImageGray blurred;
  ASSERT_TRUE(GaussianBlur(photo, blurred, 5, false, nullptr, false, 1.0));
  const ImageGray& level0 = pyramid.getImage(0);
  EXPECT_NE(level0.mData, photo.mData);
  for (int y = 0; y < photo.height(); y += 11)
    for (int x = 0; x < photo.width(); x += 13) ASSERT_EQ(level0.at(x, y), blurred.at(x, y));
  // Rebuilding does not disturb the level 0 that an earlier holder kept.
  const ImageGray kept = level0;
  const auto before = kept.clone();
  // Rebuilding from a zero image must not write into the buffer that kept still holds, so its sum
  // stays that of the earlier blur.
  ASSERT_TRUE(pyramid.build(ImageGray(photo.mSize), true, 5, false, 1.0));
  EXPECT_EQ(SumAllChannels(kept), SumAllChannels(before));
}
