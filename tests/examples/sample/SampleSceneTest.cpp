#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "KYRSDK/ObjectTracker/Target/QRCodeTargetFiles.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "KYRVision/Image/ColorConversion.h"
#include "SampleImageTarget.h"
#include "SampleScene.h"
#include "SampleSymbol.h"
#include "support/TestSupport.h"

namespace {

using KYRSample::kSymbolModules;

constexpr int kPixelPerBlock = 12;

// The fixed parts of a version-2 layout, module by module: the finder
// patterns' rings and centres, their light separators, the timing rows and
// the alignment pattern. Returns whether (col, row) is fixed and, if so, dark.
bool FixedModule(int col, int row, bool& dark) {
  const int finders[3][2] = {{0, 0}, {18, 0}, {0, 18}};
  for (const auto& f : finders) {
    const int c = col - f[0], r = row - f[1];
    if (c >= -1 && c <= 7 && r >= -1 && r <= 7) {
      const int ring = std::max(std::abs(2 * c - 6), std::abs(2 * r - 6)) / 2;  // 0 centre .. 4 separator
      dark = ring == 3 || ring <= 1;
      return true;
    }
  }
  const int c = col - 18, r = row - 18;
  if (std::abs(c) <= 2 && std::abs(r) <= 2) {
    dark = std::max(std::abs(c), std::abs(r)) != 1;
    return true;
  }
  if ((row == 6 && col >= 8 && col <= 16) || (col == 6 && row >= 8 && row <= 16)) {
    dark = (row == 6 ? col : row) % 2 == 0;
    return true;
  }
  return false;
}

TEST(SampleSymbol, HasTheFixedPatternsAndMixedData) {
  const KYRSample::SymbolModules modules = KYRSample::MakeSymbolModules(7);
  int dataModules = 0, darkData = 0;
  for (int row = 0; row < kSymbolModules; ++row)
    for (int col = 0; col < kSymbolModules; ++col) {
      bool dark = false;
      if (FixedModule(col, row, dark)) {
        EXPECT_EQ(modules[row][col], dark) << col << "," << row;
      } else {
        ++dataModules;
        darkData += modules[row][col];
      }
    }
  EXPECT_GT(darkData, dataModules / 3);
  EXPECT_LT(darkData, 2 * dataModules / 3);
  EXPECT_NE(KYRSample::MakeSymbolModules(8), modules) << "the seed chooses the data";
}

TEST(SampleSymbol, ReadsBackAsAQRCodeTarget) {
  KYRTest::TempDir dir;
  const KYRSample::SymbolModules modules = KYRSample::MakeSymbolModules(7);
  KYRSDK::QRCodeTargetDetectableData target;
  target.mName = "Sample";
  target.mTargetPhysicalSize = Eigen::Vector3d(0.1, 0.1, 0.0);
  target.mPixelPerBlock = kPixelPerBlock;
  target.mTargetImage = KYRSample::DrawSymbol(modules, kPixelPerBlock);
  ASSERT_EQ(target.mTargetImage.width(), 25 * kPixelPerBlock);
  ASSERT_EQ(target.mTargetImage.height(), 25 * kPixelPerBlock);
  ASSERT_TRUE(KYRSDK::saveQRCodeTarget(dir.path(), target));

  KYRSDK::QRCodeTargetDetectableData loaded;
  ASSERT_TRUE(KYRSDK::loadQRCodeTarget(dir.path(), "Sample", loaded));
  EXPECT_EQ(loaded.mPrintedSize, Eigen::Vector2d(0.1, 0.1));
  ASSERT_TRUE(loaded.mModel);
  for (int i = 0; i < 25 * 25; ++i)
    EXPECT_EQ(loaded.mModel->mModules[i].mValue, modules[i / 25][i % 25] ? 1 : 0) << "module " << i;
}

class SampleView : public ::testing::Test {
 protected:
  void SetUp() override {
    mScene = KYRSample::SymbolScene(KYRSample::DrawSymbol(mModules, kPixelPerBlock), 0.1);
    mScene.mBackground = KYRVision::ReadImage<KYRVision::PixelRGB>(KYRTest::PhotoPath());
    ASSERT_FALSE(mScene.mBackground.empty());
  }

