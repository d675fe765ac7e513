#pragma once

#include <Eigen/Core>

#include <cfloat>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "KYRSDK/ObjectTracker/Framework/FrameKey.h"
#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Estimator/EsmTemplate.h"
#include "KYRVision/Geometry/SE3.h"
#include "KYRVision/Image/Filters.h"
#include "KYRVision/Image/Image.h"
#include "KYRVision/Image/ImagePyramid.h"

namespace KYRSDK {

struct MotionPredictorParameters {
  bool mBlur = false;                    // smooth the working level before alignment
  std::uint8_t mLevel = 2;               // working pyramid level
  std::int32_t mMinTemplatePixels = 64;  // polygon templates only
  double mAcceptanceError = 50.0;        // a prediction needs a final RMS error (grey levels) below this
  bool mRectangleTemplate = true;        // false: the projected target polygon
  std::int32_t mWindowWidth = 40;        // rectangle template, in level pixels
  std::int32_t mWindowHeight = 30;
  bool mMotionModel = true;  // start each alignment from the last frame-to-frame motion
  double mStopError = 10.0;  // the templates' minimum error
  std::uint8_t mMaxIterations = 5;
  bool mDebugImages = false;  // "predict_%05d.png" in mDebugFolder
  std::string mDebugFolder = ".";
  std::int32_t mDegreesOfFreedom = 8;  // 8 homography, 5 area-preserving affine, 2 translation
};

// What the predictor keeps of one target.
struct PredictorTargetState {
  FrameKey mTemplateFrameKey;  // the frame the template was cut from
  KYRVision::EsmTemplate mTemplate;
  Eigen::Matrix3d mNormalisedHomography = Eigen::Matrix3d::Identity();  // of the last estimate
  double mError = DBL_MAX;                                              // final alignment error of the last estimate
  KYRVision::SE3 mPredictedPose;                                        // target to camera
  KYRVision::SE3 mTemplatePose;                                         // the pose the template was cut with
  Eigen::Matrix3d mMotionHomography = Eigen::Matrix3d::Identity();      // last frame-to-frame motion, level pixels
  FrameKey mMotionFrameKey;                                             // the frame that motion ended in
  Eigen::Vector2i mTemplateOrigin = Eigen::Vector2i::Zero();            // level position of template pixel (0, 0)
  std::vector<Eigen::Vector3d> mTargetCorners;                          // outline in target coordinates
  // The brightness about the template in its frame: mean and standard
  // deviation, in grey levels, of the template's box widened by
  // kBrightnessMargin level pixels and clipped to the level.
  double mTemplateMean = 0.0;
  double mTemplateDeviation = 0.0;
  // Of the last estimate: the alignments it ran, one for each place where
  // it measured the brightness, and their updates in all (the template
  // keeps the histories of the last alignment only).
  int mAlignments = 0;
  std::size_t mUpdates = 0;
};

// Predicts a planar target's pose in the next frame by aligning a small
// template, cut around the target from a coarse pyramid level of the frame in
// which it was last tracked, with the same level of the new frame (efficient
// second-order minimisation, Benhimane and Malis 2004), and applying the
// resulting inter-frame homography to the last pose. The alignment compares
// intensities, so the new frame is read at the template frame's brightness:
// the patch matcher that takes over is blind to a change of the camera's
// gain or exposure, and the prediction must be too. Brightness is measured
// about the target only, in both frames, so content changing elsewhere in
// the view is not taken for a change of exposure, and about where the
// alignment settled, so a start the motion model misplaced does not bias it.
//
// Owned by one tracker and used on its thread only. The base camera belongs
// to the caller and must outlive the predictor.
class ImageMotionPredictor {
 public:
  // Level pixels around the template, on each side, in which its brightness is measured.
  static constexpr int kBrightnessMargin = 8;
  // Places where one prediction measures the brightness: its start and up
  // to three places where the alignment settled (a window can flip between
  // two neighbouring boxes as the alignment moves by a fraction of a pixel).
  static constexpr int kMaxBrightnessMeasures = 4;

  explicit ImageMotionPredictor(const KYRVision::Camera* baseCamera,
                                const MotionPredictorParameters& parameters = MotionPredictorParameters());

  const MotionPredictorParameters& parameters() const { return mParameters; }
  // The camera of the working level; null until the first template.
  const KYRVision::Camera* levelCamera() const { return mLevelCamera.get(); }

  // Creates the target's state when missing and sets its template's
  // iteration limit, stop error and degrees of freedom from the parameters.
  void addTarget(const std::string& name);

