#pragma once

#include <Eigen/Core>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "KYRSDK/ObjectTracker/Framework/FrameKey.h"
#include "KYRSDK/ObjectTracker/Framework/TargetPointState.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerParameters.h"
#include "KYRSDK/ObjectTracker/Tracker/Patch8x8Matcher.h"
#include "KYRSDK/ObjectTracker/Tracker/TargetRuntimeData.h"
#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Estimator/PoseRefiner.h"
#include "KYRVision/Geometry/SE3.h"
#include "KYRVision/Image/Image.h"

namespace KYRVision {
class ImagePyramid;
}

namespace KYRSDK {

class ImageMotionPredictor;
class ImageTargetTrackingModel;
struct TargetModelPoint;

// Frame-to-frame tracking of planar image targets. For each target it starts
// from a pose (its own from the last frame, a template-aligned prediction, or
// one handed in from a detection), projects the target's keypoints, finds
// each one by searching an 8 x 8 patch of the target image, warped to the
// keypoint's current appearance, in a small disc around its projection, and
// refines the pose from the matches by Huber-weighted Gauss-Newton, coarse to
// fine over the pyramid levels of the frame.
//
// Use: construct, addTarget every model, initialize once, then (optionally)
// overwrite mParameters. Per frame: setTargetPose for poses found elsewhere,
// then track. One thread at a time; no lock of its own.
class ImageTargetTrackerImpl {
 public:
  static constexpr int kLevels = ImageTargetTrackerParameters::kLevels;
  // Targets are walked in name order.
  using TargetTable = std::map<std::string, TargetRuntimeData>;

  // A patch match: frame pixel of the level, and its normalised cross-correlation.
  struct Correspondence {
    Eigen::Vector2d mPosition = Eigen::Vector2d(-1.0, -1.0);
    double mScore = -1.0;  // -1 with position (-1, -1): no match
  };

  // The frame displacements a, b of one target-pixel step in u and in v,
  // inverted: mInverse maps a frame step to a target-image step. Only set
  // when the determinant is finite and not zero.
  struct LocalWarp {
    Eigen::Matrix2d mInverse = Eigen::Matrix2d::Zero();
    double mDeterminant = 0.0;  // a.x b.y - b.x a.y: frame area covered by one target pixel
  };

  // The camera is that of the input frames; not owned, it must outlive the tracker.
  explicit ImageTargetTrackerImpl(const KYRVision::Camera* camera);
  ~ImageTargetTrackerImpl();
  ImageTargetTrackerImpl(const ImageTargetTrackerImpl&) = delete;
  ImageTargetTrackerImpl& operator=(const ImageTargetTrackerImpl&) = delete;

  // Builds the camera of every level from the top level down to 0 (the frame
  // camera scaled by pyramidScale^level), their unprojection tables when
  // enabled, and gives each level's matcher its search radius.
  void initialize(double pyramidScale);
  // Adds a tracking state for the model's name unless one exists; a null
  // model is ignored. The model must outlive the tracker.
  void addTarget(const ImageTargetTrackingModel* model);
  // The pose found elsewhere (detection, relocation) in the frame `key`; the
  // next frame of an untracked target starts from it. Unknown names are ignored.
  void setTargetPose(const std::string& name, const FrameKey& key, const KYRVision::SE3& pose);
  // Forgets what the tracker learned of the target (pose, per-level results,
  // point states): its next frame starts from the pose handed in.
  // Unknown names are ignored.
  void resetTarget(const std::string& name);
  // Tracks the named targets in the frame and updates their states; the
  // others get empty per-level results. The pyramid is built with the scale
  // initialize() was given. A target not followed at level 0 is lost: pose
  // identity, no inliers, level 0's RMSE = maximum RMSE / fx.
  void track(const KYRVision::ImagePyramid& pyramid, const FrameKey& key, const std::unordered_set<std::string>& names);
  // Tracks one target in the frame as track does, leaving the others as they
  // are. True when it is followed at level 0; false too for an unknown name.
  bool trackTarget(const KYRVision::ImagePyramid& pyramid, const FrameKey& key, const std::string& name);

