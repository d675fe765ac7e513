#pragma once

#include <Eigen/Core>
#include <array>
#include <cfloat>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "KYRSDK/ObjectTracker/Framework/FrameKey.h"
#include "KYRSDK/ObjectTracker/Target/QRCodeTargetModel.h"
#include "KYRSDK/ObjectTracker/Tracker/ImageMotionPredictor.h"
#include "KYRSDK/ObjectTracker/Tracker/Patch8x8Matcher.h"
#include "KYRSDK/ObjectTracker/Tracker/TrackingStart.h"
#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Estimator/PoseRefiner.h"
#include "KYRVision/Geometry/SE3.h"
#include "KYRVision/Image/Image.h"

namespace KYRVision {
class ImagePyramid;
}

namespace KYRSDK {

class QRCodeTargetTrackingModel;

constexpr int kQRTrackerLevels = 5;

struct QRCodeTrackerParameters {
  bool debugImages = false;       // writes "QRTracker_Debug_<frame>.png" to debugFolder
  bool motionPrediction = false;  // attach an ImageMotionPredictor to targets added afterwards
  std::string debugFolder;
  std::uint8_t topLevel = 1;  // coarsest level searched
  std::array<std::uint8_t, kQRTrackerLevels> searchRadii{5, 5, 5, 5, 5};
  std::array<double, kQRTrackerLevels> nccThresholds{0.75, 0.75, 0.75, 0.75, 0.75};  // a match must exceed it
  std::array<std::int32_t, kQRTrackerLevels> maxPairs{200, 100, 50, 50, 0};
  std::int32_t minPairs = 15;  // least matches for a refinement
  bool unprojectionTable = false;
  double maxError = 4.0;  // RMS reprojection error in pixels of the refined level; must be below
  // A level-0 match within this many pixels of the final pose's projection is explained by it.
  double inlierPixels = 1.5;
  // Least share of the level-0 blocks searched in view that the final pose explains.
  double minSupport = 0.65;
};

// One followed QR-code target. Poses map symbol-plane points to the camera,
// translations in symbol widths.
struct QRCodeTrackingTarget {
  static constexpr std::int32_t kStateNew = 1;
  static constexpr std::int32_t kStateTracked = 3;
  static constexpr std::int32_t kStateLost = 0;

  std::string name;
  KYRVision::SE3 pose;
  FrameKey frameKey;                              // frame of the last pose set from outside
  FrameKey searchedKey;                           // last frame searched, whether kept or lost
  std::vector<KYRVision::ImageGray> levelImages;  // the symbol image's pyramid, shared pixels
  std::int32_t state = kStateNew;
  TrackingStart start = TrackingStart::kNone;  // of the last frame searched
  double support = 0.0;                        // of the last frame searched (searchSupport at level 0)
  // The pose's change over frame motionFrameId, camera frame: the pose kept
  // there times the inverse of the one it started from, when that was the
  // code's pose in the frame before (tracked there, or a detection of it);
  // kNoFrame otherwise.
  KYRVision::SE3 motion;
  std::int64_t motionFrameId = FrameKey::kNoFrame;
  bool handedIn = false;  // a pose set from outside since the last search
  std::shared_ptr<const QRCodeTargetVer2::QRCodeTarget> model;
  // (column, row) of module corners where dark and light meet crosswise: the
  // bottom-right corner of module (row, column).
  std::vector<Eigen::Vector2i> blocks;
  const QRCodeTargetTrackingModel* trackingModel = nullptr;  // owned by the target manager
  std::uint8_t predictionCounter = 0;
};

// A block found in a frame: its symbol-plane point and the matched integer
// pixel in the searched pyramid level.
struct QRCodeBlockMatch {
  Eigen::Vector3d point;
  Eigen::Vector2d pixel;
};

// One pass of the pyramid levels from a start pose: the pose it settled on
// and what decides whether it is kept.
struct QRCodePass {
  KYRVision::SE3 pose;
  double error = DBL_MAX;  // RMS error of the last refined level; DBL_MAX when none was
  bool verified = false;   // the pattern check
  double support = 0.0;    // searchSupport at level 0
};

struct QRModuleSample;

// Follows QR-code targets from frame to frame. At each pyramid level from the
// top down it matches the symbol's module corners as 8 x 8 patches warped
// from the symbol image into the frame's geometry around their predicted
// positions, and refines the pose on the matches; the pose is then checked by
// sampling every module of the symbol in the frame and by the share of the
// searched corners it explains. A code that moved in the frame before is
// searched first where that motion carries it.
//
// Runs on the tracker node's thread only. The target models and the base
// camera are not owned and must outlive the tracker.
class QRCodeTrackerImpl {
 public:
  explicit QRCodeTrackerImpl(const KYRVision::Camera* camera);