  // Cuts a new template for the target from the working level of the frame's
  // pyramid, tracked with `pose`. Keeps the old template (and its frame key,
  // pose and origin) when the pyramid lacks the level, the target lies at
  // depth 0 or behind the camera, or the window or polygon is too small or
  // leaves the level. Creates the target's state when missing.
  void updateTargetTemplate(const KYRVision::ImagePyramid& pyramid, const std::string& name, const KYRVision::SE3& pose,
                            const std::vector<Eigen::Vector3d>& targetCorners, const FrameKey& frameKey);

  // Predicts the target's pose in the pyramid's frame from `lastPose`; on
  // true the prediction is the state's mPredictedPose. False without a level
  // camera or the working level, for an unknown target, a template not cut in
  // the previous frame (unless forced), an alignment that measured no error,
  // an error not below the acceptance error, or a homography that gives no
  // pose; the predicted pose is then the last pose where an alignment ran.
  bool estimate(const KYRVision::ImagePyramid& pyramid, const std::string& name, const KYRVision::SE3& lastPose,
                const FrameKey& frameKey, bool force);

  // Where the target's last frame-to-frame motion, repeated `frames` times,
  // carries `pose`: a constant-velocity guess. False without a level camera,
  // for an unknown target or fewer than one frame, when the origin is not in
  // front of the camera before or after the motion, or when the moved plane
  // gives no pose. Until two consecutive frames were tracked the motion is
  // the identity.
  bool extrapolate(const std::string& name, const KYRVision::SE3& pose, int frames, KYRVision::SE3& moved) const;

  const PredictorTargetState* findTarget(const std::string& name) const;
  void clearTargets() { mTargets.clear(); }

  // Resets the template's iteration state, sets its warp to the identity and
  // runs the solver of its degrees of freedom (8, 5 or 2; any other count
  // aligns nothing) from the initial warp, reading the image through the
  // table when one is given.
  static void align(KYRVision::EsmTemplate& esmTemplate, const KYRVision::ImageGray& image,
                    const Eigen::Matrix3d& initialWarp, const KYRVision::GreyTable* table = nullptr);
  // The template alignment solvers: on return the template holds the final
  // warp, one RMS error per warp (none for an empty template), the squared
  // length of each step and how far it moved the template's corners. A
  // failed factorisation or a non-finite step or warp ends the loop before it
  // changes the warp.
  static void alignHomography(KYRVision::EsmTemplate& esmTemplate, const KYRVision::ImageGray& image,
                              const Eigen::Matrix3d& initialWarp, const KYRVision::GreyTable* table = nullptr);
  static void alignAffine(KYRVision::EsmTemplate& esmTemplate, const KYRVision::ImageGray& image,
                          const Eigen::Matrix3d& initialWarp, const KYRVision::GreyTable* table = nullptr);
  static void alignTranslation(KYRVision::EsmTemplate& esmTemplate, const KYRVision::ImageGray& image,
                               const Eigen::Matrix3d& initialWarp, const KYRVision::GreyTable* table = nullptr);

  // The closed target outline through the pose and the base camera (pinhole,
  // no distortion), two pixels wide; sides with a corner that is not in
  // front of the camera are left out.
  void drawTargetOutline(KYRVision::ImageRGB& image, const KYRVision::SE3& pose,
                         const std::vector<Eigen::Vector3d>& targetCorners, const KYRVision::PixelRGB& color) const;

 private:
  bool buildLevelCamera(const KYRVision::ImageGray& level);
  bool cutRectangleTemplate(PredictorTargetState& state, const KYRVision::ImageGray& level, const KYRVision::SE3& pose);
  bool cutPolygonTemplate(PredictorTargetState& state, const KYRVision::ImageGray& level, const KYRVision::SE3& pose);
  // Aligns the template from `initialWarp` with `image` (the working level
  // `level`, or its smoothed copy) read at the template frame's brightness:
  // the gain and bias that match the mean and spread measured about the
  // template in its frame with those of `level` about where the warp puts
  // it, measured again where the alignment settled (kMaxBrightnessMeasures).
  // No table where either spread is 0 or the window is empty.
  void alignAtTemplateBrightness(PredictorTargetState& state, const KYRVision::ImageGray& image,
                                 const KYRVision::ImageGray& level, const Eigen::Matrix3d& initialWarp);
  void saveDebugImage(const KYRVision::ImagePyramid& pyramid, const PredictorTargetState& state,
                      const KYRVision::SE3& lastPose, const FrameKey& frameKey) const;

  std::unordered_map<std::string, PredictorTargetState> mTargets;
  std::unique_ptr<KYRVision::Camera> mLevelCamera;
  const KYRVision::Camera* mBaseCamera;
  MotionPredictorParameters mParameters;
  KYRVision::FilterScratch mBlurScratch;
  KYRVision::ImageGray mBlurred;
};

}  // namespace KYRSDK
