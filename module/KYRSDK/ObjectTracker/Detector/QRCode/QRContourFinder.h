#pragma once

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "KYRVision/Image/Image.h"

namespace KYRSDK {

struct QRContourFinderParameters {
  std::int32_t vertexSpacing = 5;             // city-block pixels between recorded vertices
  std::int32_t alternativeVertexSpacing = 3;  // the same for the vertex-only tracer
  std::int32_t minContourPoints = 20;
  std::int32_t scanInterval = 64;  // the image height over this is the row step of the scan
  float turnThreshold = 0.61f;     // radians; a larger polygon turn is a slope change
  std::int32_t minDiagonal = 14;   // pixels; shortest allowed distance to a contour's far point
  std::int32_t slopeChangeLimit = 8;
};

// Finds the closed light boundaries around dark regions of a binary image
// (0 dark, 255 light) and reduces those that look like polygons with few
// sides to quadrilaterals, corners clockwise on the image. Traces start only
// on every row-step-th row, and each kept trace makes the scan skip across
// its region. Built for one marker search on the detector's thread.
class QRContourFinder {
 public:
  using Point = Eigen::Vector2d;
  using Quad = std::array<Point, 4>;

  QRContourFinder(const QRContourFinderParameters& parameters, int width, int height);

  // Fills `quads` and returns their number; 0 for an image smaller than 4 x 4
  // or of another size than the finder was built for. A contour too small for
  // a quadrilateral gives the all-zero one, which the marker filters drop.
  int findQuads(const KYRVision::ImageGray& binary);

  // Traces from the scan rows; returns the number of kept contours.
  int scanContours(const KYRVision::ImageGray& binary, bool marksBackground, bool verticesOnly);
  // Follows the light boundary from `start` back to it. Keeps the contour (and
  // returns true) when it closed with at least the minimum points and 4 vertices.
  bool traceBoundary(const KYRVision::ImageGray& binary, const Eigen::Vector2i& start);
  // The same trace recording only its vertices (alternative spacing), kept with 4 of them.
  bool traceVertices(const KYRVision::ImageGray& binary, const Eigen::Vector2i& start);
  // (U, F, W, E): the far points on both sides of two successive dividing lines.
  Quad quadFromContour(const std::vector<Point>& points) const;
  // Moves each corner to the intersection of the two edge lines fitted through it.
  void refineQuadByLines(const KYRVision::ImageGray& binary, Quad& quad) const;
  // Line through the dark edge pixels found across the edge a-b: a point and a direction angle.
  std::pair<Point, double> fitEdgeLine(const KYRVision::ImageGray& binary, const Point& a, const Point& b) const;

  // Switches of alternative behaviours; all off in the detector.
  bool scanMarksBackground = false;  // scan marks background visited and never skips a region
  bool vertexOnlyTracer = false;     // contours hold only vertices
  bool refineCornersByLines = false;

  std::vector<std::vector<Point>> contours;     // boundary points in trace order
  std::vector<std::vector<Point>> vertexLists;  // parallel to contours
  std::vector<std::uint8_t> visited;            // 255 once a trace or the scan passed the pixel
  std::vector<Quad> quads;

 private:
  bool trace(const KYRVision::ImageGray& binary, const Eigen::Vector2i& start, bool verticesOnly);
  bool tooManySlopeChanges(const std::vector<Point>& vertices) const;
  void applyVertexRule(const Eigen::Vector2i& pixel, std::vector<Point>& vertices, int spacing) const;

  std::int32_t mVertexSpacing;
  std::int32_t mAlternativeVertexSpacing;
  std::int32_t mMinContourPoints;
  std::int32_t mRowStep;
  std::int32_t mWidth;
  std::int32_t mHeight;
  float mTurnCosineSquared;  // of the turn threshold
  std::int32_t mSlopeChangeLimit;
  std::int32_t mMinDiagonalSquared;
  static constexpr std::uint8_t kMark = 255;  // in `visited`
  // Gradients of the previous, current and next boundary pixel of a trace.
  Eigen::Vector2i mPreviousGradient = Eigen::Vector2i::Zero();
  Eigen::Vector2i mCurrentGradient = Eigen::Vector2i::Zero();
  Eigen::Vector2i mNextGradient = Eigen::Vector2i::Zero();
};

}  // namespace KYRSDK
