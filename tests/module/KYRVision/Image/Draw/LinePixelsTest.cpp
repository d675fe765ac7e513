#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <random>

#include "KYRVision/Image/Draw/Draw.h"
#include "KYRVision/Image/Draw/LineRowRuns.h"

using namespace KYRVision;

namespace {

using Pixels = std::vector<Eigen::Vector2i>;

Pixels Line(std::initializer_list<std::pair<int, int>> points) {
  Pixels pixels;
  for (const auto& p : points) pixels.emplace_back(p.first, p.second);
  return pixels;
}

}  // namespace

struct LinePixelsCase {
  const char* name;
  Eigen::Vector2i start, end;
  bool noClipping;
  Pixels expected;
};

TEST(GetLinePixels, KnownSegments) {
  const ImageGray image(10, 10);
  const LinePixelsCase cases[] = {
      {"vertical upwards", {5, 9}, {5, 2}, false,
       Line({{5, 2}, {5, 3}, {5, 4}, {5, 5}, {5, 6}, {5, 7}, {5, 8}, {5, 9}})},
      {"horizontal leftwards", {4, 1}, {1, 1}, false, Line({{1, 1}, {2, 1}, {3, 1}, {4, 1}})},
      {"shallow", {0, 0}, {3, 1}, false, Line({{0, 0}, {1, 0}, {2, 1}, {3, 1}})},
      {"steep backwards", {1, 3}, {0, 0}, false, Line({{1, 3}, {1, 2}, {0, 1}, {0, 0}})},
      {"single pixel", {4, 4}, {4, 4}, false, Line({{4, 4}})},
      {"clipped", {-3, 2}, {2, 2}, false, Line({{0, 2}, {1, 2}, {2, 2}})},
      {"outside, clipped", {-5, -5}, {-1, -2}, false, {}},
      {"outside, not clipped", {-5, -2}, {-1, -2}, true,
       Line({{-5, -2}, {-4, -2}, {-3, -2}, {-2, -2}, {-1, -2}})},
  };
  for (const auto& c : cases) EXPECT_EQ(GetLinePixels(image, c.start, c.end, c.noClipping), c.expected) << c.name;
  EXPECT_TRUE(GetLinePixels(ImageGray(), {0, 0}, {3, 3}, true).empty()) << "empty image";
}

// Every segment between two points of a small grid: both ends, one pixel per
// step along the major axis, each step to an 8-neighbour.
TEST(GetLinePixels, EverySegmentIsAConnectedPath) {
  const ImageGray image(4, 4);
  for (int x0 = -6; x0 <= 6; ++x0)
    for (int y0 = -6; y0 <= 6; ++y0)
      for (int x1 = -6; x1 <= 6; ++x1)
        for (int y1 = -6; y1 <= 6; ++y1) {
          const Pixels pixels = GetLinePixels(image, {x0, y0}, {x1, y1}, true);
          ASSERT_EQ(int(pixels.size()), std::max(std::abs(x1 - x0), std::abs(y1 - y0)) + 1);
          if (x0 != x1 && y0 != y1) {
            ASSERT_EQ(pixels.front(), Eigen::Vector2i(x0, y0));
            ASSERT_EQ(pixels.back(), Eigen::Vector2i(x1, y1));
          }
          for (std::size_t i = 1; i < pixels.size(); ++i)
            ASSERT_EQ((pixels[i] - pixels[i - 1]).cwiseAbs().maxCoeff(), 1);
        }
}

TEST(GetLinePixels, ClippedSegmentsFromFarAwayStayInside) {
  const ImageGray image(30, 20);
  const Pixels pixels = GetLinePixels(image, {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, false);
  ASSERT_FALSE(pixels.empty());
  for (const auto& p : pixels) EXPECT_TRUE(image.contains(p.x(), p.y())) << p.transpose();
}

namespace {

// Row -> (lowest, highest) column, and the number of pixels in the row.
using RowRuns = std::map<std::int64_t, std::pair<std::pair<std::int64_t, std::int64_t>, std::int64_t>>;

RowRuns RunsOfPixels(const Pixels& pixels) {
  RowRuns rows;
  for (const auto& p : pixels) {
    auto it = rows.find(p.y());
    if (it == rows.end()) {
      rows[p.y()] = {{p.x(), p.x()}, 1};
    } else {
      it->second.first.first = std::min<std::int64_t>(it->second.first.first, p.x());
      it->second.first.second = std::max<std::int64_t>(it->second.first.second, p.x());
      ++it->second.second;
    }
  }
  return rows;
}

RowRuns RunsComputed(const Eigen::Vector2i& a, const Eigen::Vector2i& b, std::int64_t first, std::int64_t last) {
  RowRuns rows;
  ForEachLineRowRun(a, b, first, last, [&](std::int64_t y, std::int64_t lo, std::int64_t hi) {
    rows[y] = {{lo, hi}, hi - lo + 1};
  });
  return rows;
}

}  // namespace

// The row runs computed without walking the line are exactly the walked
// pixels: every segment of a small grid in both directions, then long ones.
TEST(LineRowRuns, MatchTheWalkedPixels) {
  const ImageGray image(4, 4);
  for (int x0 = -6; x0 <= 6; ++x0)
    for (int y0 = -6; y0 <= 6; ++y0)
      for (int x1 = -6; x1 <= 6; ++x1)
        for (int y1 = -6; y1 <= 6; ++y1) {
          const Eigen::Vector2i a(x0, y0), b(x1, y1);
          ASSERT_EQ(RunsComputed(a, b, -100, 100), RunsOfPixels(GetLinePixels(image, a, b, true)))
              << a.transpose() << " -> " << b.transpose();
        }
  std::mt19937 rng(4);
  std::uniform_int_distribution<int> c(-3000, 3000);
  for (int i = 0; i < 500; ++i) {
    const Eigen::Vector2i a(c(rng), c(rng) / (i % 7 + 1)), b(c(rng), c(rng) / (i % 5 + 1));
    const RowRuns all = RunsOfPixels(GetLinePixels(image, a, b, true));
    ASSERT_EQ(RunsComputed(a, b, -5000, 5000), all) << a.transpose() << " -> " << b.transpose();
    // Asking for a band of rows gives exactly those rows.
    RowRuns band;
    for (const auto& row : all)
      if (row.first >= -20 && row.first <= 35) band.insert(row);
    ASSERT_EQ(RunsComputed(a, b, -20, 35), band);
  }
}

// Ends at the extremes of int32: the runs of the first rows still chain up
// from the start, and the last row ends at the end.
TEST(LineRowRuns, ExtremeEnds) {
  const Eigen::Vector2i a(INT_MIN, 0), b(INT_MAX, 3);
  const RowRuns runs = RunsComputed(a, b, 0, 3);
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs.at(0).first.first, INT_MIN);
  EXPECT_EQ(runs.at(3).first.second, INT_MAX);
  for (std::int64_t y = 1; y <= 3; ++y) EXPECT_EQ(runs.at(y).first.first, runs.at(y - 1).first.second + 1);
  const RowRuns steep = RunsComputed({5, INT_MIN}, {-5, INT_MAX}, -2, 2);
  ASSERT_EQ(steep.size(), 5u);
  for (const auto& row : steep) EXPECT_EQ(row.second.second, 1);
}
