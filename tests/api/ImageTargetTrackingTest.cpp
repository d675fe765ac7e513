#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "HALVORN/TrackingFramework.h"
#include "ImageTarget/PhotoFrames.h"
#include "ImageTarget/PhotoTarget.h"
#include "InterfacePoses.h"
#include "support/TestSupport.h"

// Detection and tracking of the photograph target through the exported
// interface only: threaded detection, smoothed poses, results in the
// interface's axes (y and z of the camera frame turned over).

namespace {

// While moving, the smoothed pose trails the truth; once still, it settles.
// Measured worst: 0.9 mm, 1.15 degrees moving; 0.6 mm, 0.43 degrees still.
constexpr double kMovingTranslationMetres = 0.003;
constexpr double kMovingRotationDegrees = 1.5;
constexpr double kStillTranslationMetres = 0.001;
constexpr double kStillRotationDegrees = 0.55;
constexpr int kMovingFrames = 12;
constexpr int kStillFrames = 15;
// Frames are fed at a steady rate once tracked: tracking runs on the caller's thread.
constexpr std::chrono::milliseconds kFramePeriod(10);
constexpr std::chrono::seconds kTakeOverLimit(30);

using KYRTest::ErrorInInterfaceAxes;
using KYRTest::InterfacePoseError;
using KYRTest::ToInterfaceImage;

class ImageTargetTracking : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(KYRTest::WritePhotoTarget(mData.path()));
    const HALVORN::CameraCalibration calibration = KYRTest::ToCalibration(KYRTest::PhotoFrameCamera());
    mFramework = std::make_unique<HALVORN::TrackingFramework>();
    ASSERT_TRUE(mFramework->setCameraCalibration(calibration));
    ASSERT_TRUE(mFramework->setTargetDataPath(mData.path()));
    ASSERT_TRUE(mFramework->setTargetNames({KYRTest::kPhotoTargetName}));
    ASSERT_TRUE(mFramework->initialize());
  }
  void TearDown() override { mFramework.reset(); }

  HALVORN::TrackingResult feed(const HALVORN::Image<3>& frame, std::chrono::milliseconds pause = kFramePeriod) {
    EXPECT_TRUE(mFramework->process(frame));
    std::this_thread::sleep_for(pause);
    return mFramework->getTrackingResult()[KYRTest::kPhotoTargetName];
  }

  KYRTest::TempDir mData;
  std::unique_ptr<HALVORN::TrackingFramework> mFramework;
};

TEST_F(ImageTargetTracking, DetectedThenFollowedAndSettledInTheInterfaceAxes) {
  KYRTest::PhotoFrameOptions options;
  options.noiseSigma = 2.0;
  options.supersampling = 1;  // the threaded run is also checked under a sanitizer
  const std::vector<KYRVision::SE3> poses = KYRTest::PhotoSequencePoses(kMovingFrames);

  // The same first frame until the threaded detection is taken over; the
  // pause between frames grows, so that detection, slow under a sanitizer, is
  // waited for without a flood of frames.
  const HALVORN::Image<3> first = ToInterfaceImage(KYRTest::RenderPhotoFrameRGB(poses[0], options));
  const auto deadline = std::chrono::steady_clock::now() + kTakeOverLimit;
  std::chrono::milliseconds pause(20);
  bool tracked = false;
  while (!tracked && std::chrono::steady_clock::now() < deadline) {
    tracked = feed(first, pause).mTracked != 0;
    pause = std::min(2 * pause, std::chrono::milliseconds(2000));
  }
  ASSERT_TRUE(tracked) << "no detection was taken over within " << kTakeOverLimit.count() << " s";

  InterfacePoseError worstMoving{0, 0}, worstStill{0, 0};
  for (int k = 1; k < kMovingFrames; ++k) {
    SCOPED_TRACE(k);
    const HALVORN::TrackingResult result = feed(ToInterfaceImage(KYRTest::RenderPhotoFrameRGB(poses[k], options)));
    ASSERT_EQ(result.mTracked, 1);
    EXPECT_EQ(result.mType, 1);
    const InterfacePoseError error = ErrorInInterfaceAxes(result, poses[k]);
    EXPECT_LT(error.metres, kMovingTranslationMetres);
    EXPECT_LT(error.degrees, kMovingRotationDegrees);
    worstMoving = {std::max(worstMoving.metres, error.metres), std::max(worstMoving.degrees, error.degrees)};
  }

  const KYRVision::SE3& still = poses.back();
  const HALVORN::Image<3> last = ToInterfaceImage(KYRTest::RenderPhotoFrameRGB(still, options));
  for (int k = 0; k < kStillFrames; ++k) {
    SCOPED_TRACE(k);
    const HALVORN::TrackingResult result = feed(last);
    ASSERT_EQ(result.mTracked, 1);
    if (k < kStillFrames - 5) continue;  // the smoother settles first
    const InterfacePoseError error = ErrorInInterfaceAxes(result, still);
    EXPECT_LT(error.metres, kStillTranslationMetres);
    EXPECT_LT(error.degrees, kStillRotationDegrees);
    worstStill = {std::max(worstStill.metres, error.metres), std::max(worstStill.degrees, error.degrees)};
  }

  // Results are built in storage reused from frame to frame: a refused frame
  // changes nothing, and a target switched off is untracked from then on,
  // with nothing left of its last tracked result.
  HALVORN::Image<3> refused = last;
  refused.mData.resize(refused.mData.size() / 2);
  EXPECT_FALSE(mFramework->process(refused));
  const HALVORN::TrackingResult afterRefused = feed(last);
  ASSERT_EQ(afterRefused.mTracked, 1);
  EXPECT_LT(ErrorInInterfaceAxes(afterRefused, still).metres, kStillTranslationMetres);
  auto information = mFramework->getTargetInformation();
  information[KYRTest::kPhotoTargetName].mEnabled = false;
  ASSERT_TRUE(mFramework->setTargetInformation(information));
  for (int k = 0; k < 3; ++k) {
    const HALVORN::TrackingResult switchedOff = feed(last);
    EXPECT_EQ(switchedOff.mTracked, 0) << k;
    EXPECT_EQ(switchedOff.mPosition, (std::array<double, 3>{0.0, 0.0, 0.0})) << k;
  }

  std::printf("moving: worst %.1f mm, %.2f deg; still: worst %.1f mm, %.2f deg\n", 1000 * worstMoving.metres,
              worstMoving.degrees, 1000 * worstStill.metres, worstStill.degrees);
}

}  // namespace
