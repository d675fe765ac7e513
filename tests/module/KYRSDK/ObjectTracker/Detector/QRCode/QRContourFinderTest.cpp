#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <string>
#include <vector>

#include "KYRSDK/ObjectTracker/Detector/QRCode/QRContourFinder.h"
#include "SampleSymbol.h"
#include "support/TestSupport.h"

namespace {

using KYRSDK::QRContourFinder;
using KYRSDK::QRContourFinderParameters;
using Point = QRContourFinder::Point;
using Quad = QRContourFinder::Quad;

constexpr std::uint8_t kDark = 0;
constexpr std::uint8_t kLight = 255;

KYRVision::ImageGray LightImage(int width, int height) {
  return KYRVision::ImageGray(width, height, KYRVision::PixelGray{{kLight}});
}

// Darkens the pixels whose centres lie inside the convex polygon (clockwise on the image).
void FillPolygon(KYRVision::ImageGray& image, const std::vector<Point>& polygon) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      bool inside = true;
      for (std::size_t i = 0; i < polygon.size() && inside; ++i) {
        const Point a = polygon[i], b = polygon[(i + 1) % polygon.size()];
        inside = (b - a).x() * (y - a.y()) - (b - a).y() * (x - a.x()) >= 0.0;
      }
      if (inside) image.at(x, y)[0] = kDark;
    }
}

void FillRect(KYRVision::ImageGray& image, int x0, int y0, int x1, int y1, std::uint8_t value) {
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) image.at(x, y)[0] = value;
}

// A finder pattern of 7 x 7 modules with its top-left corner at (x0, y0).
void DrawFinder(KYRVision::ImageGray& image, int x0, int y0, int module) {
  FillRect(image, x0, y0, x0 + 7 * module - 1, y0 + 7 * module - 1, kDark);
  FillRect(image, x0 + module, y0 + module, x0 + 6 * module - 1, y0 + 6 * module - 1, kLight);
  FillRect(image, x0 + 2 * module, y0 + 2 * module, x0 + 5 * module - 1, y0 + 5 * module - 1, kDark);
}

// Twice the signed area; positive for a polygon running clockwise on the image (y down).
double ClockwiseArea(const Quad& quad) {
  double sum = 0.0;
  for (int i = 0; i < 4; ++i) {
    const Point& a = quad[i];
    const Point& b = quad[(i + 1) % 4];
    sum += a.x() * b.y() - b.x() * a.y();
  }
  return sum;
}

// Largest distance from an expected corner to its match, trying the four
// cyclic starts of the quadrilateral (which corner comes first is arbitrary).
double CornerError(const Quad& quad, const std::vector<Point>& expected) {
  double best = 1e9;
  for (int start = 0; start < 4; ++start) {
    double worst = 0.0;
    for (int i = 0; i < 4; ++i) worst = std::max(worst, (quad[(start + i) % 4] - expected[i]).norm());
    best = std::min(best, worst);
  }
  return best;
}

double BestCornerError(const std::vector<Quad>& quads, const std::vector<Point>& expected) {
  double best = 1e9;
  for (const Quad& quad : quads) best = std::min(best, CornerError(quad, expected));
  return best;
}

bool IsZero(const Quad& quad) {
  for (const Point& p : quad)
    if (!p.isZero()) return false;
  return true;
}

TEST(QRContourFinder, AxisAlignedBoundaryGivesItsCornersClockwise) {
  // Dark pixels 11 .. 39: the light boundary around them runs through (10, 10) .. (40, 40).
  KYRVision::ImageGray image = LightImage(64, 64);
  FillRect(image, 11, 11, 39, 39, kDark);
  QRContourFinder finder(QRContourFinderParameters(), image.width(), image.height());
  ASSERT_EQ(finder.findQuads(image), 1);
  // The boundary's corner pixels themselves have no gradient: the trace cuts them by one pixel.
  EXPECT_LE(CornerError(finder.quads[0], {{10, 10}, {40, 10}, {40, 40}, {10, 40}}), 1.0);
  EXPECT_GT(ClockwiseArea(finder.quads[0]), 0.0);
}

TEST(QRContourFinder, RotatedSquareWithinAPixel) {
  constexpr double kSide = 30.0;
  const Point centre(40.3, 37.8);
  const Eigen::Rotation2Dd rotation(30.0 * KYRTest::kPi / 180.0);
  std::vector<Point> corners;
  for (const Point& unit : {Point(-0.5, -0.5), Point(0.5, -0.5), Point(0.5, 0.5), Point(-0.5, 0.5)})
    corners.push_back(centre + rotation * (kSide * unit));
  KYRVision::ImageGray image = LightImage(80, 80);
  FillPolygon(image, corners);
  QRContourFinder finder(QRContourFinderParameters(), image.width(), image.height());
  ASSERT_EQ(finder.findQuads(image), 1);
  // The light boundary runs half a pixel to a pixel outside the dark edge.
  std::vector<Point> boundary;
  for (const Point& corner : corners) boundary.push_back(centre + (corner - centre) * (kSide + 1.0) / kSide);
  EXPECT_LE(CornerError(finder.quads[0], boundary), 1.0);
  EXPECT_GT(ClockwiseArea(finder.quads[0]), 0.0);
}

