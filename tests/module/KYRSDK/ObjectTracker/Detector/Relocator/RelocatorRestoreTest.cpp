#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "ImageTarget/PhotoFrames.h"
#include "ImageTarget/PhotoTarget.h"
#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "RelocatorFixtures.h"
#include "support/TestSupport.h"

namespace {

using KYRSDK::FrameKey;
using KYRSDK::Relocator;
using KYRVision::SE3;

// The relocator's tracker follows at most 80 points at full resolution: a
// pose good to a pixel or two, whose tilt about the target's own axes may
// be off by a degree or so.
constexpr double kMaxCornerErrorPixels = 2.0;
constexpr double kMaxTranslationErrorMetres = 0.004;  // 1 % of the 0.4 m distance
constexpr std::uint64_t kBufferedInliers = 321;
constexpr double kBufferedRMSE = 0.00123;

// Largest distance in pixels between the target's corners seen at the
// estimated and at the true pose.
double CornerErrorPixels(const KYRVision::Camera& camera, const SE3& estimate, const SE3& truth) {
  const double halfWidth = KYRTest::kPhotoTargetWidth / 2.0, halfHeight = halfWidth * 600.0 / 512.0;
  double largest = 0.0;
  for (const double x : {-halfWidth, halfWidth})
    for (const double y : {-halfHeight, halfHeight}) {
      const Eigen::Vector3d corner(x, y, 0.0);
      largest = std::max(largest, (camera.project(estimate * corner) - camera.project(truth * corner)).norm());
    }
  return largest;
}

// The photograph target's model, the frame camera and the shared sequence
// as frame pyramids (4 levels at factor 0.5, as the camera node builds
// them), made once for the program.
class RelocatorRestore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!sModels.empty()) return;
    auto model = std::make_unique<KYRSDK::ImageTargetTrackingModel>(4, 0.5);
    KYRSDK::fillImageTrackingModel(*model, KYRTest::PhotoTarget());
    sModels.emplace(model->mName, std::move(model));
    sCamera = std::make_shared<KYRVision::Camera>(KYRTest::PhotoFrameCamera());
    for (const KYRVision::ImageGray& frame : KYRTest::SharedPhotoSequence().frames)
      sPyramids.push_back(KYRTest::MakePyramid(frame, 4));
  }

  static const SE3& truth(int frame) { return KYRTest::SharedPhotoSequence().poses[std::size_t(frame)]; }

  // A relocator whose buffer saw frames first to last tracked at their true
  // poses, frame k under the key k.
  static std::unique_ptr<Relocator> BufferedRelocator(int first, int last) {
    auto relocator = std::make_unique<Relocator>(KYRSDK::MakeRelocatorParameters());
    relocator->initialize(sModels, sCamera, 0.5);
    for (int k = first; k <= last; ++k) {
      KYRSDK::TrackerTargetResult result;
      result.mName = KYRTest::kPhotoTargetName;
      result.mStatus = KYRSDK::kTargetFound;
      result.mInlierCount = kBufferedInliers;
      result.mRMSE = kBufferedRMSE;
      result.mPose = truth(k);
      relocator->buffer(FrameKey(k), *sPyramids[std::size_t(k)], {{KYRTest::kPhotoTargetName, result}}, false);
    }
    return relocator;
  }

  // Camera data of sequence frame `frame` arriving as frame id `id`.
  static KYRSDK::CameraNodeData CameraData(int frame, std::int64_t id) {
    KYRSDK::CameraNodeData data;
    data.mKey = FrameKey(id);
    data.mPyramid = sPyramids[std::size_t(frame)];
    return data;
  }

  static Relocator::TrackingModelTable sModels;
  static std::shared_ptr<KYRVision::Camera> sCamera;
  static std::vector<std::shared_ptr<KYRVision::ImagePyramid>> sPyramids;
};

Relocator::TrackingModelTable RelocatorRestore::sModels;
std::shared_ptr<KYRVision::Camera> RelocatorRestore::sCamera;
std::vector<std::shared_ptr<KYRVision::ImagePyramid>> RelocatorRestore::sPyramids;

