#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FollowedSequence.h"
#include "KYRSDK/ObjectTracker/Target/ImageTargetFiles.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "TrackerSetUp.h"
#include "TrackingFrames.h"
#include "support/TestSupport.h"
#include "support/TrackingScene.h"

// A rendered stretch of a tilted picture accelerating away (tests/data/box-fast-motion,
// exact ground truth): the pose of its first frame is handed in, and the
// tracker follows on its own. Its corners move 15 to 97 pixels a frame; the
// prediction's brightness and the blind pass's start both lost frames of it.

namespace KYRSDK {
namespace recorded_sequence {
namespace {

using KYRVision::SE3;

constexpr int kFirstFrame = 34;
constexpr int kLastFrame = 45;
// The frames the tracker must follow closely; the last, a third in view, may be lost.
constexpr int kLastFollowedFrame = 44;
constexpr double kMaxRotationErrorDegrees = 0.5;
constexpr double kMaxRelativeTranslationError = 0.005;
constexpr double kMaxLastRotationErrorDegrees = 2.5;
constexpr double kMaxLastRelativeTranslationError = 0.025;

std::string DataPath() { return KYRTest::SourceDir() + "/tests/data/box-fast-motion"; }

struct Frame {
  int number = 0;
  SE3 truth;
  double shareInView = 0.0;
  KYRVision::ImagePyramid pyramid;
};

// The ground-truth row of each frame: number, file, share in view, then the
// rotation row-major and the translation.
std::vector<Frame> ReadFrames() {
  std::vector<Frame> frames;
  std::istringstream rows(KYRTest::ReadText(DataPath() + "/groundtruth.csv"));
  std::string line;
  std::getline(rows, line);  // header
  while (std::getline(rows, line)) {
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream fields(line);
    Frame frame;
    std::string file;
    Eigen::Matrix3d rotation;
    Eigen::Vector3d translation;
    fields >> frame.number >> file >> frame.shareInView;
    for (int k = 0; k < 9; ++k) fields >> rotation(k / 3, k % 3);
    fields >> translation.x() >> translation.y() >> translation.z();
    if (!fields || frame.number < kFirstFrame || frame.number > kLastFrame) continue;
    frame.truth = SE3(Eigen::Quaterniond(rotation), translation);
    frame.pyramid = KYRTest::FramePyramid(KYRVision::ReadImage<KYRVision::PixelGray>(DataPath() + "/frames/" + file));
    frames.push_back(std::move(frame));
  }
  return frames;
}

struct Recording {
  std::unique_ptr<ImageTargetTrackingModel> model;
  KYRVision::Camera camera{640, 480, 520.0, 520.0, 320.0, 240.0};
  std::vector<Frame> frames;
};

// Read once for the program.
const Recording& SharedRecording() {
  static const Recording recording = [] {
    Recording r;
    ImageTargetDetectableData target;
    EXPECT_TRUE(loadImageTarget(DataPath(), "image_box", target));
    r.model = KYRTest::TrackingModel(target);
    r.frames = ReadFrames();
    return r;
  }();
  return recording;
}

TEST(ImageTargetTrackerRecordedSequence, AcceleratingTiltedPictureIsFollowedUntilItLeavesTheView) {
  const Recording& recording = SharedRecording();
  ASSERT_EQ(recording.frames.size(), std::size_t(kLastFrame - kFirstFrame + 1));
  const std::string& name = recording.model->mName;
  const auto tracker = KYRTest::MakeNodeImageTracker(recording.camera, *recording.model);
  // A detection of the first frame, taken over in the next one.
  tracker->setTargetPose(name, FrameKey(kFirstFrame), recording.frames.front().truth);
  KYRTest::FollowedSequence followed;
  for (const Frame& frame : recording.frames) {
    if (frame.number == kFirstFrame) continue;
    SCOPED_TRACE(frame.number);
    tracker->track(frame.pyramid, FrameKey(frame.number), {name});
    const TargetRuntimeData& state = *tracker->findTarget(name);
    if (frame.number <= kLastFollowedFrame) {
      followed.expectFollowed(state, frame.truth, kMaxRotationErrorDegrees, kMaxRelativeTranslationError);
    } else if (state.mLevelTracked[0]) {
      EXPECT_LT(KYRTest::RotationErrorDegrees(state.mPose, frame.truth), kMaxLastRotationErrorDegrees);
      EXPECT_LT(KYRTest::RelativeTranslationError(state.mPose, frame.truth), kMaxLastRelativeTranslationError);
    }
    std::printf("frame %d (%.0f %% in view): ", frame.number, 100 * frame.shareInView);
    if (state.mLevelTracked[0])
      std::printf("%.2f deg, %.2f %%\n", KYRTest::RotationErrorDegrees(state.mPose, frame.truth),
                  100 * KYRTest::RelativeTranslationError(state.mPose, frame.truth));
    else
      std::printf("lost\n");
  }
}

}  // namespace
}  // namespace recorded_sequence
}  // namespace KYRSDK