  // Plane point of a module's centre, in metres.
  Eigen::Vector3d ModuleCentre(int col, int row) const {
    const double module = mScene.mPictureWidth / kSymbolModules;
    return {(col + 0.5) * module - mScene.mPictureWidth / 2, (row + 0.5) * module - mScene.mPictureWidth / 2, 0.0};
  }

  static int Grey(const KYRVision::ImageRGB& image, const Eigen::Vector2d& pixel) {
    const auto& p = image.at(int(std::lround(pixel.x())), int(std::lround(pixel.y())));
    return (p[0] + p[1] + p[2]) / 3;
  }

  KYRSample::SymbolModules mModules = KYRSample::MakeSymbolModules(3);
  KYRSample::PlanarScene mScene;
  KYRVision::Camera mCamera{640, 480, 600.0, 600.0, 320.0, 240.0};
};

// Every module, seen through the camera model at the pose, shows its own
// value; so does the quiet zone. A wrong axis, sign or pixel convention in
// the renderer puts modules where the pose does not.
TEST_F(SampleView, ModulesAppearWhereThePoseProjectsThem) {
  for (const int frame : {0, 13, 31, 47}) {
    SCOPED_TRACE(frame);
    const KYRVision::SE3 pose = KYRSample::TrajectoryPose(frame, 60);
    const KYRVision::ImageRGB view = KYRSample::RenderView(mCamera, pose, mScene, 2);
    for (int row = 0; row < kSymbolModules; ++row)
      for (int col = 0; col < kSymbolModules; ++col) {
        const int grey = Grey(view, mCamera.project(pose * ModuleCentre(col, row)));
        if (mModules[row][col]) {
          ASSERT_LT(grey, 40) << col << "," << row;
        } else {
          ASSERT_GT(grey, 215) << col << "," << row;
        }
      }
    // Three modules out from the symbol's edge lie in the quiet zone.
    for (const auto& [col, row] : {std::pair{-3, 12}, {27, 12}, {12, -3}, {12, 27}, {-3, -3}, {27, 27}})
      EXPECT_GT(Grey(view, mCamera.project(pose * ModuleCentre(col, row))), 215) << col << "," << row;
  }
}

// Pixel (x, y) covers x +- 0.5: a symbol edge at x = 200.25 leaves pixel 200
// three quarters white (quiet zone) and one quarter dark (finder ring).
TEST_F(SampleView, EdgesFallOnTheProjectedSubpixelPosition) {
  const double depth = 0.5;
  const double shift = (200.25 - 320.0) * depth / 600.0 + mScene.mPictureWidth / 2;
  const KYRVision::SE3 frontal(Eigen::Quaterniond::Identity(), Eigen::Vector3d(shift, 0.0, depth));
  const KYRVision::ImageRGB view = KYRSample::RenderView(mCamera, frontal, mScene, 4);
  const int y = int(std::lround(mCamera.project(frontal * ModuleCentre(0, 3)).y()));
  EXPECT_EQ(view.at(199, y)[0], 255);
  EXPECT_NEAR(view.at(200, y)[0], 0.75 * 255, 1.0);
  EXPECT_EQ(view.at(201, y)[0], 0);
}

// With lens distortion every module still appears where Camera::project,
// distortion included, puts it; near the corners that is pixels away from
// the pinhole position.
TEST_F(SampleView, LensDistortionBendsTheViewAsTheCameraProjects) {
  const KYRVision::Camera distorted(640, 480, 600.0, 600.0, 320.0, 240.0,
                                    KYRVision::RadTanModel(-0.25, 0.08, 0.001, -0.0005, 0.0));
  const KYRVision::Camera pinhole(640, 480, 600.0, 600.0, 320.0, 240.0);
  // Large in the frame, so the outer modules are strongly bent.
  const KYRVision::SE3 pose(Eigen::Quaterniond(Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitY())),
                            Eigen::Vector3d(0.0, 0.0, 0.13));
  const KYRVision::ImageRGB view = KYRSample::RenderView(distorted, pose, mScene, 2);
  double largestBend = 0.0;
  for (int row = 0; row < kSymbolModules; ++row)
    for (int col = 0; col < kSymbolModules; ++col) {
      const Eigen::Vector3d point = pose * ModuleCentre(col, row);
      const Eigen::Vector2d pixel = distorted.project(point);
      if (pixel.x() < 1 || pixel.y() < 1 || pixel.x() > 638 || pixel.y() > 478) continue;
      largestBend = std::max(largestBend, (pixel - pinhole.project(point)).norm());
      const int grey = Grey(view, pixel);
      if (mModules[row][col]) {
        ASSERT_LT(grey, 60) << col << "," << row;
      } else {
        ASSERT_GT(grey, 195) << col << "," << row;
      }
    }
  EXPECT_GT(largestBend, 10.0) << "the pose must show the distortion";
}

