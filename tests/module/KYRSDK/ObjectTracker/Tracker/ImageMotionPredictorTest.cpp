#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "KYRSDK/ObjectTracker/Tracker/ImageMotionPredictor.h"
#include "KYRVision/File/FileSystem.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "module/KYRVision/Feature/WarpedPhoto.h"
#include "support/TestSupport.h"

namespace KYRSDK {
namespace {

using KYRVision::Camera;
using KYRVision::ImageGray;
using KYRVision::ImagePyramid;
using KYRVision::PixelGray;
using KYRVision::SE3;

// The photograph is the target: target point (X, Y) in metres is photo pixel
// (256 + 1000 X, 300 + 1000 Y), so the camera below sees the photograph
// itself from 0.6 m straight ahead.
constexpr double kPixelSize = 0.001;
constexpr double kDistance = 0.6;
// Target-corner reprojection error of a prediction, in level-0 pixels.
constexpr double kPredictionTolerance = 1.5;

const ImageGray& Photo() {
  static const ImageGray photo = KYRVision::ReadImage<PixelGray>(KYRTest::PhotoPath());
  return photo;
}

const Camera& PhotoCamera() {
  static const Camera camera(512, 600, 600.0, 600.0, 256.0, 300.0);
  return camera;
}

std::vector<Eigen::Vector3d> TargetCorners() {
  return {{-0.2, -0.25, 0}, {0.2, -0.25, 0}, {0.2, 0.25, 0}, {-0.2, 0.25, 0}};
}

SE3 FrontalPose() { return SE3(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0, 0, kDistance)); }

// The photograph seen by the camera from `pose`.
ImageGray Render(const SE3& pose) {
  Eigen::Matrix3d photoToTarget;
  photoToTarget << kPixelSize, 0, -256 * kPixelSize, 0, kPixelSize, -300 * kPixelSize, 0, 0, 1;
  Eigen::Matrix3d plane;
  plane.leftCols<2>() = pose.rotationMatrix().leftCols<2>();
  plane.col(2) = pose.mTranslation;
  return KYRTest::WarpImage(Photo(), PhotoCamera().intrinsicMatrix() * plane * photoToTarget);
}

// The frontal view, rendered once.
const ImageGray& FrontalFrame() {
  static const ImageGray frame = Render(FrontalPose());
  return frame;
}

ImagePyramid Pyramid(const ImageGray& image, int levels = 3) {
  ImagePyramid pyramid(std::uint8_t(levels), 0.5);
  EXPECT_TRUE(pyramid.build(image));
  return pyramid;
}

SE3 Moved(double shiftPixels, double degrees, double scale) {
  const double angle = degrees * KYRTest::kPi / 180.0;
  return SE3(Eigen::Quaterniond(Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitZ())),
             Eigen::Vector3d(shiftPixels * kDistance / 600.0, 0, kDistance / scale));
}

// Largest image distance, in level-0 pixels, between the two poses' views of
// the corners of the template window (160 x 120 frame pixels about the target
// origin): the region whose motion the prediction measures.
double CornerError(const SE3& a, const SE3& b) {
  double worst = 0;
  for (const Eigen::Vector3d& corner : {Eigen::Vector3d(-0.08, -0.06, 0), Eigen::Vector3d(0.08, -0.06, 0),
                                        Eigen::Vector3d(0.08, 0.06, 0), Eigen::Vector3d(-0.08, 0.06, 0)}) {
    const Eigen::Vector3d pa = a * corner, pb = b * corner;
    worst = std::max(worst, 600.0 * (pa.head<2>() / pa.z() - pb.head<2>() / pb.z()).norm());
  }
  return worst;
}

class MotionPrediction : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(Photo().empty()) << KYRTest::PhotoPath(); }

  // A template from the frontal view (by default FrontalFrame) in frame 10, a prediction in frame 11.
  bool predict(ImageMotionPredictor& predictor, const ImageGray& next, const SE3& lastPose, SE3& predicted,
               const ImageGray& templateFrame = FrontalFrame()) {
    predictor.addTarget("photo");
    predictor.updateTargetTemplate(Pyramid(templateFrame), "photo", FrontalPose(), TargetCorners(), FrameKey(10));
    const bool ok = predictor.estimate(Pyramid(next), "photo", lastPose, FrameKey(11), false);
    predicted = predictor.findTarget("photo")->mPredictedPose;
    return ok;
  }
};

