#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "KYRVision/Core/ParallelFor.h"
#include "KYRVision/Core/Simd.h"
#include "KYRVision/Feature/FastCornerDetector.h"
#include "support/TestSupport.h"

using namespace KYRVision;

namespace {

constexpr std::uint8_t kBackground = 40;

// A single pixel brighter than a flat background by `strength` is one corner
// of exactly that strength: its whole circle lies `strength` below it.
void AddDot(ImageGray& image, int x, int y, int strength) {
  image.at(x, y)[0] = std::uint8_t(kBackground + strength);
}

ImageGray Flat(int width, int height) { return ImageGray(width, height, PixelGray{{kBackground}}); }

FastCornerDetector MakeDetector(int columns, int rows, std::int64_t budget, int distance) {
  FastCornerDetector detector;
  EXPECT_TRUE(detector.configure(columns, rows, budget, distance));
  return detector;
}

// 3 x 3 box filter (edges clamped). Flat shapes have runs of equally strong
// corners that suppress each other; a little blur gives them single maxima.
ImageGray Blurred(const ImageGray& image) {
  ImageGray out(image.width(), image.height());
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          sum += image.at(std::clamp(x + dx, 0, image.width() - 1), std::clamp(y + dy, 0, image.height() - 1))[0];
      out.at(x, y)[0] = std::uint8_t(sum / 9);
    }
  return out;
}

// Random overlapping blobs, blurred a little: rich in corners at all scales.
ImageGray Texture(int width, int height, std::uint32_t seed) {
  std::mt19937 rng(seed);
  ImageGray image(width, height, PixelGray{{100}});
  std::uniform_int_distribution<int> px(0, width - 1), py(0, height - 1), size(4, 30), grey(0, 255);
  for (int i = 0; i < 400; ++i) {
    const int x0 = px(rng), y0 = py(rng), w = size(rng), h = size(rng);
    const std::uint8_t value = std::uint8_t(grey(rng));
    for (int y = y0; y < std::min(height, y0 + h); ++y)
      for (int x = x0; x < std::min(width, x0 + w); ++x) image.at(x, y)[0] = value;
  }
  return Blurred(image);
}

std::multiset<int> Strengths(const std::vector<RawCorner>& corners) {
  std::multiset<int> s;
  for (const RawCorner& c : corners) s.insert(c.score);
  return s;
}

void ExpectSameDetections(const std::vector<FastCorner>& a, const std::vector<FastCorner>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].x, b[i].x) << i;
    EXPECT_EQ(a[i].y, b[i].y) << i;
    EXPECT_EQ(a[i].score, b[i].score) << i;
    EXPECT_EQ(a[i].level, b[i].level) << i;
    EXPECT_EQ(a[i].descriptors, b[i].descriptors) << i;
  }
}

}  // namespace