// A photograph as the picture: its pixels sit on the plane at its printed
// width, centred, read between pixels.
TEST_F(SampleView, PhotographPictureAppearsAtItsPrintedSize) {
  KYRSample::PlanarScene scene = mScene;
  scene.mPicture = mScene.mBackground;
  scene.mPictureWidth = 0.2;
  scene.mBorderWidth = 0.01;
  scene.mSampling = KYRSample::PictureSampling::Bilinear;
  const KYRVision::SE3 pose(Eigen::Quaterniond(Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitX())),
                            Eigen::Vector3d(0.01, -0.02, 0.45));
  const KYRVision::ImageRGB view = KYRSample::RenderView(mCamera, pose, scene, 2);
  const KYRVision::ImageRGB& photo = scene.mPicture;
  const double metresPerPixel = scene.mPictureWidth / photo.width();
  EXPECT_NEAR(scene.pictureHeight(), 0.2 * photo.height() / photo.width(), 1e-12);
  int compared = 0;
  double error = 0.0;
  for (int y = 4; y < photo.height() - 4; y += 23)
    for (int x = 4; x < photo.width() - 4; x += 23) {
      const Eigen::Vector3d plane((x + 0.5 - 0.5 * photo.width()) * metresPerPixel,
                                  (y + 0.5 - 0.5 * photo.height()) * metresPerPixel, 0.0);
      const Eigen::Vector2d pixel = mCamera.project(pose * plane);
      const auto& expected = photo.at(x, y);
      const auto& seen = view.at(int(std::lround(pixel.x())), int(std::lround(pixel.y())));
      for (int c = 0; c < 3; ++c) error += std::abs(int(expected[c]) - int(seen[c]));
      compared += 3;
    }
  ASSERT_GT(compared, 1000);
  EXPECT_LT(error / compared, 12.0);
  // Just outside the picture's top edge lies the white border.
  const Eigen::Vector2d border =
      mCamera.project(pose * Eigen::Vector3d(0.0, -0.5 * scene.pictureHeight() - 0.005, 0.0));
  EXPECT_GT(Grey(view, border), 250);
}

TEST_F(SampleView, BackgroundIsThePhotographOnTheSamePlane) {
  mScene.mBackgroundAnchor = Eigen::Vector2d(0.45, 0.72);
  const KYRVision::SE3 pose = KYRSample::TrajectoryPose(5, 60);
  const KYRVision::ImageRGB view = KYRSample::RenderView(mCamera, pose, mScene, 1);
  const KYRVision::ImageRGB& photo = mScene.mBackground;
  const double metresPerPixel = mScene.mBackgroundWidth / photo.width();
  // Photograph pixels away from the symbol, taken to the plane and projected.
  int compared = 0;
  double error = 0.0;
  for (int y = 40; y < photo.height() - 40; y += 37)
    for (int x = 40; x < photo.width() - 40; x += 37) {
      const Eigen::Vector3d plane((x - 0.45 * photo.width() + 0.5) * metresPerPixel,
                                  (y - 0.72 * photo.height() + 0.5) * metresPerPixel, 0.0);
      if (plane.head<2>().cwiseAbs().maxCoeff() < 0.1) continue;  // symbol and quiet zone
      const Eigen::Vector2d pixel = mCamera.project(pose * plane);
      if (pixel.x() < 2 || pixel.y() < 2 || pixel.x() > 637 || pixel.y() > 477) continue;
      const auto& expected = photo.at(x, y);
      const auto& seen = view.at(int(std::lround(pixel.x())), int(std::lround(pixel.y())));
      for (int c = 0; c < 3; ++c) error += std::abs(int(expected[c]) - int(seen[c]));
      compared += 3;
    }
  ASSERT_GT(compared, 100);
  // Rounding to the nearest pixel and resampling blur the photograph a little.
  EXPECT_LT(error / compared, 12.0);
}