TEST_F(MotionPrediction, LevelCameraScalesTheBaseCamera) {
  ImageMotionPredictor predictor(&PhotoCamera());
  EXPECT_EQ(predictor.levelCamera(), nullptr);
  predictor.updateTargetTemplate(Pyramid(Photo()), "photo", FrontalPose(), TargetCorners(), FrameKey(1));
  const Camera* level = predictor.levelCamera();
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->width(), 128);
  EXPECT_EQ(level->height(), 150);
  EXPECT_DOUBLE_EQ(level->fx(), 150.0);
  EXPECT_DOUBLE_EQ(level->fy(), 150.0);
  EXPECT_DOUBLE_EQ(level->cx(), 64.0);
  EXPECT_DOUBLE_EQ(level->cy(), 75.0);
}

TEST_F(MotionPrediction, AddTargetSetsTheTemplateLimits) {
  MotionPredictorParameters parameters;
  parameters.mMaxIterations = 10;
  ImageMotionPredictor predictor(&PhotoCamera(), parameters);
  predictor.addTarget("a");
  const KYRVision::EsmTemplate& added = predictor.findTarget("a")->mTemplate;
  EXPECT_EQ(added.maxIterations, 10u);
  EXPECT_EQ(added.minError, 10.0);
  EXPECT_EQ(added.degreesOfFreedom, 8u);
  EXPECT_EQ(added.minStep, 0.01);
  EXPECT_EQ(added.minErrorDecrease, 1.0);
  // A state made by a template update keeps the template's own limits.
  predictor.updateTargetTemplate(Pyramid(Photo()), "b", FrontalPose(), TargetCorners(), FrameKey(1));
  EXPECT_EQ(predictor.findTarget("b")->mTemplate.maxIterations, 20u);
  EXPECT_EQ(predictor.findTarget("b")->mTemplate.minError, 50.0);
  predictor.clearTargets();
  EXPECT_EQ(predictor.findTarget("a"), nullptr);
  EXPECT_FALSE(predictor.estimate(Pyramid(Photo()), "b", FrontalPose(), FrameKey(2), true));
}

TEST_F(MotionPrediction, HorizontalShiftMovesTheTranslation) {
  // A shift of 4 d frame pixels is an exact shift of d pixels at level 2.
  const int d = 2;
  const ImageGray frame = FrontalFrame();
  ImageGray shifted(frame.width(), frame.height(), PixelGray{{128}});
  for (int y = 0; y < frame.height(); ++y)
    for (int x = 4 * d; x < frame.width(); ++x) shifted.at(x, y)[0] = frame.at(x - 4 * d, y)[0];
  const SE3 last(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0.01, -0.02, kDistance));
  // The translation solver, run to convergence, finds the shift itself.
  MotionPredictorParameters parameters;
  parameters.mDegreesOfFreedom = 2;
  parameters.mStopError = 0.0;
  parameters.mMaxIterations = 20;
  ImageMotionPredictor predictor(&PhotoCamera(), parameters);
  SE3 predicted;
  // The template is cut around the projected origin of `last` in this test.
  predictor.addTarget("photo");
  predictor.updateTargetTemplate(Pyramid(frame), "photo", last, TargetCorners(), FrameKey(10));
  ASSERT_TRUE(predictor.estimate(Pyramid(shifted), "photo", last, FrameKey(11), false));
  predicted = predictor.findTarget("photo")->mPredictedPose;
  const double fxLevel = 150.0;
  EXPECT_NEAR(predicted.mTranslation.x(), 0.01 + kDistance * d / fxLevel, 1e-4);
  EXPECT_NEAR(predicted.mTranslation.y(), -0.02, 1e-4);
  EXPECT_NEAR(predicted.mTranslation.z(), kDistance, 1e-3);
  EXPECT_LT(KYRVision::RotationAngleBetween(predicted.mSO3, Eigen::Quaterniond::Identity()), 1e-3);
}

