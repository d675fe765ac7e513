/*
 * Tests how target tracking models are filled from detectable data. Each test constructs a model
 * with a level count and scale factor, then calls fillImageTrackingModel or
 * fillQRCodeTrackingModel. The fill copies the target's name, geometry and camera, and builds an
 * image pyramid. PyramidScaleTables holds per-level powers of the factor, with their inverses and
 * squares. Image models keep only level-0 keypoints as points, each with its position scaled to
 * every level. QR models get a unit-focal camera centred on the symbol image and share the
 * target's symbol model.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "KYRSDK/ObjectTracker/Target/ImageTargetDetectableData.h"
#include "KYRSDK/ObjectTracker/Target/QRCodeTargetDetectableData.h"
#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "support/TestSupport.h"

using namespace KYRSDK;

namespace {

// The object position is the pixel position divided by 100. Keypoint(100, 40, 0) therefore becomes
// object point (1, 0.4, 0) in the model.
ImageTargetKeypoint Keypoint(double x, double y, int level, float score = 1.0f) {
  ImageTargetKeypoint keypoint;
  keypoint.mPos = Eigen::Vector2d(x, y);
  keypoint.mObjPos = Eigen::Vector2d(x / 100, y / 100);
  keypoint.mLevel = level;
  keypoint.mScore = score;
  return keypoint;
}

// The target's physical size has z = 0, so the copied 2D size is expected as (0.3, 0.2). The
// camera's first two distortion coefficients, 0.1 and 0.02, feed the inverse-coefficient checks.
ImageTargetDetectableData ImageTarget(int width, int height) {
  ImageTargetDetectableData target;
  target.mName = "poster";
  target.mImages.push_back(KYRTest::RandomImage<KYRVision::PixelGray>(width, height, 7));
  target.mTargetPhysicalSize = Eigen::Vector3d(0.3, 0.2, 0);
  target.mTargetLeftTopObjPoint = Eigen::Vector2d(-0.15, -0.1);
  target.mTargetRightBottomObjPoint = Eigen::Vector2d(0.15, 0.1);
  target.mTargetCenter = Eigen::Vector2d(0.01, 0.02);
  target.mFactorFromImageToPhysics = Eigen::Vector2d(0.5, 0.25);
  target.mCamera = KYRVision::Camera(width, height, 500, 510, 320, 240, KYRVision::RadTanModel(0.1, 0.02, 0, 0, 0));
  return target;
}

}  // namespace

TEST(PyramidScaleTables, PowersOfTheFactorPerLevel) {
  struct Case {
    std::uint8_t levels;
    double factor;
  };
  // A single-level case must give just the scale 1, with inverse 1 and square 1.
  const Case cases[] = {{4, 0.5}, {1, 0.5}, {3, 0.6}, {5, 0.75}};
  for (const Case& c : cases) {
    const PyramidScaleTables tables(c.levels, c.factor);
    ASSERT_EQ(tables.mScales.size(), c.levels);
    for (int l = 0; l < c.levels; ++l) {
      const double scale = std::pow(c.factor, l);
      EXPECT_DOUBLE_EQ(tables.mScales[l], scale);
      EXPECT_DOUBLE_EQ(tables.mInverseScales[l], 1 / scale);
      EXPECT_DOUBLE_EQ(tables.mSquaredScales[l], scale * scale);
    }
  }
  // Powers of 0.5 are exact in binary, so whole vectors can be compared exactly. Level 3 gives
  // scale 0.125, inverse 8 and square 0.015625.
  const PyramidScaleTables halves(4, 0.5);
  EXPECT_EQ(halves.mInverseScales, (std::vector<double>{1, 2, 4, 8}));
  EXPECT_EQ(halves.mSquaredScales, (std::vector<double>{1, 0.25, 0.0625, 0.015625}));
}

TEST(ImageTargetTrackingModel, PointsAreTheLevelZeroKeypointsWithPositionsPerLevel) {
  struct Case {
    std::uint8_t levels;
    double factor;
    std::size_t expectedLevels;
  };
  // Asking for 0 levels still yields one level, holding only the level-0 positions.
  const Case cases[] = {{4, 0.5, 4}, {3, 0.6, 3}, {0, 0.5, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.levels) << " levels at " << c.factor);
    ImageTargetDetectableData target = ImageTarget(200, 160);
    // Levels 0, 1, 0, 2, 0: higher levels use up no ids.
    target.mKeypoints = {Keypoint(100, 40, 0, 2.5f), Keypoint(1, 1, 1), Keypoint(30, 60, 0), Keypoint(2, 2, 2),
                         Keypoint(150, 10, 0)};
    ImageTargetTrackingModel model(c.levels, c.factor);
    fillImageTrackingModel(model, target);

    EXPECT_EQ(model.mLevels, c.expectedLevels);
    ASSERT_EQ(model.mPoints.size(), 3u);
    const Eigen::Vector2d positions[] = {{100, 40}, {30, 60}, {150, 10}};
    // Ids run 0, 1, 2 in the order of the level-0 keypoints, each paired with 255.
    for (std::int64_t id = 0; id < 3; ++id) {
      const auto it = model.mPoints.find(MapElementId{id, 255});
      ASSERT_NE(it, model.mPoints.end()) << id;
      const TargetModelPoint& point = it->second;
      EXPECT_EQ(point.mObjectPoint, Eigen::Vector3d(positions[id].x() / 100, positions[id].y() / 100, 0));
      ASSERT_EQ(point.mLevelPositions.size(), c.expectedLevels);
      for (std::size_t l = 0; l < c.expectedLevels; ++l)
        EXPECT_TRUE(point.mLevelPositions[l].isApprox(std::pow(c.factor, l) * positions[id]));
    }
    // A point keeps its keypoint's score, here 2.5 from the first keypoint.
    EXPECT_EQ(model.mPoints.at(MapElementId{0, 255}).mScore, 2.5);
  }
}

TEST(ImageTargetTrackingModel, HalvingFactorGivesTheDocumentedLevelPositions) {
  ImageTargetDetectableData target = ImageTarget(200, 160);
  target.mKeypoints = {Keypoint(100, 40, 0)};
  ImageTargetTrackingModel model(4, 0.5);
  fillImageTrackingModel(model, target);
  // Each level multiplies by 0.5: 100 × 0.5³ = 12.5 and 40 × 0.5³ = 5.
  const std::vector<Eigen::Vector2d> expected = {{100, 40}, {50, 20}, {25, 10}, {12.5, 5}};
  EXPECT_EQ(model.mPoints.at(MapElementId{0, 255}).mLevelPositions, expected);
}

TEST(ImageTargetTrackingModel, PyramidFollowsTheConfiguredFactor) {
  struct Case {
    double factor;
    std::vector<int> widths;
  };
  // Level widths round down. At factor 0.75 they are 150, then 112.5 → 112, then 84.
  const Case cases[] = {{0.5, {200, 100, 50, 25}}, {0.6, {200, 120, 72, 43}}, {0.75, {200, 150, 112, 84}}};
  for (const Case& c : cases) {
    ImageTargetTrackingModel model(4, c.factor);
    fillImageTrackingModel(model, ImageTarget(200, 160));
    ASSERT_EQ(model.mPyramid.size(), c.widths.size()) << c.factor;
    for (std::size_t l = 0; l < c.widths.size(); ++l) {
      EXPECT_EQ(model.mPyramid[l].width(), c.widths[l]) << c.factor << " level " << l;
      EXPECT_TRUE(model.mPyramid[l].isContiguous());
    }
  }
}

TEST(ImageTargetTrackingModel, SmallImageKeepsTheLevelsThatFit) {
  ImageTargetTrackingModel model(4, 0.5);
  fillImageTrackingModel(model, ImageTarget(32, 32));
  // mLevels stays at the requested 4 even when the pyramid holds fewer images.
  EXPECT_EQ(model.mPyramid.size(), 3u);  // 32, 16, 8; a fourth level would be 4 pixels wide
  EXPECT_EQ(model.mLevels, 4);
}

TEST(ImageTargetTrackingModel, CopiesGeometryAndCamera) {
  const ImageTargetDetectableData target = ImageTarget(200, 160);
  ImageTargetTrackingModel model(4, 0.5);
  model.mName = "other";
  fillImageTrackingModel(model, target);
  // The type is 1 for image models here and 2 for QR models below.
  EXPECT_EQ(model.mType, 1);
  EXPECT_EQ(model.mName, "poster");
  EXPECT_EQ(model.mTargetPhysicalSize, Eigen::Vector2d(0.3, 0.2));
  EXPECT_EQ(model.mTargetLeftTopObjPoint, target.mTargetLeftTopObjPoint);
  EXPECT_EQ(model.mTargetRightBottomObjPoint, target.mTargetRightBottomObjPoint);
  EXPECT_EQ(model.mTargetCenter, target.mTargetCenter);
  EXPECT_EQ(model.mFactorFromImageToPhysics, target.mFactorFromImageToPhysics);

  const KYRVision::Camera& camera = model.mCamera;
  EXPECT_EQ(camera.width(), 200);
  EXPECT_EQ(camera.fy(), 510);
  EXPECT_EQ(camera.intrinsicMatrix(), target.mCamera.intrinsicMatrix());
  // Worked numbers: -0.1 is -k1, and 0.01 is 3 × 0.1² − 0.02. The third coefficient is expected to
  // be 0.
  EXPECT_DOUBLE_EQ(camera.inverseRadialCoefficients()[0], -0.1);
  EXPECT_DOUBLE_EQ(camera.inverseRadialCoefficients()[1], 0.01);
  EXPECT_EQ(camera.inverseRadialCoefficients()[2], 0.0);
  // Filling copies the camera without building its unprojection table.
  EXPECT_FALSE(camera.isUnprojectionTableReady());
  EXPECT_TRUE(camera.unprojectionTable().empty());
}

// The QR camera takes its size from the 375-pixel symbol image, puts its principal point at the
// centre (187.5) and uses a focal length of 1 with no distortion.
TEST(QRCodeTrackingModel, UnitCameraOverTheSymbolImageAndSharedModel) {
  QRCodeTargetDetectableData target;
  target.mName = "marker";
  target.mTargetImage = KYRTest::RandomImage<KYRVision::PixelGray>(375, 375, 3);
  target.mTargetPhysicalSize = Eigen::Vector3d(1, 1, 0);
  target.mPrintedSize = Eigen::Vector2d(0.2, 0.3);
  target.mModel = std::make_shared<QRCodeTargetVer2::QRCodeTarget>();
  target.mModel->build("marker", target.mPrintedSize, 15, {});

  QRCodeTargetTrackingModel model(4, 0.5);
  fillQRCodeTrackingModel(model, target);
  EXPECT_EQ(model.mType, 2);
  EXPECT_EQ(model.mName, "marker");
  EXPECT_EQ(model.mCamera.width(), 375);
  EXPECT_EQ(model.mCamera.principalPoint(), Eigen::Vector2d(187.5, 187.5));
  EXPECT_EQ(model.mCamera.focalLength(), Eigen::Vector2d(1, 1));
  EXPECT_TRUE(model.mCamera.distortion().isZero());
  EXPECT_EQ(model.mSymbolCenter, Eigen::Vector2d(187.5, 187.5));
  EXPECT_EQ(model.mTargetPhysicalSize, Eigen::Vector2d(1, 1));
  EXPECT_EQ(model.mPrintedSize, Eigen::Vector2d(0.2, 0.3));
  // The model points at the same symbol object as the target, so comparing raw pointers checks
  // sharing.
  EXPECT_EQ(model.mSymbolModel.get(), target.mModel.get());
  ASSERT_EQ(model.mPyramid.size(), 4u);
  // 375 halved three times, rounding down each time, gives 187, 93 and 46.
  EXPECT_EQ(model.mPyramid[3].width(), 46);
}