  // Per-level cameras for the pyramid factor `scale`, matcher radii and the
  // refiner's iteration limit. Call once, before adding targets.
  void initialize(double scale);
  // Registers a target; nothing for null, and a name added before keeps its
  // record. With motion prediction on, the predictor learns the target too.
  void addTarget(const QRCodeTargetTrackingModel* model);
  static void buildBlocks(QRCodeTrackingTarget& target);
  // Starts the named target from a detected pose; unknown names are ignored.
  void setTargetPose(const std::string& name, const FrameKey& key, const KYRVision::SE3& pose);
  // Matches blocks, in random order, at pyramid level `level` around their
  // projections by the pose, until more than maxPairs are kept. The matches
  // live in the tracker, valid until the next search.
  const std::vector<QRCodeBlockMatch>& searchBlocks(const QRCodeTrackingTarget& target,
                                                    const KYRVision::ImageGray& image, int level,
                                                    std::int32_t maxPairs, double nccThreshold,
                                                    const KYRVision::SE3& pose);
  // The share of the blocks the last search looked at, among those the pose
  // puts where a search at `level` can run, whose match lies within
  // inlierPixels of the pose's projection. A pose one or more modules off
  // the code explains few: neighbouring module corners look alike, so its
  // matches split between the corners it predicts and the true ones. 0 when
  // no block looked at lies in view. Reads the last search's matches, which
  // must have been of this target (0 for a target whose blocks it did not order).
  double searchSupport(const QRCodeTrackingTarget& target, int level, const KYRVision::SE3& pose) const;
  // Tracks the named targets in the frame; every other target is set lost.
  // A null pyramid loses every target.
  void track(const KYRVision::ImagePyramid* pyramid, const FrameKey& key, const std::set<std::string>& names);
  // Refines the pose on at least minPairs matches of `level`. Returns the RMS
  // error in level pixels (the pose takes the result only when it is below
  // the maximum error), or a negative value when there were too few matches.
  double refineWithMatches(const std::vector<QRCodeBlockMatch>& matches, int level, KYRVision::SE3& pose);
  // Whether more than 60 % of the modules inside the level-0 image show their
  // symbol's colour, at the best of the verification thresholds.
  bool isTargetPoseVerifiedWithPattern(const QRCodeTrackingTarget& target, const KYRVision::ImageGray& image) const;

  // Restarts the block shuffle; seeded once from the random device otherwise.
  void seed(std::uint32_t value) { mRandom.seed(value); }

  const std::unordered_map<std::string, QRCodeTrackingTarget>& targets() const { return mTargets; }
  QRCodeTrackerParameters& parameters() { return mParameters; }
  const KYRVision::Camera& levelCamera(int level) const { return mLevelCameras[std::size_t(level)]; }
  const ImageMotionPredictor* predictor() const { return mPredictor.get(); }

 private:
  // startsFromLastFrame: the target's pose is its pose in the frame just before this one.
  void trackTarget(QRCodeTrackingTarget& target, const KYRVision::ImagePyramid& pyramid, const FrameKey& key,
                   bool startsFromLastFrame);
  // Searches and refines every level from the start pose, then checks the
  // result; leaves the settled pose in the target.
  QRCodePass searchFrom(QRCodeTrackingTarget& target, const KYRVision::ImagePyramid& pyramid,
                        const KYRVision::SE3& start);
  void drawDebug(const QRCodeTrackingTarget& target, const FrameKey& key);

  std::vector<std::uint8_t> mVerificationThresholds{127, 177, 77};
  std::unique_ptr<ImageMotionPredictor> mPredictor;  // only with motion prediction on
  std::unordered_map<std::string, QRCodeTrackingTarget> mTargets;
  const KYRVision::Camera* mCamera;  // not owned
  std::array<KYRVision::Camera, kQRTrackerLevels> mLevelCameras;
  KYRVision::ImageRGB mDebugImage;
  std::array<Patch8x8Matcher, kQRTrackerLevels> mMatchers;
  Patch8x8 mPatch{};
  // Per-level working buffers, kept so that tracking a frame reuses them.
  std::vector<int> mBlockOrder;
  std::size_t mVisitedBlocks = 0;  // of mBlockOrder, by the last search
  std::vector<QRCodeBlockMatch> mMatches;
  std::vector<Eigen::Vector3d> mRefinePoints;
  std::vector<Eigen::Vector2d> mRefineObservations;
  mutable std::vector<QRModuleSample> mPatternSamples;  // the pattern check's, also kept
  KYRVision::PoseRefiner mRefiner;
  QRCodeTrackerParameters mParameters;
  std::mt19937 mRandom;
};

// Whether a pass's pose is kept: the error of the last refined level is
// below the maximum (none refined: lost), the pattern verifies and the pose
// explains at least the least support of the level-0 search.
bool IsQRTrackAccepted(const QRCodePass& pass, const QRCodeTrackerParameters& parameters);

// One module centre sampled in a frame.
struct QRModuleSample {
  bool dark;
  std::uint8_t value;
};
// Whether, at the best of the thresholds, more than 60 % of the samples show
// their module's colour: a dark module below the threshold, a light one at or
// above it. False without samples.
bool IsQRPatternVerified(const std::vector<QRModuleSample>& samples, const std::vector<std::uint8_t>& thresholds);

}  // namespace KYRSDK