TEST(QRContourFinder, EveryOptionStillFindsTheFinderPattern) {
  constexpr int kModule = 6;
  KYRVision::ImageGray image = LightImage(96, 96);
  DrawFinder(image, 20, 24, kModule);
  // The light pixels around the outer ring.
  const std::vector<Point> outer{{19, 23}, {62, 23}, {62, 66}, {19, 66}};
  struct Case {
    const char* name;
    bool scanMarksBackground, vertexOnlyTracer, refineCornersByLines;
  };
  for (const Case& c : {Case{"defaults", false, false, false}, Case{"scan marks background", true, false, false},
                        Case{"vertex-only tracer", false, true, false}, Case{"corners by lines", false, false, true}}) {
    SCOPED_TRACE(c.name);
    QRContourFinder finder(QRContourFinderParameters(), image.width(), image.height());
    finder.scanMarksBackground = c.scanMarksBackground;
    finder.vertexOnlyTracer = c.vertexOnlyTracer;
    finder.refineCornersByLines = c.refineCornersByLines;
    ASSERT_GT(finder.findQuads(image), 0);
    // Lines fitted through the dark edge pixels move the corners onto the ring.
    EXPECT_LE(BestCornerError(finder.quads, outer), c.refineCornersByLines ? 1.5 : 1.0);
  }
}

TEST(QRContourFinder, DarkSquareOnTheBorderGivesNoContour) {
  KYRVision::ImageGray image = LightImage(64, 64);
  FillRect(image, 10, 0, 40, 30, kDark);
  QRContourFinder finder(QRContourFinderParameters(), image.width(), image.height());
  EXPECT_EQ(finder.findQuads(image), 0);
  EXPECT_TRUE(finder.contours.empty());
}

TEST(QRContourFinder, SmallContourGivesTheAllZeroQuadrilateral) {
  QRContourFinder finder(QRContourFinderParameters(), 64, 64);
  // Farthest point 13 px from the first: 169 < 14^2.
  std::vector<Point> contour;
  for (int i = 0; i <= 13; ++i) contour.emplace_back(20 + i, 20);
  for (int i = 12; i >= 1; --i) contour.emplace_back(20 + i, 21);
  EXPECT_TRUE(IsZero(finder.quadFromContour(contour)));

  // Found by a scan: a 7 x 7 dark square, still appended as the all-zero quadrilateral.
  KYRVision::ImageGray image = LightImage(64, 64);
  FillRect(image, 20, 20, 26, 26, kDark);
  QRContourFinderParameters parameters;
  parameters.minContourPoints = 4;
  QRContourFinder scanner(parameters, image.width(), image.height());
  ASSERT_EQ(scanner.findQuads(image), 1);
  EXPECT_TRUE(IsZero(scanner.quads[0]));
}

TEST(QRContourFinder, BoundaryWithNineSharpTurnsIsRejected) {
  // A plus sign: twelve right-angle turns. Beside it a square with four.
  KYRVision::ImageGray image = LightImage(160, 80);
  FillRect(image, 30, 10, 49, 69, kDark);
  FillRect(image, 10, 30, 69, 49, kDark);
  FillRect(image, 100, 20, 139, 59, kDark);
  QRContourFinder finder(QRContourFinderParameters(), image.width(), image.height());
  EXPECT_EQ(finder.scanContours(image, false, false), 2);
  EXPECT_GE(finder.vertexLists[0].size(), 9u);
  ASSERT_EQ(finder.findQuads(image), 1);
  EXPECT_LE(CornerError(finder.quads[0], {{99, 19}, {140, 19}, {140, 60}, {99, 60}}), 1.0);
}

TEST(QRContourFinder, LowFrameAndZeroIntervalScanEveryRow) {
  struct Case {
    int height;
    int scanInterval;
  };
  for (const Case& c : {Case{48, 64}, Case{480, 0}}) {
    SCOPED_TRACE("height " + std::to_string(c.height) + ", interval " + std::to_string(c.scanInterval));
    KYRVision::ImageGray image = LightImage(640, c.height);
    FillRect(image, 300, 10, 330, 40, kDark);
    QRContourFinderParameters parameters;
    parameters.scanInterval = c.scanInterval;
    QRContourFinder finder(parameters, image.width(), image.height());
    EXPECT_EQ(finder.findQuads(image), 1);
  }
}

TEST(QRContourFinder, TinyOrMismatchedImagesGiveNothing) {
  KYRVision::ImageGray tiny = LightImage(3, 40);
  QRContourFinder finder(QRContourFinderParameters(), tiny.width(), tiny.height());
  EXPECT_EQ(finder.findQuads(tiny), 0);
  KYRVision::ImageGray other = LightImage(64, 64);
  EXPECT_EQ(finder.findQuads(other), 0);
  KYRVision::ImageGray empty;
  QRContourFinder none(QRContourFinderParameters(), 0, 0);
  EXPECT_EQ(none.findQuads(empty), 0);
}

}  // namespace