  const TargetTable& targets() const { return mTargets; }
  // Null for an unknown name.
  const TargetRuntimeData* findTarget(const std::string& name) const;
  TargetRuntimeData* findTarget(const std::string& name);
  const KYRVision::Camera& levelCamera(int level) const { return mLevelCameras.at(std::size_t(level)); }

  // What is searched at the coarse level when the pass from a frame's start fails.
  enum class Fallback : std::uint8_t {
    kNone,
    kOtherTrackedStart,  // the last pose after the prediction, or the prediction after the last pose
    kSearchHandedIn,     // the pose handed in, searched from where it is
    kAroundHandedIn,     // around the pose handed in, farther than the coarse search reaches from it
    kAroundLastPose,     // around the last pose, likewise
  };
  // The start of a frame's coarse-to-fine pass.
  struct Start {
    KYRVision::SE3 mPose;  // target to camera
    TrackingStart mPath = TrackingStart::kNone;
    bool mTwoPasses = false;  // a late detection's pose: the pass runs twice
    Fallback mFallback = Fallback::kNone;
    // The fallback is tracked even when this start's pass is accepted, and
    // the better-supported of the two poses kept.
    bool mWeighFallback = false;
  };

  // The steps of track, public for tests and diagnostics.

  // The start of a frame. A target not tracked in the frame before starts
  // from the pose handed in: taken as it is when it is of this frame, and
  // weighed against its coarse search; else
  // searched at the coarse level, first where its last frame-to-frame motion
  // carries it when that motion outruns the coarse search, and kept as it is
  // when found within the next finer level's search radius of it. A tracked
  // target starts from its last pose searched at the coarse level, or first
  // from the template-aligned prediction when its last motion outruns the
  // search; the other one when the first is not found, and where the last
  // motion carries it when neither is. With no start found by the coarse
  // search (kCoarseFailed), the handed-in pose is the start, or for a tracked
  // target the best guess: the prediction, where the last motion carries a
  // fast target, or the last pose.
  Start findStart(const KYRVision::ImagePyramid& pyramid, const FrameKey& key, TargetRuntimeData& state);
  // The start `failed`'s fallback names, found by the coarse search; false
  // when it names none or the search does not find it.
  bool findFallbackStart(const KYRVision::ImagePyramid& pyramid, const FrameKey& key, TargetRuntimeData& state,
                         const Start& failed, Start& start);
  // The frame's pass from its start, then from the start's fallback when the
  // first is refused, or always where the start weighs the two: the
  // better-supported pose is kept, of two equally supported the one whose
  // level-0 inliers lie closer. A fallback start within the finer levels'
  // reach of the first is not tracked again.
  bool trackFromStarts(const KYRVision::ImagePyramid& pyramid, const FrameKey& key, TargetRuntimeData& state,
                       const Start& start, KYRVision::SE3& pose);
  // The pass below the coarse search from one start: the finer levels (all
  // levels when the coarse search did not refine it), then the choice
  // between the plane's two solutions where nothing trusted decides it, then
  // the frame's support. True, with `pose` the level-0 pose, when level 0 is
  // tracked and the frame supports the pose.
  bool trackFromStart(const KYRVision::ImagePyramid& pyramid, TargetRuntimeData& state, const Start& start,
                      KYRVision::SE3& pose);
  // Whether the frame supports `pose` as it supports a true pose: most of
  // the points in view found as inliers at level 0, their root mean square
  // error at most `maxRmsePixels`.
  bool frameSupports(const TargetRuntimeData& state, const KYRVision::SE3& pose, double maxRmsePixels) const;
  // The share of the target the frame supports under `pose`: level-0
  // inliers over the candidates the level-0 walk looked at that project into
  // the level-0 view under it, counted up to level 0's maximum points. 0
  // when none do.
  double support(const TargetRuntimeData& state, const KYRVision::SE3& pose) const;
  // Matches the level's candidates and refines `pose` from them. False (pose
  // unchanged) for a level outside 0..4, an empty image, too few matches or
  // too few inliers.
  bool trackLevel(TargetRuntimeData& state, int level, const KYRVision::Camera& camera,
                  const KYRVision::ImageGray& image, std::uint8_t radius, KYRVision::SE3& pose);
  LocalWarp computeLocalWarp(const TargetRuntimeData& state, const KYRVision::Camera& targetCamera,
                             const KYRVision::Camera& levelCamera, const TargetModelPoint& point,
                             const Eigen::Vector2d& projection, const KYRVision::SE3& pose) const;
  // Searches the keypoint's warped patch around its projection. The failure
  // value for a mirrored view, a degenerate or unsampleable warp (counted as
  // a warp failure) or no match.
  Correspondence findCorrespondence(TargetRuntimeData& state, int level, const KYRVision::Camera& camera,
                                    const KYRVision::ImageGray& image, const TargetModelPoint& point,
                                    const Eigen::Vector2d& projection, const KYRVision::SE3& pose);
  // Refines the pose from the matches, marks inliers and outliers, and
  // accepts the refined pose with more inliers than the level's minimum.
  // When the state holds a last tracked pose (not the identity) and the
  // refined plane normal turned more than 45 degrees from it, the plane's
  // flipped solution is refined from the same matches too; of the two, the
  // one with enough inliers is taken, the one nearer the last pose when both
  // have them.
  bool updatePose(TargetRuntimeData& state, const std::vector<std::uint64_t>& ids,
                  const std::vector<Eigen::Vector2d>& positions, int level, KYRVision::SE3& pose);