TEST_F(MotionPrediction, PoseBehindTheCameraFlipsTheSigns) {
  ImageMotionPredictor predictor(&PhotoCamera());
  SE3 predicted;
  const SE3 behind(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0.05, 0.0, -kDistance));
  ASSERT_TRUE(predict(predictor, FrontalFrame(), behind, predicted));
  EXPECT_NEAR(predicted.mTranslation.x(), -0.05, 1e-3);
  EXPECT_NEAR(predicted.mTranslation.z(), kDistance, 1e-3);
  const Eigen::Matrix3d R = predicted.rotationMatrix();
  EXPECT_NEAR(R(0, 0), -1.0, 1e-3);
  EXPECT_NEAR(R(1, 1), -1.0, 1e-3);
  EXPECT_NEAR(R(2, 2), 1.0, 1e-3);
}

TEST_F(MotionPrediction, AcceptanceNeedsAnErrorBelowTheLimit) {
  const ImageGray next = Render(Moved(12, 2.0, 1.03));
  ImageMotionPredictor probe(&PhotoCamera());
  SE3 predicted;
  ASSERT_TRUE(predict(probe, next, FrontalPose(), predicted));
  const double error = probe.findTarget("photo")->mError;
  ASSERT_GT(error, 0.0);
  for (const bool accepted : {false, true}) {
    MotionPredictorParameters parameters;
    parameters.mAcceptanceError = accepted ? std::nextafter(error, 1e9) : error;
    ImageMotionPredictor predictor(&PhotoCamera(), parameters);
    EXPECT_EQ(predict(predictor, next, FrontalPose(), predicted), accepted);
    if (!accepted) {
      EXPECT_EQ(predicted.mTranslation, FrontalPose().mTranslation);
    }
  }
}

TEST_F(MotionPrediction, TemplateMustComeFromThePreviousFrame) {
  ImageMotionPredictor predictor(&PhotoCamera());
  const ImagePyramid frame = Pyramid(FrontalFrame());
  EXPECT_FALSE(predictor.estimate(frame, "photo", FrontalPose(), FrameKey(11), true));  // no level camera yet
  predictor.addTarget("photo");
  predictor.updateTargetTemplate(frame, "photo", FrontalPose(), TargetCorners(), FrameKey(10));
  EXPECT_TRUE(predictor.estimate(frame, "photo", FrontalPose(), FrameKey(11), false));
  EXPECT_FALSE(predictor.estimate(frame, "photo", FrontalPose(), FrameKey(12), false));
  EXPECT_TRUE(predictor.estimate(frame, "photo", FrontalPose(), FrameKey(12), true));
  EXPECT_FALSE(predictor.estimate(frame, "other", FrontalPose(), FrameKey(11), true));
  // Without the working level no alignment runs.
  EXPECT_FALSE(predictor.estimate(Pyramid(FrontalFrame(), 2), "photo", FrontalPose(), FrameKey(11), true));
}

