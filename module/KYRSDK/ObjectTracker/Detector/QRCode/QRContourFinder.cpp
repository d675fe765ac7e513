/*
 * Traces boundaries in a binary image. A row scan starts a trace at each light pixel with a dark
 * right neighbour; the trace walks light pixels next to a change, preferring to go straight on,
 * and marks them in `visited` so neither the scan nor later traces reuse them. A vertex is
 * recorded where the central-difference gradient switches between horizontal and vertical.
 * `findQuads` then drops contours whose vertex polygon turns too often and reduces the rest to
 * quadrilaterals; the gradient members carry state from `trace` into `applyVertexRule`.
 */
#include "KYRSDK/ObjectTracker/Detector/QRCode/QRContourFinder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace KYRSDK {
namespace {

// Neighbour offsets by direction index.
constexpr int kStepX[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
// Direction d is the d-th of the eight neighbours in row order without the centre: 0 is up-left, 4
// right, 7 down-right.
constexpr int kStepY[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

// Neighbours tried, by the direction of the previous move; straight on comes first.
constexpr int kSearchOrder[8][8] = {
    {0, 1, 3, 5, 2, 4, 6, 7}, {1, 0, 2, 3, 4, 5, 6, 7}, {2, 1, 4, 7, 0, 3, 6, 5}, {3, 0, 5, 1, 6, 2, 4, 7},
    {4, 2, 7, 1, 6, 5, 3, 0}, {5, 6, 3, 0, 7, 4, 1, 2}, {6, 5, 7, 4, 3, 0, 1, 2}, {7, 4, 6, 5, 2, 1, 3, 0},
};

// On a binary image each gradient component is -255, 0 or 255, so these name the edge's
// orientation: a horizontal gradient lies across a vertical edge.
bool IsHorizontal(const Eigen::Vector2i& g) { return g.x() != 0 && g.y() == 0; }
bool IsVertical(const Eigen::Vector2i& g) { return g.x() == 0 && g.y() != 0; }
bool IsDiagonal(const Eigen::Vector2i& g) { return g.x() != 0 && g.y() != 0; }
bool IsAxisAligned(const Eigen::Vector2i& g) { return IsHorizontal(g) || IsVertical(g); }

constexpr std::uint8_t kLight = 255;  // binary image values
constexpr std::uint8_t kDark = 0;

int CityBlock(const Eigen::Vector2d& a, const Eigen::Vector2d& b) {
  return int(std::abs(a.x() - b.x()) + std::abs(a.y() - b.y()));
}

}  // namespace

// A 480-row frame with an interval of 64 scans every 7th row. A turn threshold of 0.61 gives a
// squared cosine of about 0.67; a minimum diagonal of 14 gives 196.
QRContourFinder::QRContourFinder(const QRContourFinderParameters& parameters, int width, int height)
    : visited(std::size_t(std::max(0, width)) * std::size_t(std::max(0, height)), 0),
      mVertexSpacing(parameters.vertexSpacing),
      mAlternativeVertexSpacing(parameters.alternativeVertexSpacing),
      mMinContourPoints(parameters.minContourPoints),
      // A frame lower than the interval, or an interval of 0, still scans every row.
      mRowStep(parameters.scanInterval > 0 ? std::max(1, height / parameters.scanInterval) : 1),
      mWidth(std::max(0, width)),
      mHeight(std::max(0, height)),
      mTurnCosineSquared(std::cos(parameters.turnThreshold) * std::cos(parameters.turnThreshold)),
      mSlopeChangeLimit(parameters.slopeChangeLimit),
      // Configured values: the square must not overflow.
      mMinDiagonalSquared(std::int32_t(std::min<std::int64_t>(
          std::int64_t(parameters.minDiagonal) * parameters.minDiagonal, std::numeric_limits<std::int32_t>::max()))) {}

int QRContourFinder::findQuads(const KYRVision::ImageGray& binary) {
  quads.clear();
  if (scanContours(binary, scanMarksBackground, vertexOnlyTracer) == 0) return 0;
  for (std::size_t k = 0; k < contours.size(); ++k) {
    const std::vector<Point>& vertices = vertexOnlyTracer ? contours[k] : vertexLists[k];
    if (tooManySlopeChanges(vertices)) continue;
    // Once a contour is skipped, `quads` no longer lines up index by index with `contours`.
    quads.push_back(quadFromContour(contours[k]));
  }
  if (refineCornersByLines)
    for (Quad& quad : quads) refineQuadByLines(binary, quad);
  return int(quads.size());
}

bool QRContourFinder::tooManySlopeChanges(const std::vector<Point>& vertices) const {
  const int n = int(vertices.size());
  int changes = 0;
  for (int i = 1; i <= n; ++i) {
    const int k = i % n;  // 1, 2, ..., n - 1, then 0
    const Eigen::Vector2f in = (vertices[k] - vertices[(k + n - 1) % n]).cast<float>();
    const Eigen::Vector2f out = (vertices[(k + 1) % n] - vertices[k]).cast<float>();
    const float dot = in.dot(out);
    // The squared cosine is compared, so turns between the threshold and π minus it count while
    // near reversals do not; a zero-length segment gives a non-number, which never counts. With a
    // limit of 8 the ninth change rejects.
    if (mTurnCosineSquared > dot * dot / (in.squaredNorm() * out.squaredNorm()) && ++changes > mSlopeChangeLimit)
      return true;
  }
  return false;
}

int QRContourFinder::scanContours(const KYRVision::ImageGray& binary, bool marksBackground, bool verticesOnly) {
  contours.clear();
  vertexLists.clear();
  std::fill(visited.begin(), visited.end(), 0);
  // `visited` is sized at construction, so an image of another size is refused.
  if (mWidth < 4 || mHeight < 4 || binary.width() != mWidth || binary.height() != mHeight) return 0;

  for (int y = 2; y < mHeight - 1; y += mRowStep) {
    const KYRVision::PixelGray* row = binary.row(y);
    std::uint8_t* rowVisited = visited.data() + std::size_t(y) * mWidth;
    // Reset on each row, so skipping never carries into the next.
    bool skip = false;
    for (int x = 2; x < mWidth - 1; ++x) {
      if (marksBackground) {
        if (rowVisited[x] == kMark) continue;
        if (row[x][0] == kDark) {
          rowVisited[x] = kMark;
          continue;
        }
      } else if (skip) {
        // Inside a region already traced: wait for its far boundary.
        if (rowVisited[x] == kMark) skip = false;
        continue;
      }
      // A start is a light pixel just left of a dark one, at least two pixels in from the left and
      // the top.
      if (row[x][0] != kLight || row[x + 1][0] != kDark) continue;
      rowVisited[x] = kMark;
      const bool kept = verticesOnly ? traceVertices(binary, Eigen::Vector2i(x, y))
                                     : traceBoundary(binary, Eigen::Vector2i(x, y));
      if (kept && !marksBackground) skip = true;
    }
  }
  return int(contours.size());
}

bool QRContourFinder::traceBoundary(const KYRVision::ImageGray& binary, const Eigen::Vector2i& start) {
  return trace(binary, start, false);
}

bool QRContourFinder::traceVertices(const KYRVision::ImageGray& binary, const Eigen::Vector2i& start) {
  return trace(binary, start, true);
}

// The contour and its vertex list are pushed first and popped together when the trace is not kept,
// so the two stay parallel. In vertex-only mode both references name the same vector, which then
// holds only vertices.
bool QRContourFinder::trace(const KYRVision::ImageGray& binary, const Eigen::Vector2i& start, bool verticesOnly) {
  contours.emplace_back();
  vertexLists.emplace_back();
  std::vector<Point>& points = contours.back();
  std::vector<Point>& vertices = verticesOnly ? contours.back() : vertexLists.back();
  const int spacing = verticesOnly ? mAlternativeVertexSpacing : mVertexSpacing;

  static_assert(sizeof(KYRVision::PixelGray) == 1, "grey pixels are bytes");
  const std::uint8_t* pixels = reinterpret_cast<const std::uint8_t*>(binary.mData);
  const std::ptrdiff_t stride = binary.mRowPixels;
  auto valueAt = [&](int x, int y) { return pixels[y * stride + x]; };
  // Central differences; traced pixels are never on the border.
  auto gradientAt = [&](int x, int y) {
    return Eigen::Vector2i(int(valueAt(x + 1, y)) - int(valueAt(x - 1, y)), int(valueAt(x, y + 1)) - int(valueAt(x, y - 1)));
  };

  Eigen::Vector2i position = start;
  Eigen::Vector2i before(-1, -1);  // no previous position yet
  Eigen::Vector2i positionGradient = gradientAt(start.x(), start.y());
  int direction = 7;
  bool first = true;
  bool closed = false;
  while (!closed) {
    Eigen::Vector2i next;
    bool found = false;
    for (const int d : kSearchOrder[direction]) {
      next = Eigen::Vector2i(position.x() + kStepX[d], position.y() + kStepY[d]);
      // Moves stay one pixel inside the border, so the gradient's neighbours exist.
      if (next.x() <= 0 || next.y() <= 0 || next.x() >= mWidth - 1 || next.y() >= mHeight - 1) continue;
      // Back at the start, but not by stepping straight back to it.
      if (next == start && next != before) {
        mNextGradient = gradientAt(start.x(), start.y());
        closed = found = true;
        direction = d;
        break;
      }
      // Only light, unvisited pixels with a non-zero gradient, that is next to a change, keep the
      // walk on the boundary.
      if (valueAt(next.x(), next.y()) == kDark || visited[std::size_t(next.y()) * mWidth + next.x()] == kMark) continue;
      const Eigen::Vector2i gradient = gradientAt(next.x(), next.y());
      if (gradient.isZero()) continue;
      mNextGradient = gradient;
      found = true;
      direction = d;
      break;
    }
    // A dead end leaves the trace open, and it is dropped below.
    if (!found) break;

    // The start is not recorded on the first move; its gradient only becomes the previous one.
    // After that each position is judged by the gradients of the pixel before it, itself and the
    // pixel after.
    if (first) {
      mPreviousGradient = positionGradient;
      first = false;
    } else {
      if (!verticesOnly) points.emplace_back(position.x(), position.y());
      mCurrentGradient = positionGradient;
      applyVertexRule(position, vertices, spacing);
      mPreviousGradient = mCurrentGradient;
    }
    visited[std::size_t(next.y()) * mWidth + next.x()] = kMark;
    before = position;
    position = next;
    positionGradient = mNextGradient;  // the gradient of the pixel moved to
  }

  // On closing, the start gets its own vertex test, with the second recorded point standing in for
  // the pixel after it.
  if (closed && !vertices.empty() && points.size() > 1) {
    mCurrentGradient = gradientAt(start.x(), start.y());
    mNextGradient = gradientAt(int(points[1].x()), int(points[1].y()));
    applyVertexRule(start, vertices, spacing);
  }
  const bool kept = closed && (verticesOnly ? points.size() >= 4
                                            : int(points.size()) >= mMinContourPoints && vertices.size() >= 4);
  if (!kept) {
    contours.pop_back();
    vertexLists.pop_back();
  }
  return kept;
}

// A corner is kept only if its city-block distance to both the last and the first vertex exceeds
// the spacing, so the end of a closed trace does not repeat the first vertex. With spacing 5 and
// last vertex (10, 10), a corner at (13, 12) is 5 away and dropped.
void QRContourFinder::applyVertexRule(const Eigen::Vector2i& pixel, std::vector<Point>& vertices, int spacing) const {
  const Eigen::Vector2i& previous = mPreviousGradient;
  const Eigen::Vector2i& current = mCurrentGradient;
  const Eigen::Vector2i& next = mNextGradient;
  const bool corner = (IsHorizontal(previous) && (IsVertical(next) || IsVertical(current))) ||
                      (IsVertical(previous) && (IsHorizontal(next) || IsHorizontal(current))) ||
                      (IsDiagonal(previous) && IsDiagonal(current) && IsAxisAligned(next));
  if (!corner) return;
  const Point point(pixel.x(), pixel.y());
  if (vertices.empty() || (CityBlock(point, vertices.back()) > spacing && CityBlock(point, vertices.front()) > spacing))
    vertices.push_back(point);
}

}  // namespace KYRSDK