  // The model level whose area scale f^(2k) is nearest to areaScale: 0 above
  // the first, the last below the last, otherwise the lower k on a tie.
  static int NearestTargetLevel(const std::vector<double>& areaScales, double areaScale);

  // Debug picture: the left and right images side by side on a canvas twice
  // as wide as the right one, with every third pair joined (frame point on
  // the left, the keypoint's level-0 position on the right). Only pairs
  // inside both images are drawn.
  static void drawCorrespondences(const std::vector<const TargetModelPoint*>& points,
                                  const std::vector<Eigen::Vector2i>& framePoints, const KYRVision::ImageGray& left,
                                  const KYRVision::ImageGray& right, KYRVision::ImageRGB& output);

  ImageTargetTrackerParameters mParameters;
  // Point states to start the next tracked target from (the relocator fills it).
  TargetPointMap mSeedPoints;

 private:
  int topLevel() const;
  // trackLevel on one level of the frame pyramid; false when the level is
  // missing from the pyramid or outside 0..4.
  bool trackPyramidLevel(TargetRuntimeData& state, const KYRVision::ImagePyramid& pyramid, int level,
                         KYRVision::SE3& pose);
  // One target's coarse-to-fine pass over the frame.
  void trackState(const KYRVision::ImagePyramid& pyramid, const FrameKey& key, TargetRuntimeData& state);
  void markLost(TargetRuntimeData& state) const;
  Start findHandOverStart(const KYRVision::ImagePyramid& pyramid, const FrameKey& key, TargetRuntimeData& state);
  Start findTrackedStart(const KYRVision::ImagePyramid& pyramid, const FrameKey& key, TargetRuntimeData& state);
  // The coarse search from the prediction or the last pose.
  bool searchTrackedStart(const KYRVision::ImagePyramid& pyramid, const FrameKey& key, TargetRuntimeData& state,
                          TrackingStart path, Start& start);
  // The coarse search from `centre` shifted by its reach in each of
  // kSearchDirections directions; the start found with the most inliers (the
  // first of equals). The state is left with that search's coarse-level
  // results and marks; points it did not look at keep the marks the other
  // searches left.
  bool searchAround(const KYRVision::ImagePyramid& pyramid, TargetRuntimeData& state, const KYRVision::SE3& centre,
                    TrackingStart path, Start& best);
  // The coarse search from `pose`; on success a start of the path with the pose it refined.
  bool searchCoarse(const KYRVision::ImagePyramid& pyramid, TargetRuntimeData& state, const KYRVision::SE3& pose,
                    TrackingStart path, Start& start);
  // The coarse search from the template-aligned prediction of the target's
  // pose; false when prediction is off or fails, or the search fails.
  bool searchCoarseFromPrediction(const KYRVision::ImagePyramid& pyramid, const FrameKey& key,
                                  TargetRuntimeData& state, Start& start);
  // True when every corner of the target's outline projects within the
  // search radius of the level below the coarse one under both poses.
  bool withinFinerReach(const TargetRuntimeData& state, const KYRVision::SE3& pose, const KYRVision::SE3& other) const;
  // True when the target's last frame-to-frame motion, ended in the frame of
  // `poseKey` or the one before and repeated `frames` times, carries `pose`
  // further than the coarse search reaches; `moved` is then where it carries it.
  bool outrunsCoarseSearch(const TargetRuntimeData& state, const KYRVision::SE3& pose, const FrameKey& poseKey,
                           int frames, KYRVision::SE3& moved) const;
  // Levels `first` to 0 from `pose`; true when level 0 is tracked.
  bool trackLevels(TargetRuntimeData& state, const KYRVision::ImagePyramid& pyramid, int first, KYRVision::SE3& pose);
  // Whether the plane's two solutions are weighed at level 0 after a pass from `start` ended at `pose`.
  bool needsSolutionChoice(const TargetRuntimeData& state, const Start& start, const KYRVision::SE3& pose) const;
  // What a pass leaves in a target's state, kept while a rival pass runs.
  struct PassResults {
    void save(const TargetRuntimeData& state);
    void restore(TargetRuntimeData& state) const;
    TargetPointMap mPoints;
    std::array<std::uint64_t, kLevels> mInlierCount{};
    std::array<bool, kLevels> mLevelTracked{};
    std::array<double, kLevels> mRMSE{};
    std::array<TrackingLevelCounters, kLevels> mCounters{};
    TrackingStart mStart = TrackingStart::kNone;
  };
  // Level 0 tracked again from the plane's flipped solution of `pose`; the
  // better-supported of the two is kept, with its level-0 results. Equally
  // supported, the one nearer the last tracked pose is kept, or without one
  // the one whose level-0 inliers lie closer.
  void keepBetterSolution(TargetRuntimeData& state, const KYRVision::ImagePyramid& pyramid, KYRVision::SE3& pose);
  // updatePose's steps.
  void refineWithFlippedSolution(const TargetRuntimeData& state, std::int64_t minInliers, double maxError,
                                 KYRVision::SE3& refined);
  std::int64_t markInliers(TargetRuntimeData& state, const std::vector<std::uint64_t>& ids, int level,
                           double maxError, const KYRVision::SE3& pose);

  TargetTable mTargets;
  const KYRVision::Camera* mCamera;  // not owned
  std::array<KYRVision::Camera, kLevels> mLevelCameras;
  Patch8x8 mPatch{};
  std::array<Patch8x8Matcher, kLevels> mMatchers;
  // Created by addTarget when motion prediction is on.
  std::unique_ptr<ImageMotionPredictor> mPredictor;
  // Scratch of updatePose, kept between calls.
  KYRVision::PoseRefiner mRefiner;
  std::vector<Eigen::Vector3d> mObjectPoints;
  std::vector<Eigen::Vector2d> mObservations;
  // Scratch of trackLevel.
  std::vector<std::uint64_t> mMatchedIds;
  std::vector<Eigen::Vector2d> mMatchedPositions;
  // Scratch of trackState: the outline handed to the predictor, kept so that a frame allocates nothing.
  std::vector<Eigen::Vector3d> mOutlineCorners;
  // Scratch of findStart, trackFromStarts and keepBetterSolution.
  TargetPointMap mSavedPoints;
  PassResults mFirstPass;
  PassResults mFirstSolution;
  // This frame's template-aligned prediction, when the predictor found the target.
  std::optional<KYRVision::SE3> mPrediction;
};

}  // namespace KYRSDK