// Frame pairs with a known motion: the prediction lies nearer the truth than the last pose.
TEST_F(MotionPrediction, PredictsKnownMotions) {
  struct Case {
    const char* name;
    SE3 truth;
    bool rectangle;
    bool blur;
    double tolerance;  // level-0 pixels
  };
  // The 40 x 30 window at level 2 sees little texture of this photograph, so
  // the 15 px shift stops half-way; the larger polygon template does better.
  const Case cases[] = {
      {"10 px shift", Moved(10, 0, 1), true, false, kPredictionTolerance},
      {"15 px shift", Moved(-15, 0, 1), true, false, 6.0},
      {"3 degrees", Moved(0, 3, 1), true, false, kPredictionTolerance},
      {"5% closer", Moved(0, 0, 1.05), true, false, kPredictionTolerance},
      {"smoothed level", Moved(10, 0, 1), true, true, kPredictionTolerance},
      {"polygon, all three", Moved(12, 2, 1.05), false, false, kPredictionTolerance},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MotionPredictorParameters parameters;
    parameters.mRectangleTemplate = c.rectangle;
    parameters.mBlur = c.blur;
    ImageMotionPredictor predictor(&PhotoCamera(), parameters);
    const ImagePyramid next = Pyramid(Render(c.truth));
    const ImageGray levelBefore = next.getImage(2).clone();
    predictor.addTarget("photo");
    predictor.updateTargetTemplate(Pyramid(FrontalFrame()), "photo", FrontalPose(), TargetCorners(),
                                   FrameKey(10));
    ASSERT_TRUE(predictor.estimate(next, "photo", FrontalPose(), FrameKey(11), false));
    const SE3 predicted = predictor.findTarget("photo")->mPredictedPose;
    const double before = CornerError(FrontalPose(), c.truth), after = CornerError(predicted, c.truth);
    EXPECT_LT(after, c.tolerance) << "last pose off by " << before << " px";
    EXPECT_LT(after, 0.5 * before);
    EXPECT_NEAR(predicted.mSO3.norm(), 1.0, 1e-12);
    // Smoothing never touches the shared pyramid.
    for (int y = 0; y < levelBefore.height(); ++y)
      for (int x = 0; x < levelBefore.width(); ++x) ASSERT_EQ(next.getImage(2).at(x, y)[0], levelBefore.at(x, y)[0]);
  }
}

// The frame with every pixel v turned into gain v + bias, clipped to 0..255 as a sensor clips.
ImageGray Exposed(const ImageGray& frame, double gain, double bias) {
  ImageGray exposed = frame.clone();
  for (int y = 0; y < exposed.height(); ++y)
    for (int x = 0; x < exposed.width(); ++x) {
      std::uint8_t& v = exposed.at(x, y)[0];
      v = std::uint8_t(std::clamp(std::lround(gain * v + bias), 0L, 255L));
    }
  return exposed;
}

// The camera's gain or exposure changes between the two frames, or the view
// changes away from the target. The patch matcher that takes over from the
// prediction is blind to gain and bias and looks only at the target, so the
// prediction must be too: it lies as near the truth as with nothing changed.
TEST_F(MotionPrediction, PredictionIsBlindToAChangeOfBrightness) {
  struct Case {
    const char* name;
    double templateGain;  // of the template's frame, its whites clipped
    double gain, bias;    // of the next frame
    double whiteShare;    // of the next frame's rows, from the bottom, turned white
  };
  const Case cases[] = {
      {"unchanged", 1.0, 1.0, 0.0, 0.0},
      {"a third darker", 1.0, 0.68, 0.0, 0.0},
      {"brighter", 1.0, 1.3, -20.0, 0.0},
      {"lower contrast", 1.0, 0.6, 60.0, 0.0},
      // Something bright enters the view far from the target during a pan.
      {"bottom quarter white", 1.0, 1.0, 0.0, 0.25},
      // 4 % of the template's window clipped white: the matched frame must
      // clip at 255 as that frame did (wrapping around puts it 8 px off).
      {"template frame overexposed", 1.2, 1.0, 0.0, 0.0},
  };
  const SE3 truth = Moved(10, 0, 1);
  const ImageGray next = Render(truth);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageGray changed = Exposed(next, c.gain, c.bias);
    for (int y = int(std::lround((1.0 - c.whiteShare) * changed.height())); y < changed.height(); ++y)
      for (int x = 0; x < changed.width(); ++x) changed.at(x, y)[0] = 255;
    ImageMotionPredictor predictor(&PhotoCamera());
    SE3 predicted;
    const bool accepted =
        predict(predictor, changed, FrontalPose(), predicted, Exposed(FrontalFrame(), c.templateGain, 0.0));
    const double error = CornerError(predicted, truth);
    std::printf("%s: %s, %.2f px\n", c.name, accepted ? "accepted" : "refused", error);
    EXPECT_TRUE(accepted);
    EXPECT_LT(error, kPredictionTolerance);
  }
}