TEST(FastCornerDetector, GridGeometry) {
  struct Case {
    int width, height, columns, rows;
    int cellWidth, cellHeight;
    std::vector<std::array<int, 4>> cells;  // x0, y0, view width, view height
  };
  const Case cases[] = {
      {640, 480, 2, 2, 305, 225, {{15, 15, 311, 231}, {320, 15, 308, 231}, {15, 240, 311, 228}, {320, 240, 308, 228}}},
      {640, 480, 3, 2, 203, 225,
       {{15, 15, 209, 231}, {218, 15, 209, 231}, {421, 15, 207, 231},
        {15, 240, 209, 228}, {218, 240, 209, 228}, {421, 240, 207, 228}}},
      {100, 60, 1, 1, 70, 30, {{15, 15, 73, 33}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " grid " << c.columns << "x" << c.rows);
    FastCornerDetector detector = MakeDetector(c.columns, c.rows, 100, 2);
    // A second initialize replaces the grid instead of adding to it.
    ASSERT_TRUE(detector.initialize(c.width + 10, c.height + 10));
    ASSERT_TRUE(detector.initialize(c.width, c.height));
    EXPECT_EQ(c.cellWidth, detector.cellWidth);
    EXPECT_EQ(c.cellHeight, detector.cellHeight);
    ASSERT_TRUE(detector.detect(Flat(c.width, c.height), 1, false, nullptr, 0.5));
    ASSERT_EQ(c.cells.size(), detector.cells.size());
    ASSERT_EQ(c.cells.size(), detector.cellCorners.size());
    for (std::size_t i = 0; i < c.cells.size(); ++i) {
      const auto& cell = detector.cells[i];
      EXPECT_EQ(int(i), cell.index);
      EXPECT_EQ(c.cells[i][0], cell.x0) << i;
      EXPECT_EQ(c.cells[i][1], cell.y0) << i;
      EXPECT_EQ(c.cells[i][2], cell.view.width()) << i;
      EXPECT_EQ(c.cells[i][3], cell.view.height()) << i;
    }
    EXPECT_EQ(c.width, detector.mask.width());
    EXPECT_EQ(15, detector.borderX);
    ASSERT_NE(nullptr, detector.pattern);
    EXPECT_EQ(360u, detector.pattern->rotatedPatterns.size());
  }
}

TEST(FastCornerDetector, RefusesSettingsThatCannotWork) {
  FastCornerDetector detector;
  EXPECT_FALSE(detector.configure(0, 2, 100, 2));
  EXPECT_FALSE(detector.configure(2, -1, 100, 2));
  EXPECT_FALSE(detector.configure(2, 2, -1, 2));
  EXPECT_EQ(0, detector.gridCols);
  EXPECT_FALSE(detector.initialize(640, 480));  // no grid yet

  struct Distance {
    int given, kept;
  };
  for (const Distance d : {Distance{-4, 0}, Distance{5, 5}, Distance{300, 255}}) {
    ASSERT_TRUE(detector.configure(2, 2, 2500, d.given));
    EXPECT_EQ(d.kept, detector.minDistance);
  }
  EXPECT_FALSE(detector.initialize(0, 480));
  ASSERT_TRUE(detector.initialize(640, 480, 4, 6));

  // A grid finer than the searched area would make cells of no pixels, one
  // per grid slot; a refused initialize keeps the previous grid.
  struct Grid {
    int columns, rows, width, height;
    bool accepted;
  };
  for (const Grid g : {Grid{1, 1, 30, 100, false}, Grid{1, 1, 31, 31, true}, Grid{1, 1, 20, 20, false},
                       Grid{100000, 100000, 640, 480, false}, Grid{10, 12, 40, 42, true},
                       Grid{11, 1, 40, 42, false}, Grid{1, 13, 40, 42, false}}) {
    SCOPED_TRACE(testing::Message() << g.columns << "x" << g.rows << " on " << g.width << "x" << g.height);
    FastCornerDetector fine = MakeDetector(2, 2, 100, 2);
    ASSERT_TRUE(fine.initialize(640, 480));
    ASSERT_TRUE(fine.configure(g.columns, g.rows, 100, 2));
    EXPECT_EQ(g.accepted, fine.initialize(g.width, g.height));
    const std::size_t cells = g.accepted ? std::size_t(g.columns) * std::size_t(g.rows) : 4u;
    EXPECT_EQ(cells, fine.cells.size());
    EXPECT_EQ(g.accepted ? g.width : 640, fine.mask.width());
  }
  EXPECT_EQ(19, detector.borderX);
  EXPECT_EQ(21, detector.borderY);
}

TEST(FastCornerDetector, FailedDetectLeavesNoCorners) {
  const ImageGray image = Texture(160, 120, 1);
  FastCornerDetector detector = MakeDetector(2, 2, 200, 2);
  EXPECT_FALSE(detector.detect(image, 1, false, nullptr, 0.5));  // not initialized
  ASSERT_TRUE(detector.initialize(160, 120));
  ASSERT_TRUE(detector.detect(image, 1, false, nullptr, 0.5));
  ASSERT_FALSE(detector.corners.empty());

  struct Case {
    const char* name;
    ImageGray image;
    int levels;
    double factor;
  };
  const Case cases[] = {{"other size", Texture(170, 120, 1), 1, 0.5},
                        {"level too small", image, 6, 0.5},
                        {"factor above 1", image, 2, 1.5},
                        {"no level", image, 0, 0.5},
                        {"more levels than a corner's level can hold", image, 129, 1.0},
                        {"empty image", ImageGray(), 1, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(detector.detect(image, 1, false, nullptr, 0.5));
    ASSERT_FALSE(detector.corners.empty());
    EXPECT_FALSE(detector.detect(c.image, c.levels, false, nullptr, c.factor));
    EXPECT_TRUE(detector.corners.empty());
  }
}

TEST(FastCornerDetector, ThresholdScheduleInCell) {
  // Four dots of each strength: found at 25: 30; at 12: 15; at 6: 8; at 3: 5.
  ImageGray image = Flat(200, 60);
  const int strengths[] = {30, 15, 8, 5};
  for (int s = 0; s < 4; ++s)
    for (int i = 0; i < 4; ++i) AddDot(image, 10 + 10 * (4 * s + i), 30, strengths[s]);

  struct Case {
    const char* name;
    std::int64_t budget;  // one cell: the target is twice the budget
    int threshold, minThreshold, halvings;
    bool adaptive;
    std::multiset<int> found;
  };
  const std::multiset<int> s30 = {30, 30, 30, 30}, s15 = {15, 15, 15, 15}, s8 = {8, 8, 8, 8}, s5 = {5, 5, 5, 5};
  auto join = [](std::initializer_list<std::multiset<int>> sets) {
    std::multiset<int> all;
    for (const auto& s : sets) all.insert(s.begin(), s.end());
    return all;
  };
  const Case cases[] = {
      {"enough at 25: one search", 2, 25, 3, 3, true, s30},
      {"enough at 12", 3, 25, 3, 3, true, join({s30, s15})},
      {"enough at 6", 5, 25, 3, 3, true, join({s30, s15, s8})},
      {"down to 3", 7, 25, 3, 3, true, join({s30, s15, s8, s5})},
      {"never enough: three halvings", 100, 25, 3, 3, true, join({s30, s15, s8, s5})},
      {"adaptive off", 100, 25, 3, 3, false, s30},
      {"one halving", 100, 25, 3, 1, true, join({s30, s15})},
      {"no halving", 100, 25, 3, 0, true, s30},
      {"halved value raised to the minimum, then stop", 100, 8, 5, 3, true, join({s30, s15, s8})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FastCornerDetector detector = MakeDetector(1, 1, c.budget, 2);
    ASSERT_TRUE(detector.initialize(200, 60));
    detector.threshold = c.threshold;
    detector.minThreshold = c.minThreshold;
    detector.maxHalvings = c.halvings;
    detector.adaptiveThreshold = c.adaptive;
    const std::vector<RawCorner> found = detector.detectInCell(image.roi(0, 0, 200, 60));
    EXPECT_EQ(c.found, Strengths(found));
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end(),
                               [](const RawCorner& a, const RawCorner& b) { return a.score > b.score; }));
  }
  FastCornerDetector detector = MakeDetector(1, 1, 100, 2);
  EXPECT_EQ(4u, Strengths(detector.detectInCell(image)).count(30));  // before initialize: no cells to share the budget
  ASSERT_TRUE(detector.initialize(200, 60));
  EXPECT_TRUE(detector.detectInCell(ImageGray()).empty());
}

TEST(FastCornerDetector, QuotaPerCellThenLeftoversThenBudget) {
  // Two cells side by side (2 x 1 grid over 200 x 100): the left one holds
  // six dots, the right one a single dot.
  ImageGray image = Flat(200, 100);
  const int leftStrengths[] = {90, 80, 70, 60, 50, 40};
  for (int i = 0; i < 6; ++i) AddDot(image, 30 + 10 * i, 30 + 5 * i, leftStrengths[i]);
  AddDot(image, 150, 50, 35);

  struct Case {
    std::int64_t budget;
    std::vector<int> kept;      // strengths in list order
    std::vector<int> leftover;  // strengths
  };
  const Case cases[] = {
      {6, {90, 80, 70, 35, 60, 50}, {60, 50, 40}},  // quota 3: 3 + 1, then two leftovers
      {2, {90, 35}, {80, 70, 60, 50, 40}},          // quota 1
      {1, {90}, {80, 70, 60, 50, 40}},              // budget below the cell count: quota 1, cut to 1
      {0, {}, {80, 70, 60, 50, 40}},
      {100, {90, 80, 70, 60, 50, 40, 35}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    FastCornerDetector detector = MakeDetector(2, 1, c.budget, 2);
    detector.adaptiveThreshold = false;
    ASSERT_TRUE(detector.initialize(200, 100));
    ASSERT_TRUE(detector.detect(image, 1, false, nullptr, 0.5));
    std::vector<int> kept, leftover;
    for (const FastCorner& corner : detector.corners) {
      kept.push_back(corner.score);
      EXPECT_EQ(corner.x, corner.pyramidX);
      EXPECT_EQ(image.at(int(corner.x), int(corner.y))[0], kBackground + corner.score);
    }
    for (const RawCorner& raw : detector.leftovers) leftover.push_back(raw.score);
    EXPECT_EQ(c.kept, kept);
    EXPECT_EQ(c.leftover, leftover);
  }
}

TEST(FastCornerDetector, MinimumDistanceDropsTheWeakerCorner) {
  // Two dots 2 pixels apart in x and y, then one 3 pixels from the first.
  ImageGray image = Flat(120, 100);
  AddDot(image, 50, 50, 80);
  AddDot(image, 52, 52, 60);
  AddDot(image, 47, 50, 40);
  struct Case {
    int distance;
    std::vector<int> kept;
  };
  for (const Case& c : {Case{1, {80, 60, 40}}, Case{2, {80, 40}}, Case{3, {80}}}) {
    SCOPED_TRACE(c.distance);
    FastCornerDetector detector = MakeDetector(1, 1, 50, c.distance);
    ASSERT_TRUE(detector.initialize(120, 100));
    ASSERT_TRUE(detector.detect(image, 1, false, nullptr, 0.5));
    std::vector<int> kept;
    for (const FastCorner& corner : detector.corners) kept.push_back(corner.score);
    EXPECT_EQ(c.kept, kept);
    // Dropped while the quota was open: not offered as a leftover either.
    EXPECT_TRUE(detector.leftovers.empty());
    // The mask holds the blocked squares.
    EXPECT_EQ(255, detector.mask.at(50 + c.distance, 50 - c.distance)[0]);
    EXPECT_EQ(0, detector.mask.at(50 + c.distance + 1, 50)[0]);
  }
}

TEST(FastCornerDetector, LevelsAndDescriptors) {
  // A bright square on a flat background: its corners are FAST corners on
  // both levels. The upper-left one lies within 18 pixels of level 1's edge.
  ImageGray square = Flat(320, 240);
  for (int y = 100; y < 200; ++y)
    for (int x = 30; x < 200; ++x) square.at(x, y)[0] = 200;
  const ImageGray image = Blurred(square);
  FastCornerDetector detector = MakeDetector(2, 2, 500, 2);
  ASSERT_TRUE(detector.initialize(320, 240));

  ASSERT_TRUE(detector.detect(image, 1, false, nullptr, 0.5));
  ASSERT_FALSE(detector.corners.empty());
  for (const FastCorner& corner : detector.corners) {
    EXPECT_EQ(0, corner.level);
    EXPECT_EQ(1u, corner.descriptors.size());
  }

  ASSERT_TRUE(detector.detect(image, 2, false, nullptr, 0.5));
  ImagePyramid pyramid(2, 0.5);
  ASSERT_TRUE(pyramid.build(image));
  auto near = [&](double x, double y) -> const FastCorner* {
    for (const FastCorner& corner : detector.corners)
      if (std::abs(corner.x - x) <= 2 && std::abs(corner.y - y) <= 2) return &corner;
    return nullptr;
  };
  const FastCorner* nearEdge = near(30, 100);
  const FastCorner* inside = near(199, 199);
  ASSERT_NE(nullptr, nearEdge);
  ASSERT_NE(nullptr, inside);
  EXPECT_EQ(0, nearEdge->level);
  EXPECT_EQ(1u, nearEdge->descriptors.size());
  EXPECT_EQ(1, inside->level);
  ASSERT_EQ(2u, inside->descriptors.size());
  BinaryDescriptor expected;
  ASSERT_TRUE(detector.pattern->computeFromTable(pyramid.getImage(1), int(0.5 * inside->pyramidX),
                                                 int(0.5 * inside->pyramidY), expected));
  EXPECT_EQ(expected, inside->descriptors[1]);
  for (const FastCorner& corner : detector.corners) {
    EXPECT_EQ(std::size_t(corner.level) + 1, corner.descriptors.size());
    EXPECT_GE(corner.x, 18);
    EXPECT_LT(corner.x, 320 - 18);
  }

  // Without the table the exact rotation makes the descriptors.
  FastCornerDetector exact = MakeDetector(2, 2, 500, 2);
  exact.buildRotationTable = false;
  ASSERT_TRUE(exact.initialize(320, 240));
  ASSERT_TRUE(exact.detect(image, 1, false, nullptr, 0.5));
  ASSERT_FALSE(exact.corners.empty());
  BinaryDescriptor exactExpected;
  const FastCorner& first = exact.corners.front();
  ASSERT_TRUE(exact.pattern->compute(image, int(first.x), int(first.y), exactExpected));
  EXPECT_EQ(exactExpected, first.descriptors[0]);

  // Without descriptors nothing is removed and nothing is described.
  FastCornerDetector bare = MakeDetector(2, 2, 500, 2);
  bare.withDescriptors = false;
  ASSERT_TRUE(bare.initialize(320, 240));
  ASSERT_TRUE(bare.detect(image, 1, false, nullptr, 0.5));
  for (const FastCorner& corner : bare.corners) EXPECT_TRUE(corner.descriptors.empty());
}

TEST(FastCornerDetector, LevelTestStaysInsideSmallLevels) {
  // Factor 0.2 puts level-1 positions of corners near the right edge outside
  // the circle's reach; such corners keep level 0.
  const ImageGray image = Texture(200, 150, 4);
  FastCornerDetector detector = MakeDetector(2, 2, 400, 2);
  ASSERT_TRUE(detector.initialize(200, 150));
  ASSERT_TRUE(detector.detect(image, 3, false, nullptr, 0.2));
  ASSERT_FALSE(detector.corners.empty());
  for (const FastCorner& corner : detector.corners) {
    EXPECT_EQ(std::size_t(corner.level) + 1, corner.descriptors.size());
    EXPECT_EQ(0, corner.level);  // no level of 40 x 30 pixels leaves room for a descriptor
  }
}

TEST(FastCornerDetector, HighestLevelCountKeepsLevelsAndDescriptorsInStep) {
  // Factor 1 repeats level 0, so every corner reaches the last of 128 levels.
  const ImageGray image = Texture(160, 120, 5);
  FastCornerDetector detector = MakeDetector(2, 2, 100, 2);
  ASSERT_TRUE(detector.initialize(160, 120));
  ASSERT_TRUE(detector.detect(image, 128, false, nullptr, 1.0));
  ASSERT_FALSE(detector.corners.empty());
  for (const FastCorner& corner : detector.corners) {
    EXPECT_EQ(127, corner.level);
    EXPECT_EQ(128u, corner.descriptors.size());
  }
  // A caller's own pyramid may hold more: the levels beyond 127 are not used.
  ImagePyramid pyramid(129, 1.0);
  ASSERT_TRUE(pyramid.build(image));
  detector.detectOnPyramid(pyramid, nullptr);
  ASSERT_FALSE(detector.corners.empty());
  for (const FastCorner& corner : detector.corners) {
    EXPECT_EQ(127, corner.level);
    EXPECT_EQ(128u, corner.descriptors.size());
  }
}

TEST(FastCornerDetector, WarpedSelectionUsesMappedPositions) {
  const ImageGray image = Texture(320, 240, 2);
  // The warp halves positions, so its inverse doubles them: only corners in
  // the upper-left quarter map inside the border.
  const Eigen::Matrix3d halve = Eigen::DiagonalMatrix<double, 3>(0.5, 0.5, 1.0).toDenseMatrix();
  FastCornerDetector detector = MakeDetector(2, 2, 300, 3);
  ASSERT_TRUE(detector.initialize(320, 240));
  ASSERT_TRUE(detector.detect(image, 1, false, &halve, 0.5));
  ASSERT_FALSE(detector.corners.empty());
  for (const FastCorner& corner : detector.corners) {
    EXPECT_LT(2 * corner.x, 320 - 15);
    EXPECT_LT(2 * corner.y, 240 - 15);
  }
  // Kept corners are at least the distance apart in mapped positions.
  for (std::size_t i = 0; i < detector.corners.size(); ++i)
    for (std::size_t j = i + 1; j < detector.corners.size(); ++j) {
      const auto& a = detector.corners[i];
      const auto& b = detector.corners[j];
      EXPECT_TRUE(std::abs(2 * a.x - 2 * b.x) > 3 || std::abs(2 * a.y - 2 * b.y) > 3);
    }

  // Warps that send everything away, or cannot be inverted, keep nothing.
  Eigen::Matrix3d away = Eigen::Matrix3d::Identity();
  away(0, 2) = -1e12;
  for (const Eigen::Matrix3d& warp : {away, Eigen::Matrix3d::Zero().eval()}) {
    ASSERT_TRUE(detector.detect(image, 1, false, &warp, 0.5));
    EXPECT_TRUE(detector.corners.empty());
  }
}

TEST(FastCornerDetector, SameCornersForAnyWorkerCountAndPath) {
  const ImageGray image = Texture(640, 480, 3);
  FastCornerDetector detector = MakeDetector(3, 2, 2000, 5);
  ASSERT_TRUE(detector.initialize(640, 480));
  ASSERT_TRUE(detector.detect(image, 2, false, nullptr, 0.5));
  const std::vector<FastCorner> reference = detector.corners;
  ASSERT_GT(reference.size(), 500u);

  SetParallelWorkerLimit(1);
  ASSERT_TRUE(detector.detect(image, 2, false, nullptr, 0.5));
  SetParallelWorkerLimit(0);
  ExpectSameDetections(reference, detector.corners);

  ScopedScalarPath scalarOnly;
  ASSERT_TRUE(detector.detect(image, 2, false, nullptr, 0.5));
  ExpectSameDetections(reference, detector.corners);
}