TEST(SampleTrajectory, KeepsTheSymbolInViewAndMovesSmoothly) {
  const KYRVision::Camera camera(640, 480, 600.0, 600.0, 320.0, 240.0);
  const double half = 0.1 * (0.5 + 4.0 / 25.0);
  for (int frame = 0; frame < 60; ++frame) {
    const KYRVision::SE3 pose = KYRSample::TrajectoryPose(frame, 60);
    const KYRVision::SE3 next = KYRSample::TrajectoryPose(frame + 1, 60);
    // The symbol faces the camera: the camera lies on the printed side (negative z).
    EXPECT_LT((pose.inverse() * Eigen::Vector3d::Zero()).z(), -0.2) << frame;
    for (const double x : {-half, half})
      for (const double y : {-half, half}) {
        const Eigen::Vector2d pixel = camera.project(pose * Eigen::Vector3d(x, y, 0));
        const Eigen::Vector2d nextPixel = camera.project(next * Eigen::Vector3d(x, y, 0));
        EXPECT_TRUE(pixel.x() > 0 && pixel.y() > 0 && pixel.x() < 639 && pixel.y() < 479) << frame;
        EXPECT_LT((nextPixel - pixel).norm(), 20.0) << frame;
      }
  }
}

// The image target made from the photograph: keypoints on every level with
// descriptors, and object points where the renderer draws their pixels.
TEST_F(SampleView, ImageTargetKeypointsLieWhereTheRendererDrawsThem) {
  KYRVision::ImageGray grey;
  KYRVision::ConvertRGBToGray(mScene.mBackground, grey);
  const KYRSDK::ImageTargetDetectableData target = KYRSample::MakeImageTarget("photo", grey, 0.18);
  ASSERT_GT(target.mKeypoints.size(), 1000u);
  int levels[5] = {};
  for (const auto& keypoint : target.mKeypoints) ++levels[std::clamp(keypoint.mLevel, 0, 4)];
  for (int count : levels) EXPECT_GT(count, 50);
  EXPECT_NEAR(target.mTargetRightBottomObjPoint.x(), 0.09, 1e-12);
  EXPECT_NEAR(target.mTargetRightBottomObjPoint.y(), 0.09 * grey.height() / grey.width(), 1e-12);

  KYRSample::PlanarScene scene = mScene;
  scene.mPicture = mScene.mBackground;
  scene.mPictureWidth = 0.18;
  scene.mSampling = KYRSample::PictureSampling::Bilinear;
  const KYRVision::SE3 pose(Eigen::Quaterniond(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitY())),
                            Eigen::Vector3d(0.0, 0.0, 0.3));
  const KYRVision::ImageRGB view = KYRSample::RenderView(mCamera, pose, scene, 2);
  // A keypoint's object point, seen through the camera, lands on the
  // keypoint's own pixel: a wrong centre or scale would move it off the corner.
  double error = 0.0;
  int compared = 0;
  for (const auto& keypoint : target.mKeypoints) {
    if (keypoint.mLevel != 0) continue;
    const Eigen::Vector2d pixel = mCamera.project(pose * Eigen::Vector3d(keypoint.mObjPos.x(), keypoint.mObjPos.y(), 0));
    if (pixel.x() < 0 || pixel.y() < 0 || pixel.x() > 639 || pixel.y() > 479) continue;
    error += std::abs(Grey(view, pixel) - int(grey.at(int(keypoint.mPos.x()), int(keypoint.mPos.y()))[0]));
    ++compared;
  }
  ASSERT_GT(compared, 500);
  EXPECT_LT(error / compared, 20.0);

  EXPECT_TRUE(KYRSample::MakeImageTarget("empty", KYRVision::ImageGray(), 0.18).mKeypoints.empty());
}

}  // namespace
