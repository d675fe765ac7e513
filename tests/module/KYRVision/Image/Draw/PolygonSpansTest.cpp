#include <gtest/gtest.h>

#include <random>

#include "KYRVision/Image/Draw/Draw.h"

using namespace KYRVision;

namespace {

using Polygon = std::vector<Eigen::Vector2i>;
using Spans = std::vector<std::pair<std::int32_t, std::int32_t>>;

Spans Constant(int count, int start, int end) { return Spans(std::size_t(count), {start, end}); }

// The unclipped rasterisation: every edge pixel by pixel, row extents, then
// clamping. Only usable for moderate coordinates.
PolygonSpans Reference(const ImageGray& image, const Polygon& polygon) {
  const int w = image.width(), h = image.height();
  std::vector<std::vector<int>> rows(static_cast<std::size_t>(h));
  for (std::size_t i = 0; i < polygon.size(); ++i)
    for (const auto& p : GetLinePixels(image, polygon[i], polygon[(i + 1) % polygon.size()], true))
      if (p.y() >= 0 && p.y() < h) rows[std::size_t(p.y())].push_back(p.x());
  PolygonSpans spans;
  spans.mMinX = w;
  for (int y = 0; y < h; ++y) {
    const auto& xs = rows[std::size_t(y)];
    if (xs.size() < 2) continue;
    const int start = std::max(*std::min_element(xs.begin(), xs.end()), 0);
    const int end = std::min(*std::max_element(xs.begin(), xs.end()), w - 1);
    spans.mSpans.emplace_back(start, end);
    if (spans.mFirstRow < 0) spans.mFirstRow = y;
    spans.mLastRow = y;
    spans.mMinX = std::min(spans.mMinX, start);
    spans.mMaxX = std::max(spans.mMaxX, end);
  }
  return spans;
}

}  // namespace

TEST(ComputePolygonSpans, Triangle) {
  const ImageGray image(20, 20);
  const PolygonSpans spans = ComputePolygonSpans(image, {{2, 2}, {8, 2}, {2, 8}});
  EXPECT_EQ(spans.mFirstRow, 2);
  EXPECT_EQ(spans.mLastRow, 8);
  EXPECT_EQ(spans.mMinX, 2);
  EXPECT_EQ(spans.mMaxX, 8);
  const Spans expected = {{2, 8}, {2, 7}, {2, 6}, {2, 5}, {2, 4}, {2, 3}, {2, 2}};
  EXPECT_EQ(spans.mSpans, expected);
}

struct SpansCase {
  const char* name;
  Polygon polygon;
  int firstRow, lastRow, minX, maxX;
  Spans spans;
};

TEST(ComputePolygonSpans, ClampingAndDegenerateShapes) {
  const ImageGray image(12, 10);
  const SpansCase cases[] = {
      {"above row 0", {{2, -3}, {6, -3}, {6, 2}, {2, 2}}, 0, 2, 2, 6, Constant(3, 2, 6)},
      {"right of the image", {{8, 4}, {15, 4}, {15, 6}, {8, 6}}, 4, 6, 8, 11, Constant(3, 8, 11)},
      {"one row", {{3, 5}, {9, 5}, {6, 5}}, 5, 5, 3, 9, {{3, 9}}},
      {"segment", {{1, 1}, {4, 4}}, 1, 4, 1, 4, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},
      {"one vertex", {{3, 3}}, -1, -1, 12, -1, {}},
      {"no vertex", {}, -1, -1, 12, -1, {}},
      {"below the image", {{2, 10}, {6, 10}, {6, 14}}, -1, -1, 12, -1, {}},
      // Column -1 is a real column, not "no pixel yet": with the left edge
      // rasterised first, every row must still get its span.
      {"left edge at -1", {{-1, 4}, {-1, 1}, {5, 1}, {5, 4}}, 1, 4, 0, 5, Constant(4, 0, 5)},
      // Rows beside the image are kept with start > end; min x and max x
      // start from the width and -1.
      {"right beside", {{14, 2}, {17, 2}, {17, 3}, {14, 3}}, 2, 3, 12, 11, Constant(2, 14, 11)},
      {"left beside", {{-9, 6}, {-4, 6}, {-4, 7}}, 6, 7, 0, -1, Constant(2, 0, -4)},
  };
  for (const auto& c : cases) {
    const PolygonSpans spans = ComputePolygonSpans(image, c.polygon);
    EXPECT_EQ(spans.mFirstRow, c.firstRow) << c.name;
    EXPECT_EQ(spans.mLastRow, c.lastRow) << c.name;
    EXPECT_EQ(spans.mMinX, c.minX) << c.name;
    EXPECT_EQ(spans.mMaxX, c.maxX) << c.name;
    EXPECT_EQ(spans.mSpans, c.spans) << c.name;
  }
  EXPECT_TRUE(ComputePolygonSpans(ImageGray(), {{0, 0}, {3, 0}, {3, 3}}).mSpans.empty());
}

// Far-away vertices: only the image's rows are rasterised, so these finish at
// once and fill what the clamping of the plain rasterisation fills.
TEST(ComputePolygonSpans, FarAwayVertices) {
  const ImageGray image(20, 20);
  const PolygonSpans wedge = ComputePolygonSpans(image, {{-1, 2}, {1000000000, 10}, {-1, 18}});
  EXPECT_EQ(wedge.mFirstRow, 2);
  EXPECT_EQ(wedge.mLastRow, 18);
  EXPECT_EQ(wedge.mSpans, Constant(17, 0, 19));

  const int far = 1000000000;
  const PolygonSpans enclosing = ComputePolygonSpans(image, {{-far, -far}, {far, -far}, {far, far}, {-far, far}});
  EXPECT_EQ(enclosing.mFirstRow, 0);
  EXPECT_EQ(enclosing.mLastRow, 19);
  EXPECT_EQ(enclosing.mSpans, Constant(20, 0, 19));
  EXPECT_EQ(enclosing.mMinX, 0);
  EXPECT_EQ(enclosing.mMaxX, 19);

  // A thin sliver crossing the image diagonally from far outside.
  const PolygonSpans sliver = ComputePolygonSpans(image, {{-far, -far}, {far, far}, {far, far - 4}});
  ASSERT_GE(sliver.mFirstRow, 0);
  for (std::size_t i = 0; i < sliver.mSpans.size(); ++i) {
    const int row = sliver.mFirstRow + int(i);
    EXPECT_LE(std::abs(sliver.mSpans[i].first - row), 1) << row;
  }
}

// Moderate coordinates, where the plain rasterisation is affordable: the
// row-wise computation gives exactly its spans.
TEST(ComputePolygonSpans, MatchesThePlainRasterisation) {
  const ImageGray image(23, 17);
  std::mt19937 rng(21);
  std::uniform_int_distribution<int> x(-40, 60), y(-30, 45), count(2, 7);
  for (int trial = 0; trial < 2000; ++trial) {
    Polygon polygon(std::size_t(count(rng)));
    for (auto& v : polygon) v = Eigen::Vector2i(x(rng), y(rng));
    const PolygonSpans got = ComputePolygonSpans(image, polygon);
    const PolygonSpans want = Reference(image, polygon);
    ASSERT_EQ(got.mFirstRow, want.mFirstRow) << trial;
    ASSERT_EQ(got.mLastRow, want.mLastRow) << trial;
    ASSERT_EQ(got.mMinX, want.mMinX) << trial;
    ASSERT_EQ(got.mMaxX, want.mMaxX) << trial;
    ASSERT_EQ(got.mSpans, want.mSpans) << trial;
  }
}