// A target moving 60 pixels a frame, seen in frames 10, 11 and 12 with the
// template of frame 11 and the motion 10 -> 11 as the start; frame 12 at gain
// 0.68, and the columns the target left a plain white wall. Brightness is
// measured where the motion puts the template: measured where the template
// was, the wall darkens the prediction's view of the target.
TEST_F(MotionPrediction, FastTargetIsPredictedWhateverItLeftBehind) {
  constexpr double kStep = 60.0;  // frame pixels a frame
  constexpr double kGain = 0.68;
  ImageMotionPredictor predictor(&PhotoCamera());
  predictor.addTarget("photo");
  for (const double shift : {0.0, kStep})
    predictor.updateTargetTemplate(Pyramid(Render(Moved(shift, 0, 1))), "photo", Moved(shift, 0, 1), TargetCorners(),
                                   FrameKey(shift > 0 ? 11 : 10));
  const SE3 truth = Moved(2 * kStep, 0, 1);
  ImageGray next = Exposed(Render(truth), kGain, 0.0);
  // The template's window spans 160 frame pixels from here; the brightness
  // margin about it, 8 level pixels, is 32 frame pixels.
  const int windowLeft = int(std::lround(256 + 2 * kStep)) - 80;
  for (int y = 0; y < next.height(); ++y)
    for (int x = 0; x < windowLeft - 32; ++x) next.at(x, y)[0] = 255;
  const bool accepted = predictor.estimate(Pyramid(next), "photo", Moved(kStep, 0, 1), FrameKey(12), false);
  const double error = CornerError(predictor.findTarget("photo")->mPredictedPose, truth);
  std::printf("60 px a frame, gain 0.68, the columns it left a white wall: %s, %.2f px\n",
              accepted ? "accepted" : "refused", error);
  EXPECT_TRUE(accepted);
  EXPECT_LT(error, kPredictionTolerance);
}

// A target that speeds up: frames 10 and 11 give the motion model a step,
// frame 12 comes 40 pixels further, at another gain. The motion model
// misses by 24 or 32 pixels and its brightness window reads part of the
// background there; the alignment then crossed a plateau of the error as if
// it had converged and was accepted up to 59 pixels off, further than the
// last pose. Measured where the alignment settles and not stopped on a
// plateau, the prediction lands within a few pixels.
TEST_F(MotionPrediction, SpeedingTargetIsPredictedFromAMisplacedStart) {
  struct Case {
    double firstStep, secondStep;  // frame pixels: 10 -> 11, 11 -> 12
    double scale;                  // of the target in frame 12
    double gain;                   // of frame 12
  };
  constexpr double kTolerance = 4.0;  // template-window corners, frame pixels
  const Case cases[] = {
      {16, 40, 1.0, 1.0}, {16, 40, 1.0, 0.75}, {16, 40, 1.0, 1.2}, {16, 40, 1.1, 1.0},
      {16, 40, 1.1, 0.75}, {8, 40, 1.1, 1.0},  {8, 40, 1.1, 0.75}, {8, 40, 1.1, 1.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.firstStep << " then " << c.secondStep << " px, scale " << c.scale
                                    << ", gain " << c.gain);
    ImageMotionPredictor predictor(&PhotoCamera());
    predictor.addTarget("photo");
    const SE3 first = Moved(0, 0, 1), last = Moved(c.firstStep, 0, 1);
    const SE3 truth = Moved(c.firstStep + c.secondStep, 0, c.scale);
    predictor.updateTargetTemplate(Pyramid(Render(first)), "photo", first, TargetCorners(), FrameKey(10));
    predictor.updateTargetTemplate(Pyramid(Render(last)), "photo", last, TargetCorners(), FrameKey(11));
    const bool accepted =
        predictor.estimate(Pyramid(Exposed(Render(truth), c.gain, 0.0)), "photo", last, FrameKey(12), false);
    EXPECT_TRUE(accepted);
    EXPECT_LT(CornerError(predictor.findTarget("photo")->mPredictedPose, truth), kTolerance)
        << "last pose off by " << CornerError(last, truth) << " px";
  }
}

