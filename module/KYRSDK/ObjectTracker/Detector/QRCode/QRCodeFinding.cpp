/*
 * Groups the marker candidates of one binary frame into codes. For each unused candidate it links
 * the unused candidates whose edges lie on the lines of its edges 0-1 and 1-2 at the model's cross
 * ratio, then tries pairs taken one from each list: the three markers are put in clockwise order
 * with corner 0 towards the code's centre, and a pose is estimated, checked against the finder
 * modules in `binaryImage` and refined. An accepted triple is marked used so it serves no later
 * code; debug drawing goes to `debugImage`.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "KYRSDK/ObjectTracker/Detector/QRCode/QRCodeDetectorImpl.h"
#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Image/Draw/ColorPalette.h"
#include "KYRVision/Image/Draw/Draw.h"

namespace KYRSDK {
namespace {

// Two finder patterns of one code have edges on a common line at 0, 7, 18
// and 25 modules; their cross ratio must match the model's within this.
constexpr double kCrossRatioTolerance = 0.08;

// Line A x + B y + C = 0 through p and q.
QRCodeDetectorImpl::Line LineThrough(const Eigen::Vector2d& p, const Eigen::Vector2d& q) {
  // The cross product of the homogeneous points (p, 1) and (q, 1); p = (0, 0) and q = (1, 0) give
  // (0, 1, 0), the line y = 0.
  return QRCodeDetectorImpl::Line(p.y() - q.y(), q.x() - p.x(), p.x() * q.y() - p.y() * q.x());
}

// Taken by value, so the caller's order is kept. Points are sorted along the axis on which the
// first two differ more, and the ratio uses squared distances: edges at 0, 7, 18 and 25 give (18²
// · 18²) / (25² · 11²), about 1.39.
double CrossRatio(std::array<Eigen::Vector2d, 4> points) {
  const Eigen::Vector2d span = points[1] - points[0];
  const int axis = std::abs(span.x()) > std::abs(span.y()) ? 0 : 1;
  std::sort(points.begin(), points.end(),
            [axis](const Eigen::Vector2d& l, const Eigen::Vector2d& r) { return l[axis] < r[axis]; });
  return ((points[2] - points[0]).squaredNorm() * (points[3] - points[1]).squaredNorm()) /
         ((points[3] - points[0]).squaredNorm() * (points[2] - points[1]).squaredNorm());
}

}  // namespace

std::map<std::string, QRCodeDetection> QRCodeDetectorImpl::findTargets(std::vector<QRMarkerCandidate>& candidates) {
  KYR_PROFILE_SCOPE("findTargets");
  std::map<std::string, QRCodeDetection> codes;
  const int n = int(candidates.size());
  // Each code takes three candidates, so 7 candidates allow at most 2 codes; with fewer than 3 the
  // loop does not run and the map stays empty.
  const int mostCodes = n / 3;
  int count = 0;
  for (int g = 0; g < n && mostCodes > 0; ++g) {
    if (candidates[g].used) continue;
    findMarkerCandidatesForTargets(g, candidates);
    const std::vector<std::int32_t> alongA = candidates[g].neighboursA;
    const std::vector<std::int32_t> alongB = candidates[g].neighboursB;
    if (alongA.empty() || alongB.empty()) continue;

    bool found = false;
    for (const std::int32_t a : alongA) {
      for (const std::int32_t b : alongB) {
        // The lists repeat indices and keep links to markers that joined
        // another code since; neither may serve twice.
        if (a == b || candidates[a].used || candidates[b].used) continue;
        // The group holds copies, so ordering its markers and corners leaves `candidates`
        // unchanged.
        MarkerGroup group{candidates[g], candidates[a], candidates[b]};
        orderMarkers(group);
        orderMarkerCorners(group);
        if (parameters.debug) drawGroup(group);

        Eigen::Matrix3d homography;
        KYRVision::SE3 pose;
        if (!estimateCodePose(group, homography, pose)) continue;
        if (!verifyFinderPatterns(binaryImage, pose)) {
          if (parameters.debug) saveDebugImage();
          continue;
        }
        double cost = 0.0;
        if (!refineCodePose(pose, group, cost)) continue;

        if (parameters.debug) {
          char text[32];
          std::snprintf(text, sizeof(text), "%.6f", cost);
          drawText(debugImage, group[0].corners[0].cast<int>() + Eigen::Vector2i(10, 10),
                     KYRVision::ColorPalette::Red.mRGB, text);
          saveDebugImage();
        }
        // Marked only once refinement succeeds, so a rejected triple's markers can still join
        // another code.
        candidates[g].used = candidates[a].used = candidates[b].used = true;
        QRCodeDetection& code = codes[std::to_string(count)];
        code.name = std::to_string(count);
        code.found = true;
        code.cost = cost;
        code.homography = homography;
        code.pose = pose;
        code.frameKey = frameKey;
        ++count;
        found = true;
        break;
      }
      if (found) break;
    }
    // Checked after every g, found or not: the search ends at either code limit or once fewer than
    // three candidates remain outside found codes.
    if (count == mostCodes || count == parameters.maxCodesPerFrame || n - 3 * count < 3) break;
  }
  return codes;
}

// Each other candidate is linked at most once per call: its edges are tried in turn, each against
// line A and then line B, and the first link ends its search. The same pair is linked again when
// the other candidate's own search runs.
void QRCodeDetectorImpl::findMarkerCandidatesForTargets(int g, std::vector<QRMarkerCandidate>& candidates) {
  KYR_PROFILE_SCOPE("findMarkerCandidatesForTargets");
  const auto& c = candidates[g].corners;
  const Line lineA = LineThrough(c[0], c[1]);
  const Line lineB = LineThrough(c[1], c[2]);
  for (int i = 0; i < int(candidates.size()); ++i) {
    if (i == g || candidates[i].used) continue;
    for (int h = 0; h < 4; ++h)
      if (linkMarkerEdge(c[0], c[1], lineA, g, i, h, true, candidates) ||
          linkMarkerEdge(c[1], c[2], lineB, g, i, h, false, candidates))
        break;
  }
}

// Edge h runs from corner h to corner h + 1. On the other candidate, odd edges (1-2, 3-0) are
// filed under B and even ones under A, as g files its edges 1-2 and 0-1.
bool QRCodeDetectorImpl::linkMarkerEdge(const Eigen::Vector2d& a, const Eigen::Vector2d& b, const Line& line, int g,
                                        int other, int h, bool alongA, std::vector<QRMarkerCandidate>& candidates) {
  const Eigen::Vector2d r = candidates[other].corners[h];
  const Eigen::Vector2d s = candidates[other].corners[(h + 1) % 4];
  if (!isEdgeOnLine(r, s, line).first) return false;
  // Sorted along the reference edge's longer axis.
  std::array<Eigen::Vector2d, 4> points{a, b, r, s};
  const double ratio = CrossRatio(points);
  // A negated comparison, so a ratio that is not a number is rejected.
  if (!(std::abs(ratio - referenceCrossRatio) < kCrossRatioTolerance)) return false;

  (alongA ? candidates[g].neighboursA : candidates[g].neighboursB).push_back(other);
  (h % 2 == 1 ? candidates[other].neighboursB : candidates[other].neighboursA).push_back(g);
  if (parameters.debug) {
    drawLineAcrossImage(debugImage, line, KYRVision::ColorPalette::Red.mRGB);
    saveDebugImage();
  }
  return true;
}

// Uses the sign of the cross product of the two offsets; with y pointing down, positive is
// clockwise on the image. Centres (0, 0), (10, 0), (0, 10) give 100 and stay; with the last two
// the other way round it is -100 and they are swapped.
void QRCodeDetectorImpl::orderMarkers(MarkerGroup& group) {
  const Eigen::Vector2d d1 = group[1].centre - group[0].centre;
  const Eigen::Vector2d d2 = group[2].centre - group[0].centre;
  if (d1.x() * d2.y() - d1.y() * d2.x() < 0.0) std::swap(group[1], group[2]);
}

void QRCodeDetectorImpl::orderMarkerCorners(MarkerGroup& group) {
  // Between the two outer markers lies the symbol's centre.
  const Eigen::Vector2d middle = 0.5 * (group[1].centre + group[2].centre);
  for (QRMarkerCandidate& marker : group) {
    int nearest = 0;
    for (int j = 1; j < 4; ++j)
      if ((marker.corners[j] - middle).squaredNorm() < (marker.corners[nearest] - middle).squaredNorm()) nearest = j;
    // Rotation keeps the cyclic corner order; on a distance tie the lower index becomes corner 0.
    std::rotate(marker.corners.begin(), marker.corners.begin() + nearest, marker.corners.end());
  }
}

}  // namespace KYRSDK
