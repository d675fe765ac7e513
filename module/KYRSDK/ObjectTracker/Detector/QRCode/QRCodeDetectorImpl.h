#pragma once

#include <Eigen/Core>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KYRSDK/ObjectTracker/Detector/QRCode/QRCodeDetection.h"
#include "KYRSDK/ObjectTracker/Detector/QRCode/QRContourFinder.h"
#include "KYRSDK/ObjectTracker/Detector/QRCode/QRMarkerCandidate.h"
#include "KYRSDK/ObjectTracker/Framework/FrameKey.h"
#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Geometry/SE3.h"
#include "KYRVision/Image/Image.h"
#include "KYRVision/Image/Pixel.h"

namespace KYRSDK {

class QRCodeTargetDetectableData;
namespace QRCodeTargetVer2 {
class QRCodeTarget;
}

struct QRCodeDetectorParameters {
  std::vector<std::uint8_t> thresholds;  // grey thresholds tried in turn
  double maxCornerTurn = 2.5;            // radians, at any marker corner
  double physicalLength = 0.12;          // not used by the search
  std::int32_t maxCodesPerFrame = 3;
  double maxPoseCost = 0.0035;  // RMS reprojection error, normalised image units
  bool debug = false;
  std::string debugFolder;
  // Passed on to the contour finder.
  std::int32_t scanInterval = 64;
  std::int32_t vertexSpacing = 5;
  std::int32_t alternativeVertexSpacing = 3;
  std::int32_t minContourPoints = 20;
  float turnThreshold = 0.61f;
  std::int32_t minDiagonal = 14;
  std::int32_t slopeChangeLimit = 8;
};

// A finder pattern of the symbol model on its plane (x, y): corner 0 nearest
// the symbol centre, the others clockwise as seen in the symbol image.
struct QRReferenceMarker {
  std::array<Eigen::Vector2d, 4> corners{};
  Eigen::Vector2d centre = Eigen::Vector2d::Zero();
};

// Finds 25 x 25 QR codes by their three finder patterns: binarises the frame,
// finds nested dark-light-dark squares, groups them three by three along
// their edges and estimates each code's pose in symbol widths.
//
// Called only on the detector node's thread; takes no lock. The camera and
// the registered targets are only read; the targets are owned by the target
// manager.
class QRCodeDetectorImpl {
 public:
  using MarkerGroup = std::array<QRMarkerCandidate, 3>;
  using Line = Eigen::Vector3d;  // (A, B, C) of A x + B y + C = 0

  QRCodeDetectorImpl();

  using TrackedPoses = std::map<std::string, KYRVision::SE3>;  // symbol to camera, translations in symbol widths
  using Names = std::set<std::string>;

  // Registers the target under the name; a name registered before keeps its
  // first target. The first target also gives the reference geometry. False,
  // with nothing changed, for a null target. The target is not owned.
  bool addTarget(const std::string& name, const QRCodeTargetDetectableData* target);
  // Replaces `detections` by one not-found entry per name.
  void syncTargets(const Names& names);
  // Searches a copy of the frame in which the outlines of the tracked codes
  // are painted black, so only untracked codes are found; the caller's image
  // is not changed. Afterwards `detections` holds one entry per name. True
  // when at least one name was matched to a code.
  bool detect(const KYRVision::ImageGray& frame, const TrackedPoses& trackedPoses, const Names& names,
              const FrameKey& key);
  // Thresholds into `binaryImage`, finds codes and decodes them. False for no
  // names, without searching.
  bool detectImpl(const KYRVision::ImageGray& frame, const Names& names);
  // Tells which registered names each found code is, by sampling all 625
  // module centres in the binary frame: a name matches when at most 9 of the
  // modules inside the frame disagree with its symbol (and 10 or more are
  // inside). One code may match several names; the last code in key order wins
  // a name. True when any name was matched.
  bool decode(const std::map<std::string, QRCodeDetection>& codes, const KYRVision::ImageGray& binary,
              const Names& names);

  // Takes the finder geometry, the model for the finder check and the cross
  // ratio from the first target handed to it; later calls change nothing.
  void takeReferenceGeometry(const QRCodeTargetDetectableData& target);