TEST_F(MotionPrediction, MotionModelStartsFromTheLastMotion) {
  // Frames 10, 11, 12 moving by the same step: the motion of 10 -> 11 is the
  // start of the alignment in frame 12.
  ImageMotionPredictor predictor(&PhotoCamera());
  predictor.addTarget("photo");
  SE3 pose = FrontalPose();
  for (int frame = 10; frame <= 12; ++frame) {
    const SE3 truth = Moved(8.0 * (frame - 10), 0, 1);
    const ImagePyramid pyramid = Pyramid(Render(truth));
    if (frame > 10) {
      ASSERT_TRUE(predictor.estimate(pyramid, "photo", pose, FrameKey(frame), false)) << frame;
      EXPECT_LT(CornerError(predictor.findTarget("photo")->mPredictedPose, truth), kPredictionTolerance) << frame;
    }
    pose = truth;
    predictor.updateTargetTemplate(pyramid, "photo", pose, TargetCorners(), FrameKey(frame));
  }
  const Eigen::Matrix3d& motion = predictor.findTarget("photo")->mMotionHomography;
  EXPECT_NEAR(motion(0, 2), 2.0, 1e-9);  // 8 frame pixels at level 2
  EXPECT_NEAR(motion(1, 2), 0.0, 1e-9);
}

SE3 PoseProjectingTo(double levelX, double levelY) {
  // Level 2 of the photo camera: fx = 150, cx = 64, cy = 75.
  return SE3(Eigen::Quaterniond::Identity(),
             Eigen::Vector3d((levelX - 64.0) * kDistance / 150.0, (levelY - 75.0) * kDistance / 150.0, kDistance));
}

TEST_F(MotionPrediction, TemplateWindowPlacement) {
  const ImagePyramid pyramid = Pyramid(Photo());
  ImageMotionPredictor predictor(&PhotoCamera());
  predictor.addTarget("photo");
  // An origin at x = 12.7 starts the window at 12 - 20, raised to 1.
  predictor.updateTargetTemplate(pyramid, "photo", PoseProjectingTo(12.7, 60.2), TargetCorners(), FrameKey(10));
  const PredictorTargetState& state = *predictor.findTarget("photo");
  EXPECT_EQ(state.mTemplateOrigin, Eigen::Vector2i(1, 45));
  EXPECT_EQ(state.mTemplate.templateImage.width(), 40);
  EXPECT_EQ(state.mTemplate.templateImage.height(), 30);
  EXPECT_EQ(state.mTemplateFrameKey, FrameKey(10));

  // A window 5 pixels past the edge (13 wide), one below the level, one far
  // away, and a target on or behind the camera keep the template, its key,
  // pose and origin.
  const SE3 kept = state.mTemplatePose;
  SE3 behind = PoseProjectingTo(64, 75);
  behind.mTranslation.z() = -kDistance;
  SE3 onTheCamera = PoseProjectingTo(64, 75);
  onTheCamera.mTranslation.z() = 0.0;
  for (const SE3& pose : {PoseProjectingTo(128 + 5, 75), PoseProjectingTo(64, 150 + 5), PoseProjectingTo(1e30, 75),
                          behind, onTheCamera}) {
    SCOPED_TRACE(pose.mTranslation.transpose());
    predictor.updateTargetTemplate(pyramid, "photo", pose, TargetCorners(), FrameKey(11));
    EXPECT_EQ(state.mTemplateOrigin, Eigen::Vector2i(1, 45));
    EXPECT_EQ(state.mTemplateFrameKey, FrameKey(10));
    EXPECT_EQ(state.mTemplatePose.mTranslation, kept.mTranslation);
    EXPECT_EQ(state.mTemplate.templateImage.width(), 40);
  }
  // Nearer the edge the window narrows, down to half its width.
  predictor.updateTargetTemplate(pyramid, "photo", PoseProjectingTo(116.4, 75), TargetCorners(), FrameKey(12));
  EXPECT_EQ(state.mTemplateOrigin, Eigen::Vector2i(96, 60));
  EXPECT_EQ(state.mTemplate.templateImage.width(), 128 - 96 - 2);
  EXPECT_EQ(state.mTemplateFrameKey, FrameKey(12));
}

