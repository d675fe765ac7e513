/*
 * Finds square nested markers in a gray frame and can draw them for debugging. binaryThreshold
 * thresholds the frame at each configured level in turn, and searchMarkerCandidates turns the
 * contour quadrilaterals of each binary image into candidates. It drops those with a too sharp
 * corner, those whose diagonals do not each cross six changes, and those whose diagonals never
 * meet, then sets each survivor's centre. With debug set, candidates go into the member
 * debugImage, which is saved as numbered PNG files. The other helpers test an edge against a line
 * and draw a line across an image.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>

#include "KYRSDK/ObjectTracker/Detector/QRCode/QRCodeDetectorImpl.h"
#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Image/ColorConversion.h"
#include "KYRVision/Image/Draw/ColorPalette.h"
#include "KYRVision/Image/Draw/Draw.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "KYRVision/Image/PixelOps.h"

namespace KYRSDK {
namespace {

// Numbers the debug files of every detector in the process.
std::atomic<int> gDebugImageCounter{0};

// Adds a half and truncates, so a non-negative coordinate goes to the nearest pixel: 2.5 gives 3.
Eigen::Vector2i RoundToPixel(const Eigen::Vector2d& p) { return Eigen::Vector2i(int(p.x() + 0.5), int(p.y() + 0.5)); }

// Value changes along the pixels of the segment a-b (clipped to the image).
int CountTransitions(const KYRVision::ImageGray& binary, const Eigen::Vector2d& a, const Eigen::Vector2d& b) {
  const std::vector<Eigen::Vector2i> pixels = KYRVision::GetLinePixels(binary, RoundToPixel(a), RoundToPixel(b), false);
  // Counts changes between consecutive entries of the pixel list; a list of fewer than two pixels
  // gives none.
  int transitions = 0;
  for (std::size_t i = 1; i < pixels.size(); ++i)
    transitions += binary.at(pixels[i].x(), pixels[i].y())[0] != binary.at(pixels[i - 1].x(), pixels[i - 1].y())[0];
  return transitions;
}

}  // namespace

void QRCodeDetectorImpl::binaryThreshold(const KYRVision::ImageGray& frame, KYRVision::ImageGray& binary,
                                         std::vector<QRMarkerCandidate>& candidates) {
  KYR_PROFILE_SCOPE("binary threshold");
  // Three is the fewest candidates searchMarkerCandidates returns, so a caller already holding
  // that many keeps them and binary is left untouched.
  if (candidates.size() >= 3) return;
  binary.resize(frame.size());
  // The first threshold giving three or more candidates ends the loop. When none does, candidates
  // ends empty and binary holds the last threshold's image; with no thresholds at all, binary is
  // resized but never filled.
  for (const std::uint8_t threshold : parameters.thresholds) {
    KYRVision::ThresholdBinary(frame, binary, threshold);
    candidates = searchMarkerCandidates(binary);
    if (candidates.size() >= 3) break;
  }
}

std::vector<QRMarkerCandidate> QRCodeDetectorImpl::searchMarkerCandidates(const KYRVision::ImageGray& binary) {
  KYR_PROFILE_SCOPE("searchMarkerCandidates");
  std::vector<QRMarkerCandidate> candidates;
  QRContourFinder finder(contourFinderParameters(), binary.width(), binary.height());
  // Every check below returns an empty list under three candidates, so callers get either none or
  // at least three.
  if (finder.findQuads(binary) <= 2) return {};
  candidates.resize(finder.quads.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) candidates[i].corners = finder.quads[i];

  // The cheap geometric test first: the all-zero quadrilateral of a small
  // contour passes it and is dropped by the pixel test after it.
  filterByCornerTurn(candidates);
  if (candidates.size() <= 2) return {};
  filterByDiagonalTransitions(binary, candidates);
  if (candidates.size() < 3) return {};
  if (parameters.debug) drawCandidates(binary, candidates);
  computeCentres(candidates);
  if (candidates.size() <= 2) return {};
  if (parameters.debug) drawCandidateLabels(candidates);
  return candidates;
}

void QRCodeDetectorImpl::filterByCornerTurn(std::vector<QRMarkerCandidate>& candidates) const {
  const auto sharpCorner = [&](const QRMarkerCandidate& candidate) {
    // At each corner i, the edge arriving from corner i-1 is compared with the one leaving for
    // i+1. The angle is the turn of direction, not the inside angle: a square turns pi/2 at every
    // corner, a thin spike nearly pi. Any corner turning more than maxCornerTurn drops the
    // candidate.
    for (const int i : {1, 2, 3, 0}) {
      const Eigen::Vector2d in = candidate.corners[i] - candidate.corners[(i + 3) % 4];
      const Eigen::Vector2d out = candidate.corners[(i + 1) % 4] - candidate.corners[i];
      // An edge of length 0 gives no angle, and no angle is not too sharp.
      const double angle = std::acos(in.dot(out) / std::sqrt(in.squaredNorm() * out.squaredNorm()));
      if (angle > parameters.maxCornerTurn) return true;
    }
    return false;
  };
  candidates.erase(std::remove_if(candidates.begin(), candidates.end(), sharpCorner), candidates.end());
}

void QRCodeDetectorImpl::filterByDiagonalTransitions(const KYRVision::ImageGray& binary,
                                                     std::vector<QRMarkerCandidate>& candidates) const {
  // With no pixels no diagonal can be read, so every candidate is kept.
  if (binary.empty()) return;
  // Corner to corner a finder or alignment pattern reads light, dark ring,
  // light ring, dark core, light ring, dark ring, light: six changes.
  const auto notNested = [&](const QRMarkerCandidate& candidate) {
    const auto& c = candidate.corners;
    // Far beyond the image, a corner has no pixel position to round to.
    constexpr double kLimit = 1e9;
    for (const Eigen::Vector2d& corner : c)
      if (!(corner.cwiseAbs().maxCoeff() < kLimit)) return true;
    // Exactly six on both diagonals: more changes fail as well as fewer.
    return CountTransitions(binary, c[0], c[2]) != 6 || CountTransitions(binary, c[1], c[3]) != 6;
  };
  candidates.erase(std::remove_if(candidates.begin(), candidates.end(), notNested), candidates.end());
}

void QRCodeDetectorImpl::computeCentres(std::vector<QRMarkerCandidate>& candidates) {
  // The centre is c0 + m (c2 - c0), with m the cross product of (c1 - c0) and d2 over h. Corners
  // (0,0), (2,0), (2,2), (0,2) give d1 = (2,2), d2 = (-2,2), h = 8, numerator 4, m = 0.5 and
  // centre (1,1). Only exactly parallel diagonals (h = 0) drop a candidate.
  const auto parallelDiagonals = [](QRMarkerCandidate& candidate) {
    const auto& c = candidate.corners;
    const Eigen::Vector2d d1 = c[2] - c[0];
    const Eigen::Vector2d d2 = c[3] - c[1];
    const double h = d1.x() * d2.y() - d1.y() * d2.x();
    if (h == 0.0) return true;
    const double m = ((c[3].x() - c[1].x()) * (c[0].y() - c[1].y()) - (c[3].y() - c[1].y()) * (c[0].x() - c[1].x())) / h;
    candidate.centre = c[0] + m * d1;
    return false;
  };
  candidates.erase(std::remove_if(candidates.begin(), candidates.end(), parallelDiagonals), candidates.end());
}

void QRCodeDetectorImpl::drawCandidates(const KYRVision::ImageGray& binary,
                                        const std::vector<QRMarkerCandidate>& candidates) {
  // Replaces debugImage on every call; the file saved below shows crosses and edges only, since
  // drawCandidateLabels writes the labels into debugImage afterwards.
  debugImage = KYRVision::ConvertGrayToRGB(binary);
  const KYRVision::PixelRGB red = KYRVision::ColorPalette::Red.mRGB;
  for (const QRMarkerCandidate& candidate : candidates) {
    for (const Eigen::Vector2d& corner : candidate.corners) {
      const int x = int(corner.x()), y = int(corner.y());
      // The margin keeps the two-pixel arms of the cross inside the image; a corner nearer the
      // border gets no cross, but its edges are still drawn.
      if (x < 3 || y < 3 || x > debugImage.width() - 4 || y > debugImage.height() - 4) continue;
      for (int d = -2; d <= 2; ++d) {
        debugImage.at(x + d, y) = red;
        debugImage.at(x, y + d) = red;
      }
    }
    for (int i = 0; i < 4; ++i)
      KYRVision::DrawLine(debugImage, candidate.corners[i].cast<int>(), candidate.corners[(i + 1) % 4].cast<int>(),
                          KYRVision::ColorPalette::Blue.mRGB, 2, false);
  }
  saveDebugImage();
}

void QRCodeDetectorImpl::drawCandidateLabels(const std::vector<QRMarkerCandidate>& candidates) {
  for (std::size_t i = 0; i < candidates.size(); ++i)
    drawText(debugImage, candidates[i].centre.cast<int>(), KYRVision::ColorPalette::Blue.mRGB, std::to_string(i));
}

// Each of the three markers gets its index at its centre and 0 to 3 at its corners, so the corner
// order of the group can be read off the image.
void QRCodeDetectorImpl::drawGroup(const MarkerGroup& group) {
  const KYRVision::PixelRGB magenta = KYRVision::ColorPalette::Magenta.mRGB;
  for (int k = 0; k < 3; ++k) {
    drawText(debugImage, group[k].centre.cast<int>(), magenta, std::to_string(k));
    for (int j = 0; j < 4; ++j) drawText(debugImage, group[k].corners[j].cast<int>(), magenta, std::to_string(j));
  }
}

void QRCodeDetectorImpl::drawText(KYRVision::ImageRGB& image, Eigen::Vector2i topLeft,
                                  const KYRVision::PixelRGB& colour, const std::string& text) {
  // Characters go 8 pixels apart; the first one DrawCharacter refuses ends the text.
  for (const char character : text) {
    if (!KYRVision::DrawCharacter(image, topLeft, colour, character)) break;
    topLeft.x() += 8;
  }
}

void QRCodeDetectorImpl::saveDebugImage() {
  std::string path = parameters.debugFolder;
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  char name[64];
  // An empty folder leaves the bare file name. Frame 12 as the fourth image saved in the process
  // gives MultiQR00012_00003.png.
  std::snprintf(name, sizeof(name), "MultiQR%05d_%05d.png", int(frameKey.mFrameId), gDebugImageCounter++);
  KYRVision::SaveImage(debugImage, path + name, false, 80);
}

// Each endpoint's distance from the line A x + B y + C = 0 is divided by the edge length, and both
// ratios must be at most 0.3. An edge 10 long with ends 2 and 3 away gives ratios 0.2 and 0.3, so
// {true, 0.3}. The second value is b's ratio whatever the verdict.
std::pair<bool, double> QRCodeDetectorImpl::isEdgeOnLine(const Eigen::Vector2d& a, const Eigen::Vector2d& b,
                                                         const Line& line) {
  const double normal = std::hypot(line.x(), line.y());
  const double length = (a - b).norm();
  if (normal == 0.0 || !(length > 0.0)) return {false, 0.0};
  const double ratioA = std::abs(line.x() * a.x() + line.y() * a.y() + line.z()) / normal / length;
  const double ratioB = std::abs(line.x() * b.x() + line.y() * b.y() + line.z()) / normal / length;
  // Written so that a ratio that is not a number fails too.
  if (!(ratioA <= 0.3 && ratioB <= 0.3)) return {false, ratioB};
  return {true, ratioB};
}

bool QRCodeDetectorImpl::drawLineAcrossImage(KYRVision::ImageRGB& image, const Line& line,
                                             const KYRVision::PixelRGB& colour) {
  const double A = line.x(), B = line.y(), C = line.z();
  const double width = image.width(), height = image.height();
  if (B == 0.0 && A == 0.0) return false;
  Eigen::Vector2d start, end;
  // A non-vertical line runs from x = 0 to the width: A = 1, B = -1, C = 0 goes from (0,0) to
  // (width, width). A vertical one runs from y = 0 to the height at x = -C / A.
  if (B != 0.0) {
    start = Eigen::Vector2d(0.0, -C / B);
    end = Eigen::Vector2d(width, (-C - width * A) / B);
  } else {
    start = Eigen::Vector2d(-C / A, 0.0);
    end = Eigen::Vector2d(-C / A, height);
  }
  // A line far outside the image has no drawable int position.
  constexpr double kLimit = 1e9;
  if (!(start.cwiseAbs().maxCoeff() < kLimit && end.cwiseAbs().maxCoeff() < kLimit)) return false;
  return KYRVision::DrawLine(image, start.cast<int>(), end.cast<int>(), colour, 1, false);
}

}  // namespace KYRSDK
