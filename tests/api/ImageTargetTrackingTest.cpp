#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "HALVORN/Log.h"
#include "HALVORN/TrackingFramework.h"
#include "ImageTarget/PhotoFrames.h"
#include "ImageTarget/PhotoTarget.h"
#include "InterfacePoses.h"
#include "support/TestSupport.h"

// Detection and tracking of the photograph target through the exported
// interface only: threaded detection, smoothed poses, results in the
// interface's axes (y and z of the camera frame turned over). The same frames
// go in as RGB rows and as RGBA rows at the calibration's size.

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

// The moving sequence's poses and frames, rendered once for both channel counts.
struct RenderedSequence {
  std::vector<KYRVision::SE3> poses;
  std::vector<KYRVision::ImageRGB> frames;
};

const RenderedSequence& Sequence() {
  static const RenderedSequence sequence = [] {
    KYRTest::PhotoFrameOptions options;
    options.noiseSigma = 2.0;
    options.supersampling = 1;  // the threaded run is also checked under a sanitizer
    RenderedSequence rendered;
    rendered.poses = KYRTest::PhotoSequencePoses(kMovingFrames);
    for (const KYRVision::SE3& pose : rendered.poses)
      rendered.frames.push_back(KYRTest::RenderPhotoFrameRGB(pose, options));
    return rendered;
  }();
  return sequence;
}

template <typename Channels>
class ImageTargetTracking : public ::testing::Test {
 protected:
  using Frame = HALVORN::Image<Channels::value>;

  static Frame ToCallerFrame(const KYRVision::ImageRGB& rendered) {
    if constexpr (Channels::value == 3)
      return KYRTest::ToInterfaceImage(rendered);
    else
      return KYRTest::ToInterfaceImageRGBA(rendered);
  }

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

  HALVORN::TrackingResult feed(const Frame& frame, std::chrono::milliseconds pause = kFramePeriod) {
    EXPECT_TRUE(mFramework->process(frame));
    std::this_thread::sleep_for(pause);
    return mFramework->getTrackingResult()[KYRTest::kPhotoTargetName];
  }

  // Feeds the same frame until the threaded detection is taken over; the
  // pause between frames grows, so that detection, slow under a sanitizer, is
  // waited for without a flood of frames. The frames fed until then, or -1.
  int feedUntilTracked(const Frame& frame) {
    const auto deadline = std::chrono::steady_clock::now() + kTakeOverLimit;
    std::chrono::milliseconds pause(20);
    for (int fed = 1; std::chrono::steady_clock::now() < deadline; ++fed) {
      if (feed(frame, pause).mTracked != 0) return fed;
      pause = std::min(2 * pause, std::chrono::milliseconds(2000));
    }
    return -1;
  }

  KYRTest::TempDir mData;
  std::unique_ptr<HALVORN::TrackingFramework> mFramework;
};

using ChannelCounts =
    ::testing::Types<std::integral_constant<std::uint8_t, 3>, std::integral_constant<std::uint8_t, 4>>;
struct ChannelNames {
  template <typename Channels>
  static std::string GetName(int) {
    return Channels::value == 3 ? "RGB" : "RGBA";
  }
};
TYPED_TEST_SUITE(ImageTargetTracking, ChannelCounts, ChannelNames);