TEST_F(MotionPrediction, PolygonTemplateIsCutToItsBox) {
  MotionPredictorParameters parameters;
  parameters.mRectangleTemplate = false;
  ImageMotionPredictor predictor(&PhotoCamera(), parameters);
  const std::vector<Eigen::Vector3d> corners = {{-0.1, -0.08, 0}, {0.1, -0.08, 0}, {0.1, 0.08, 0}, {-0.1, 0.08, 0}};
  predictor.updateTargetTemplate(Pyramid(Photo()), "photo", FrontalPose(), corners, FrameKey(3));
  const PredictorTargetState& state = *predictor.findTarget("photo");
  // Level 2: corners at 64 -+ 25 and 75 -+ 20.
  EXPECT_EQ(state.mTemplateOrigin, Eigen::Vector2i(39, 55));
  EXPECT_EQ(state.mTemplate.templateImage.width(), 89 - 39);
  EXPECT_EQ(state.mTemplate.templateImage.height(), 95 - 55 + 1);
  EXPECT_EQ(state.mTemplateFrameKey, FrameKey(3));
  // Corners are rounded to their pixel: a left edge at x = 10.6 starts the box
  // at column 11, a top edge at y = 40.6 at row 41.
  ImageMotionPredictor rounded(&PhotoCamera(), parameters);
  const double left = (10.6 - 64.0) / 250.0, top = (40.6 - 75.0) / 250.0;
  rounded.updateTargetTemplate(Pyramid(Photo()), "photo", FrontalPose(),
                               {{left, top, 0}, {0.1, top, 0}, {0.1, 0.08, 0}, {left, 0.08, 0}}, FrameKey(3));
  EXPECT_EQ(rounded.findTarget("photo")->mTemplateOrigin, Eigen::Vector2i(11, 41));
  // Too few pixels: a polygon 6 level pixels across keeps the template.
  ImageMotionPredictor small(&PhotoCamera(), parameters);
  const std::vector<Eigen::Vector3d> tiny = {{-0.01, -0.01, 0}, {0.01, -0.01, 0}, {0.01, 0.01, 0}, {-0.01, 0.01, 0}};
  small.updateTargetTemplate(Pyramid(Photo()), "photo", FrontalPose(), tiny, FrameKey(3));
  EXPECT_EQ(small.findTarget("photo")->mTemplateFrameKey, FrameKey());
}

TEST_F(MotionPrediction, DebugImageAndOutline) {
  KYRTest::TempDir folder;
  MotionPredictorParameters parameters;
  parameters.mDebugImages = true;
  parameters.mDebugFolder = folder.path();
  ImageMotionPredictor predictor(&PhotoCamera(), parameters);
  SE3 predicted;
  ASSERT_TRUE(predict(predictor, Render(Moved(10, 0, 1)), FrontalPose(), predicted));
  EXPECT_TRUE(KYRVision::IsRegularFile(folder.file("predict_00011.png")));

  KYRVision::ImageRGB image(512, 600, KYRVision::PixelRGB{{0, 0, 0}});
  predictor.drawTargetOutline(image, FrontalPose(), TargetCorners(), KYRVision::PixelRGB{{255, 0, 0}});
  // Corner (-0.2, -0.25) at 0.6 m: pixel (56, 50).
  EXPECT_EQ(image.at(56, 50)[0], 255);
  EXPECT_EQ(image.at(150, 50)[0], 255);
  // A corner behind the camera takes its two sides with it, nothing else.
  KYRVision::ImageRGB other(512, 600, KYRVision::PixelRGB{{0, 0, 0}});
  std::vector<Eigen::Vector3d> corners = TargetCorners();
  corners[0].z() = -1.0;
  predictor.drawTargetOutline(other, FrontalPose(), corners, KYRVision::PixelRGB{{255, 0, 0}});
  EXPECT_EQ(other.at(150, 50)[0], 0);
  EXPECT_EQ(other.at(456, 300)[0], 255);
}

}  // namespace
}  // namespace KYRSDK
