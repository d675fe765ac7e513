/*
 * Checks the shared photograph fixture before the detector is measured against it. The checks
 * cover: the target's keypoints on all five levels, with object points that agree with both pixel
 * scaling and the target camera's plane mapping; rendered frames that show the photograph's pixels
 * where the pose projects them, with and without distortion; a target folder that reads back with
 * the same keypoints; and a pose sequence that keeps all four corners inside the frame and moves
 * them less than 12 pixels per step.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ImageTarget/PhotoFrames.h"
#include "ImageTarget/PhotoTarget.h"
#include "KYRSDK/ObjectTracker/Target/ImageTargetFiles.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "support/TestSupport.h"

// The shared fixture must be right before anything is measured against it.
namespace {

using KYRTest::PhotoTarget;

TEST(PhotoFixture, TargetHasKeypointsOnEveryLevelWithConsistentObjectPoints) {
  const auto& target = PhotoTarget();
  ASSERT_EQ(target.mImages.size(), 1u);
  ASSERT_EQ(target.mImages[0].width(), 512);
  ASSERT_EQ(target.mImages[0].height(), 600);
  // Levels are asserted to lie in 0 to 4 before they index this array.
  int perLevel[5] = {0};
  const double metresPerPixel = KYRTest::kPhotoTargetWidth / 512.0;
  for (const auto& keypoint : target.mKeypoints) {
    ASSERT_GE(keypoint.mLevel, 0);
    ASSERT_LT(keypoint.mLevel, 5);
    ++perLevel[keypoint.mLevel];
    // (255.5, 299.5) is the centre of the 512 x 600 pixel grid, so object points are centred on
    // the image and scaled by width / 512.
    const Eigen::Vector2d expected = (keypoint.mPos - Eigen::Vector2d(255.5, 299.5)) * metresPerPixel;
    ASSERT_LT((keypoint.mObjPos - expected).norm(), 1e-12);
    // The plane mapping of the target camera gives the same point.
    const Eigen::Vector2d mapped =
        (target.mCamera.unproject(keypoint.mPos) - target.mTargetCenter).cwiseProduct(target.mFactorFromImageToPhysics);
    ASSERT_LT((mapped - keypoint.mObjPos).norm(), 1e-12);
  }
  // Each level must carry more than 100 keypoints.
  for (int level = 0; level < 5; ++level) EXPECT_GT(perLevel[level], 100) << level;
  EXPECT_NEAR(target.mTargetRightBottomObjPoint.x() - target.mTargetLeftTopObjPoint.x(), KYRTest::kPhotoTargetWidth,
              1e-12);
}

// Where a frame shows an object point, it shows the photograph's pixel there.
TEST(PhotoFixture, FramesShowThePhotographWhereThePoseProjectsIt) {
  const KYRVision::ImageGray photo = KYRVision::ReadImage<KYRVision::PixelGray>(KYRTest::PhotoPath());
  const KYRVision::SE3 pose = KYRTest::PhotoTargetPose(0.25, 20.0, 5.0);  // about photograph scale
  for (const bool distorted : {false, true}) {
    SCOPED_TRACE(distorted);
    KYRTest::PhotoFrameOptions options;
    options.distorted = distorted;
    const KYRVision::ImageGray frame = KYRTest::RenderPhotoFrame(pose, options);
    const KYRVision::Camera camera = KYRTest::PhotoFrameCamera(distorted);
    double error = 0.0;
    int compared = 0;
    for (const auto& keypoint : PhotoTarget().mKeypoints) {
      if (keypoint.mLevel != 2) continue;  // smoother neighbourhoods than level-0 corners
      const Eigen::Vector2d pixel = camera.project(pose * KYRTest::ObjectPoint(keypoint));
      const int x = int(std::lround(pixel.x())), y = int(std::lround(pixel.y()));
      // Points that project outside the frame are skipped; at least 100 must still be compared.
      if (x < 0 || y < 0 || x >= frame.width() || y >= frame.height()) continue;
      const int px = int(std::lround(keypoint.mPos.x())), py = int(std::lround(keypoint.mPos.y()));
      error += std::abs(int(frame.at(x, y)[0]) - int(photo.at(px, py)[0]));
      ++compared;
    }
    ASSERT_GT(compared, 100);
    // The mean absolute grey difference over the compared points must stay below 25 levels.
    EXPECT_LT(error / compared, 25.0);
  }
}

TEST(PhotoFixture, TargetFolderReadsBack) {
  KYRTest::TempDir dir;
  ASSERT_TRUE(KYRTest::WritePhotoTarget(dir.path(), "Photo"));
  KYRSDK::ImageTargetDetectableData loaded;
  ASSERT_TRUE(KYRSDK::loadImageTarget(dir.path(), "Photo", loaded));
  ASSERT_EQ(loaded.mKeypoints.size(), PhotoTarget().mKeypoints.size());
  // Every 97th keypoint must be exactly equal, with object points compared without tolerance.
  for (std::size_t i = 0; i < loaded.mKeypoints.size(); i += 97) {
    EXPECT_EQ(loaded.mKeypoints[i].mObjPos, PhotoTarget().mKeypoints[i].mObjPos);
    EXPECT_EQ(loaded.mKeypoints[i].mDescriptor, PhotoTarget().mKeypoints[i].mDescriptor);
  }
  EXPECT_EQ(loaded.mFactorFromImageToPhysics, PhotoTarget().mFactorFromImageToPhysics);
}

TEST(PhotoFixture, SequenceKeepsTheTargetInViewAndMovesSmoothly) {
  // Only two frames are rendered, to check that rendering uses the same poses as
  // PhotoSequencePoses. The 30-pose geometry below reuses the first frame, since it depends only
  // on the poses.
  const KYRTest::PhotoSequence rendered = KYRTest::RenderPhotoSequence(2);
  ASSERT_EQ(rendered.frames.size(), 2u);
  EXPECT_EQ(rendered.poses[1].mTranslation, KYRTest::PhotoSequencePoses(2)[1].mTranslation);
  KYRTest::PhotoSequence sequence;
  sequence.poses = KYRTest::PhotoSequencePoses(30);
  sequence.frames.assign(30, rendered.frames[0]);
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  const auto& target = PhotoTarget();
  const Eigen::Vector2d lt = target.mTargetLeftTopObjPoint, rb = target.mTargetRightBottomObjPoint;
  for (std::size_t i = 0; i < sequence.poses.size(); ++i) {
    EXPECT_EQ(sequence.frames[i].width(), 640);
    for (const Eigen::Vector3d& corner : {Eigen::Vector3d(lt.x(), lt.y(), 0), Eigen::Vector3d(rb.x(), rb.y(), 0),
                                         Eigen::Vector3d(lt.x(), rb.y(), 0), Eigen::Vector3d(rb.x(), lt.y(), 0)}) {
      const Eigen::Vector2d pixel = camera.project(sequence.poses[i] * corner);
      // All four corners must stay inside the 640 x 480 frame, off its outermost pixel.
      EXPECT_TRUE(pixel.x() > 0 && pixel.y() > 0 && pixel.x() < 639 && pixel.y() < 479) << i;
      if (i > 0) {
        EXPECT_LT((pixel - camera.project(sequence.poses[i - 1] * corner)).norm(), 12.0) << i;
      }
    }
  }
}

}  // namespace