TYPED_TEST(ImageTargetTracking, DetectedThenFollowedAndSettledInTheInterfaceAxes) {
  using Frame = typename TestFixture::Frame;
  const std::vector<KYRVision::SE3>& poses = Sequence().poses;
  const std::vector<KYRVision::ImageRGB>& frames = Sequence().frames;

  ASSERT_GT(this->feedUntilTracked(TestFixture::ToCallerFrame(frames[0])), 0)
      << "no detection was taken over within " << kTakeOverLimit.count() << " s";

  InterfacePoseError worstMoving{0, 0}, worstStill{0, 0};
  for (int k = 1; k < kMovingFrames; ++k) {
    SCOPED_TRACE(k);
    const HALVORN::TrackingResult result = this->feed(TestFixture::ToCallerFrame(frames[k]));
    ASSERT_EQ(result.mTracked, 1);
    EXPECT_EQ(result.mType, 1);
    const InterfacePoseError error = ErrorInInterfaceAxes(result, poses[k]);
    EXPECT_LT(error.metres, kMovingTranslationMetres);
    EXPECT_LT(error.degrees, kMovingRotationDegrees);
    worstMoving = {std::max(worstMoving.metres, error.metres), std::max(worstMoving.degrees, error.degrees)};
  }

  const KYRVision::SE3& still = poses.back();
  const Frame last = TestFixture::ToCallerFrame(frames.back());
  for (int k = 0; k < kStillFrames; ++k) {
    SCOPED_TRACE(k);
    const HALVORN::TrackingResult result = this->feed(last);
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
  Frame refused = last;
  refused.mData.resize(refused.mData.size() / 2);
  EXPECT_FALSE(this->mFramework->process(refused));
  const HALVORN::TrackingResult afterRefused = this->feed(last);
  ASSERT_EQ(afterRefused.mTracked, 1);
  EXPECT_LT(ErrorInInterfaceAxes(afterRefused, still).metres, kStillTranslationMetres);
  auto information = this->mFramework->getTargetInformation();
  information[KYRTest::kPhotoTargetName].mEnabled = false;
  ASSERT_TRUE(this->mFramework->setTargetInformation(information));
  for (int k = 0; k < 3; ++k) {
    const HALVORN::TrackingResult switchedOff = this->feed(last);
    EXPECT_EQ(switchedOff.mTracked, 0) << k;
    EXPECT_EQ(switchedOff.mPosition, (std::array<double, 3>{0.0, 0.0, 0.0})) << k;
  }

  std::printf("moving: worst %.1f mm, %.2f deg; still: worst %.1f mm, %.2f deg\n", 1000 * worstMoving.metres,
              worstMoving.degrees, 1000 * worstStill.metres, worstStill.degrees);
}

// A frame of uniform grey, packed RGB rows.
HALVORN::Image<3> GreyFrame(int width, int height) {
  HALVORN::Image<3> frame;
  frame.mWidth = width;
  frame.mHeight = height;
  frame.mStride = 3 * width;
  frame.mData.assign(std::size_t(3 * width * height), 128);
  return frame;
}

// RGB frames keep their own size; one too small for the tracker's pyramid
// leaves the camera node without a record of it. The target tracked before
// is then untracked under that frame's id, not kept at its earlier pose;
// process warns and goes on, and the next good frames find it again.
using RGBImageTargetTracking = ImageTargetTracking<std::integral_constant<std::uint8_t, 3>>;

TEST_F(RGBImageTargetTracking, AFrameTooSmallToTrackInLeavesTheTargetUntracked) {
  const std::vector<KYRVision::SE3>& poses = Sequence().poses;
  const std::vector<KYRVision::ImageRGB>& frames = Sequence().frames;
  ASSERT_GT(feedUntilTracked(ToCallerFrame(frames[0])), 0);
  const HALVORN::TrackingResult before = feed(ToCallerFrame(frames[1]));
  ASSERT_EQ(before.mTracked, 1);

  std::int64_t frameId = before.mFrameId;
  for (const auto& [width, height] : {std::pair{16, 16}, {1, 1}, {40, 30}, {640, 20}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    const HALVORN::TrackingResult small = feed(GreyFrame(width, height));
    EXPECT_EQ(small.mFrameId, ++frameId);
    EXPECT_EQ(small.mTracked, 0);
    EXPECT_EQ(small.mPosition, (std::array<double, 3>{0.0, 0.0, 0.0}));
    EXPECT_NE(HALVORN::LOG::getLastLogMessage().find("[W21201]"), std::string::npos)
        << HALVORN::LOG::getLastLogMessage();
  }

  const int fed = feedUntilTracked(ToCallerFrame(frames[2]));
  ASSERT_GT(fed, 0) << "not tracked again within " << kTakeOverLimit.count() << " s";
  const InterfacePoseError error =
      ErrorInInterfaceAxes(mFramework->getTrackingResult()[KYRTest::kPhotoTargetName], poses[2]);
  EXPECT_LT(error.metres, kMovingTranslationMetres);
  EXPECT_LT(error.degrees, kMovingRotationDegrees);
  std::printf("after the small frames: tracked again in good frame %d, %.1f mm, %.2f deg\n", fed,
              1000 * error.metres, error.degrees);
}

}  // namespace