TEST_F(RelocatorRestore, LostTargetIsRestoredNearABufferedView) {
  // Tracked over frames 0 to 19, lost from frame 20 on.
  const auto relocator = BufferedRelocator(0, 19);
  relocator->getVisualizationData();
  ASSERT_GT(relocator->bufferedFrameCount(), 2u);
  const std::size_t buffered = relocator->bufferedFrameCount();

  const Relocator::Restoration restored = relocator->restorePosition(CameraData(21, 121), {KYRTest::kPhotoTargetName});
  ASSERT_EQ(restored.mResults.size(), 1u);
  ASSERT_LE(restored.mKey.mFrameId, 19);
  const KYRSDK::TrackerTargetResult& result = restored.mResults.at(KYRTest::kPhotoTargetName);
  EXPECT_EQ(result.mStatus, KYRSDK::kTargetFound);
  EXPECT_LT(CornerErrorPixels(*sCamera, result.mPose, truth(21)), kMaxCornerErrorPixels);
  EXPECT_LT((result.mPose.mTranslation - truth(21).mTranslation).norm(), kMaxTranslationErrorMetres);
  // The buffered frame's inliers and RMSE, not those of the validation.
  EXPECT_EQ(result.mInlierCount, kBufferedInliers);
  EXPECT_EQ(result.mRMSE, kBufferedRMSE);
  // The buffered frame now holds the pose found.
  const auto source = relocator->findBufferedFrame(restored.mKey.mFrameId);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->mResults.at(KYRTest::kPhotoTargetName).mPose.mTranslation, result.mPose.mTranslation);

  const Relocator::VisualizationData shown = relocator->getVisualizationData();
  EXPECT_EQ(shown.mRestored, 1);
  EXPECT_EQ(shown.mRestoredFrameId, 121);
  EXPECT_EQ(shown.mSourceFrameId, restored.mKey.mFrameId);
  EXPECT_EQ(shown.mCurrentThumbnail.width(), 40);
  EXPECT_EQ(shown.mBufferedThumbnail.height(), 30);
  const KYRSDK::RelocatorStatistics statistics = relocator->statistics();
  EXPECT_EQ(statistics.mRestorations, 1);
  EXPECT_EQ(statistics.mRestoreAttempts, 1);
  EXPECT_EQ(statistics.mSimilarFrames, 1);

  // The restored frame is not buffered again, unless forced.
  EXPECT_EQ(relocator->lastRestoredFrameId(), 121);
  relocator->buffer(FrameKey(121), *sPyramids[21], {{KYRTest::kPhotoTargetName, result}}, false);
  EXPECT_EQ(relocator->bufferedFrameCount(), buffered);
  relocator->buffer(FrameKey(121), *sPyramids[21], {{KYRTest::kPhotoTargetName, result}}, true);
  EXPECT_EQ(relocator->bufferedFrameCount(), buffered + 1);
}

TEST_F(RelocatorRestore, SecondRestorationOfTheSameTargetMuchLater) {
  const auto relocator = BufferedRelocator(0, 19);
  ASSERT_EQ(relocator->restorePosition(CameraData(21, 121), {KYRTest::kPhotoTargetName}).mResults.size(), 1u);
  const Relocator::Restoration right = relocator->restorePosition(CameraData(20, 122), {KYRTest::kPhotoTargetName});
  EXPECT_EQ(relocator->statistics().mAttemptsAfterRestoration, 1);
  EXPECT_EQ(right.mResults.size(), 1u);

  // Hundreds of frames later the camera is back near the start of the
  // sequence: validation starts from that buffered pose, not from the pose
  // the relocator's tracker found last.
  const Relocator::Restoration later = relocator->restorePosition(CameraData(3, 600), {KYRTest::kPhotoTargetName});
  ASSERT_EQ(later.mResults.size(), 1u);
  const SE3& pose = later.mResults.at(KYRTest::kPhotoTargetName).mPose;
  EXPECT_LT(CornerErrorPixels(*sCamera, pose, truth(3)), kMaxCornerErrorPixels);
  EXPECT_LT((pose.mTranslation - truth(3).mTranslation).norm(), kMaxTranslationErrorMetres);
  EXPECT_EQ(relocator->statistics().mRestorations, 3);
}

TEST_F(RelocatorRestore, NothingIsRestoredWithoutASimilarFrameOfACandidate) {
  const auto relocator = BufferedRelocator(0, 9);
  // A candidate never tracked, and a frame unlike any buffered one.
  EXPECT_TRUE(relocator->restorePosition(CameraData(5, 50), {"Other"}).mResults.empty());
  KYRSDK::CameraNodeData dark = CameraData(5, 51);
  dark.mPyramid = KYRTest::MakePyramid(KYRVision::ImageGray(640, 480, KYRVision::PixelGray{{10}}), 4);
  const Relocator::Restoration none = relocator->restorePosition(dark, {KYRTest::kPhotoTargetName});
  EXPECT_EQ(none.mKey, FrameKey());
  EXPECT_TRUE(none.mResults.empty());
  // No pyramid at all.
  EXPECT_TRUE(relocator->restorePosition(KYRSDK::CameraNodeData(), {KYRTest::kPhotoTargetName}).mResults.empty());
  EXPECT_EQ(relocator->statistics().mRestorations, 0);
  EXPECT_EQ(relocator->lastRestoredFrameId(), -1);
}

}  // namespace
