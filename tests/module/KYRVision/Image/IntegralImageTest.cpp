/*
 * Checks ComputeIntegralImage and ComputeSquaredIntegralImage against direct sums. Table entry (x,
 * y) holds the sum, or the sum of squares, of the source pixels from the region's corner through x
 * and y further on, both ends included. So any rectangle's sum comes from four entries. Other
 * tests cover views, refused regions, and agreement between the vector path and the scalar path
 * forced by ScopedScalarPath.
 */
#include <gtest/gtest.h>

#include "KYRVision/Core/Simd.h"
#include "KYRVision/Image/ImageOP.h"
#include "support/TestSupport.h"

using namespace KYRVision;

namespace {

std::uint64_t DirectSum(const ImageGray& s, int x0, int y0, int x1, int y1, bool squared) {
  std::uint64_t sum = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      const std::uint64_t v = s.at(x, y)[0];
      // A square is at most 65025, so 64-bit sums over these small regions cannot overflow.
      sum += squared ? v * v : v;
    }
  return sum;
}

// Inclusive rectangle sum from the table, terms on row or column -1 taken as 0.
std::uint64_t RectangleSum(const ImageU64& t, int a, int b, int c, int d) {
  auto at = [&](int x, int y) -> std::uint64_t { return x < 0 || y < 0 ? 0 : t.at(x, y)[0]; };
  // Inclusion–exclusion: the strips left of and above the rectangle are taken away, and their
  // overlap, taken away twice, is added back. Unsigned wrap-around in the middle cancels, so the
  // total is exact.
  return at(c, d) - at(a - 1, d) - at(c, b - 1) + at(a - 1, b - 1);
}

}  // namespace

TEST(IntegralImage, RegionsOfEveryShapeMatchDirectSums) {
  // Widths below, at and past the four-column vector step; origins inside a view.
  const auto source = KYRTest::RandomView<PixelGray>(40, 30, 12);
  const Eigen::Vector4i regions[] = {{0, 0, 1, 1}, {3, 4, 17, 1}, {5, 2, 1, 9},  {7, 7, 3, 5},
                                     {1, 1, 5, 5}, {0, 0, 40, 30}, {12, 9, 27, 21}};
  for (bool squared : {false, true})
    for (const auto& r : regions) {
      // The table is sized to the region's width and height, r[2] x r[3].
      ImageU64 table(r[2], r[3]);
      const bool ok = squared ? ComputeSquaredIntegralImage(source, r.head<2>(), r.head<2>(), table)
                              : ComputeIntegralImage(source, r.head<2>(), r.head<2>(), table);
      ASSERT_TRUE(ok);
      for (int y = 0; y < r[3]; ++y)
        for (int x = 0; x < r[2]; ++x)
          ASSERT_EQ(table.at(x, y)[0], DirectSum(source, r[0], r[1], r[0] + x, r[1] + y, squared))
              << r.transpose() << " at " << x << "," << y;
      // Any rectangle's sum comes from four entries.
      const int a = r[2] / 3, b = r[3] / 2, c = r[2] - 1, d = r[3] - 1;
      // a and b pick an inner corner: for the 17 x 1 region, a = 5 and b = 0.
      EXPECT_EQ(RectangleSum(table, a, b, c, d), DirectSum(source, r[0] + a, r[1] + b, r[0] + c, r[1] + d, squared));
    }
}

TEST(IntegralImage, ConstantRegion) {
  const ImageGray flat(9, 6, PixelGray{{250}});
  ImageU64 sums(9, 6), squares(9, 6);
  ASSERT_TRUE(ComputeIntegralImage(flat, {0, 0}, {8, 5}, sums));
  ASSERT_TRUE(ComputeSquaredIntegralImage(flat, {0, 0}, {8, 5}, squares));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 9; ++x) {
      // Entry (x, y) covers (x + 1)(y + 1) pixels of 250; for example (8, 5) gives 54 * 250 =
      // 13500.
      ASSERT_EQ(sums.at(x, y)[0], std::uint64_t(x + 1) * (y + 1) * 250);
      ASSERT_EQ(squares.at(x, y)[0], std::uint64_t(x + 1) * (y + 1) * 250 * 250);
    }
}

TEST(IntegralImage, RegionOutsideTheSourceIsRefused) {
  const ImageGray source(10, 8);
  // A 4 x 3 table from (7, 0) would reach column 10 of a 10-wide source, and from (0, 6) would
  // reach row 8. All four origins must be refused with the table left at 5.
  const Eigen::Vector2i origins[] = {{-1, 0}, {0, -1}, {7, 0}, {0, 6}};
  for (const auto& origin : origins) {
    ImageU64 table(4, 3, PixelU64{{5}});
    EXPECT_FALSE(ComputeIntegralImage(source, origin, origin, table)) << origin.transpose();
    EXPECT_EQ(table.at(0, 0)[0], 5u);
  }
  ImageU64 empty;
  // An empty table is refused as well.
  EXPECT_FALSE(ComputeIntegralImage(source, {0, 0}, {0, 0}, empty));
}

TEST(IntegralImage, Avx2AndScalarAgreeOnOddWidthsAndViews) {
  // Widths 1 to 67 cover every remainder around the four-column step, each seeded with its own
  // width.
  for (int width = 1; width <= 67; ++width)
    for (bool view : {false, true})
      for (bool squared : {false, true}) {
        const ImageGray source = view ? KYRTest::RandomView<PixelGray>(width, 5, std::uint32_t(width))
                                      : KYRTest::RandomImage<PixelGray>(width, 5, std::uint32_t(width));
        ImageU64 fast(width, 5), slow(width, 5);
        auto run = [&](ImageU64& out) {
          return squared ? ComputeSquaredIntegralImage(source, {0, 0}, {0, 0}, out)
                         : ComputeIntegralImage(source, {0, 0}, {0, 0}, out);
        };
        ASSERT_TRUE(run(fast));
        {
          // The scalar path is forced only inside this block.
          ScopedScalarPath scalar;
          ASSERT_TRUE(run(slow));
        }
        for (int y = 0; y < 5; ++y)
          for (int x = 0; x < width; ++x) ASSERT_EQ(fast.at(x, y)[0], slow.at(x, y)[0]) << width;
      }
}