  // --- Marker search ---
  // Thresholds the frame with each configured value in turn until the marker
  // search finds three candidates. Returns at once when the list already holds
  // three. Afterwards `binary` holds the last threshold tried.
  void binaryThreshold(const KYRVision::ImageGray& frame, KYRVision::ImageGray& binary,
                       std::vector<QRMarkerCandidate>& candidates);
  // Three candidates or more, with corners and centres; otherwise none.
  std::vector<QRMarkerCandidate> searchMarkerCandidates(const KYRVision::ImageGray& binary);
  // Drops candidates with a corner sharper than the maximum corner turn.
  void filterByCornerTurn(std::vector<QRMarkerCandidate>& candidates) const;
  // Keeps candidates whose two diagonals each cross exactly six light/dark edges.
  void filterByDiagonalTransitions(const KYRVision::ImageGray& binary,
                                   std::vector<QRMarkerCandidate>& candidates) const;
  // Sets each centre to the crossing of the diagonals; drops parallel diagonals.
  static void computeCentres(std::vector<QRMarkerCandidate>& candidates);
  // Writes `debugImage` to the debug folder as "MultiQR<frame id>_<counter>.png".
  void saveDebugImage();
  // Whether both ends lie within 0.3 edge lengths of the line, with b's
  // distance over the edge length; false for a degenerate line or edge.
  static std::pair<bool, double> isEdgeOnLine(const Eigen::Vector2d& a, const Eigen::Vector2d& b, const Line& line);
  static bool drawLineAcrossImage(KYRVision::ImageRGB& image, const Line& line, const KYRVision::PixelRGB& colour);

  // --- Code finding and pose ---
  // At most `maxCodesPerFrame` codes keyed "0", "1", "2"; marks their markers used.
  std::map<std::string, QRCodeDetection> findTargets(std::vector<QRMarkerCandidate>& candidates);
  // Links candidate g with the unused candidates lying along its edges 0-1 and 1-2.
  void findMarkerCandidatesForTargets(int g, std::vector<QRMarkerCandidate>& candidates);
  // Whether edge h of candidate `other` continues g's edge a-b at the spacing
  // of two finder patterns; records the link both ways.
  bool linkMarkerEdge(const Eigen::Vector2d& a, const Eigen::Vector2d& b, const Line& line, int g, int other, int h,
                      bool alongA, std::vector<QRMarkerCandidate>& candidates);
  // Makes the turn from marker 1 to marker 2 around marker 0 clockwise.
  static void orderMarkers(MarkerGroup& group);
  // Rotates each marker's corners so corner 0 faces the code's centre.
  static void orderMarkerCorners(MarkerGroup& group);
  // Homography of the twelve corners and the pose it implies. False without a
  // camera or reference geometry, or when either estimate fails.
  bool estimateCodePose(const MarkerGroup& group, Eigen::Matrix3d& homography, KYRVision::SE3& pose) const;
  // Whether the dark finder modules, projected by the pose, mostly land on dark pixels.
  bool verifyFinderPatterns(const KYRVision::ImageGray& binary, const KYRVision::SE3& pose) const;
  // Gauss-Newton on the twelve corners; true when the final RMS cost is below the maximum.
  bool refineCodePose(KYRVision::SE3& pose, const MarkerGroup& group, double& cost) const;

  // Registered targets by name, not owned.
  std::unordered_map<std::string, const QRCodeTargetDetectableData*> targets;
  double referenceCrossRatio = 0.0;
  std::vector<QRReferenceMarker> referenceFinders;  // finder patterns 0, 1, 2; empty until the first target
  std::shared_ptr<const QRCodeTargetVer2::QRCodeTarget> referenceModel;  // model of the first target
  std::shared_ptr<KYRVision::Camera> camera;
  std::map<std::string, QRCodeDetection> detections;
  QRCodeDetectorParameters parameters;
  KYRVision::ImageGray binaryImage;
  FrameKey frameKey;
  KYRVision::ImageRGB debugImage;  // drawn on only with the debug switch

 private:
  QRContourFinderParameters contourFinderParameters() const;
  // Paints the projected outline of a tracked code black; nothing when a
  // corner is not in front of the camera.
  void blankTrackedCode(KYRVision::ImageGray& frame, const QRCodeTargetVer2::QRCodeTarget& model,
                        const KYRVision::SE3& pose) const;
  // Corners normalised through the lens model, in group order.
  bool normalisedCorners(const MarkerGroup& group, std::vector<Eigen::Vector2d>& points) const;
  void drawCandidates(const KYRVision::ImageGray& binary, const std::vector<QRMarkerCandidate>& candidates);
  void drawCandidateLabels(const std::vector<QRMarkerCandidate>& candidates);
  void drawGroup(const MarkerGroup& group);
  // Text from its top-left corner, 8 pixels per character, up to the first undrawable one.
  static void drawText(KYRVision::ImageRGB& image, Eigen::Vector2i topLeft, const KYRVision::PixelRGB& colour,
                       const std::string& text);
};

}  // namespace KYRSDK
