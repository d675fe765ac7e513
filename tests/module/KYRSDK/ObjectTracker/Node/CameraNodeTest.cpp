/*
 * Tests the camera node the way the framework drives it. Each test pushes a frame record under a
 * newly advanced key, calls process(), and then reads what the node left in the frame state: the
 * camera output buffer, the debug image, or the recorder's output folder. Pipeline holds the
 * config, the state and the node together, because the node keeps pointers to the first two. The
 * parameterised cases fix how the configured level count and factor shape the published pyramid.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Node/CameraNode.h"
#include "KYRSDK/Tools/Recorder.h"
#include "KYRVision/Camera/Camera.h"
#include "KYRVision/File/FileSystem.h"
#include "KYRVision/Image/ColorConversion.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "KYRVision/Image/ImagePyramid.h"
#include "KYRVision/Image/Resize.h"
#include "support/TestSupport.h"

namespace {

using KYRSDK::FrameKey;

// The photograph at the given size, in colour and grey.
KYRSDK::FrameRecord PhotoFrame(int width, int height) {
  // The photograph is read again for every call and resized bilinearly to the requested size, so
  // one picture serves every frame size the tests use.
  const auto photo = KYRVision::ReadImage<KYRVision::PixelRGB>(KYRTest::PhotoPath());
  EXPECT_FALSE(photo.empty());
  KYRSDK::FrameRecord record;
  record.mColorImage.create(width, height);
  KYRVision::ResizeBilinear(photo, record.mColorImage);
  KYRVision::ConvertRGBToGray(record.mColorImage, record.mGrayImage);
  return record;
}

// A frame state and a camera node wired the way the framework wires them.
struct Pipeline {
  explicit Pipeline(const KYRSDK::FrameworkConfig& settings) : config(settings) {
    state.mCamera = std::make_shared<KYRVision::Camera>(640, 480, 600.0, 600.0, 320.0, 240.0);
    // The node receives the address of this object's own config copy, and setFrameState gives it
    // the address of state. It is declared after both so that it is destroyed before them.
    node = std::make_unique<KYRSDK::CameraNode>("CameraNode", false, &config);
    node->setFrameState(&state);
    node->initialize();
  }
  // What the framework does for each frame: advance the key, keep the record.
  void pushFrame(KYRSDK::FrameRecord record) {
    // The new frame id is the current id plus one. The first pushed frame gets id 0, which is the
    // key the tests expect on the first output.
    const FrameKey key(state.mCurrentKey.load().mFrameId + 1, 255);
    state.mCurrentKey.store(key);
    record.mKey = key;
    // The record carries the same key that the state now reports as current, so the node can find
    // it in mFrames on its next process().
    state.mFrames.push(key, record);
  }

  KYRSDK::FrameworkConfig config;
  KYRSDK::TargetFrameState state;
  std::unique_ptr<KYRSDK::CameraNode> node;
};

struct PyramidCase {
  const char* label;
  int width, height;
  int configuredLevels;
  double factor;
  // Each entry is the expected size of a level, starting from level 0; the vector's length is the
  // expected level count.
  std::vector<Eigen::Vector2i> levels;  // empty: no camera output
};

class CameraNodePyramid : public testing::TestWithParam<PyramidCase> {};

TEST_P(CameraNodePyramid, PublishesThePyramidOfThePushedFrame) {
  const PyramidCase& c = GetParam();
  KYRSDK::FrameworkConfig config;
  config.mTrackerImageTargetPyramidLevel.mValue = c.configuredLevels;
  config.mTrackerImageTargetPyramidDownScale.mValue = c.factor;
  Pipeline pipeline(config);
  KYRSDK::FrameRecord frame = PhotoFrame(c.width, c.height);
  frame.mText = "frame text";
  pipeline.pushFrame(frame);
  pipeline.node->process();

  KYRSDK::CameraNodeData output;
  // Frame id 0 is looked up because this is the only frame pushed into a fresh pipeline.
  const bool published = pipeline.state.mCameraOutput.find(0, output);
  ASSERT_EQ(published, !c.levels.empty());
  if (!published) return;

  EXPECT_EQ(output.mKey, FrameKey(0, 255));
  EXPECT_EQ(output.mText, "frame text");
  // Images are shared with the frame record, not copied.
  EXPECT_EQ(output.mGrayImage.mData, frame.mGrayImage.mData);
  EXPECT_EQ(output.mColorImage.mData, frame.mColorImage.mData);
  ASSERT_NE(output.mPyramid, nullptr);
  const KYRVision::ImagePyramid& pyramid = *output.mPyramid;
  ASSERT_EQ(pyramid.getNumLevels(), c.levels.size());
  EXPECT_EQ(pyramid.getDownSamplingFactor(), c.factor);
  // Level 0 of the pyramid is the grey image itself, shared in the same way.
  EXPECT_EQ(pyramid.getImage(0).mData, frame.mGrayImage.mData);
  for (std::size_t level = 0; level < c.levels.size(); ++level)
    EXPECT_EQ(pyramid.getImage(int(level)).size(), c.levels[level]) << "level " << level;
}

// The case label becomes the test name through the lambda at the end.
INSTANTIATE_TEST_SUITE_P(
    Frames, CameraNodePyramid,
    testing::Values(
        PyramidCase{"Vga", 640, 480, 4, 0.5, {{640, 480}, {320, 240}, {160, 120}, {80, 60}}},
        PyramidCase{"Photo", 512, 600, 3, 0.5, {{512, 600}, {256, 300}, {128, 150}}},
        PyramidCase{"LevelCountKeptAsEightBits", 640, 480, 258, 0.5, {{640, 480}, {320, 240}}},
        PyramidCase{"ZeroLevelsClampedToOne", 640, 480, 0, 0.5, {{640, 480}}},
        PyramidCase{"FrameTooSmallForLevels", 40, 30, 4, 0.5, {}}),
    [](const testing::TestParamInfo<PyramidCase>& info) { return std::string(info.param.label); });

// With the default config, level 1 must match KYRVision::DownsampleHalf of the grey frame pixel
// for pixel, not just in size.
TEST(CameraNode, UpperLevelIsTheHalvedFrame) {
  Pipeline pipeline{KYRSDK::FrameworkConfig()};
  const KYRSDK::FrameRecord frame = PhotoFrame(640, 480);
  pipeline.pushFrame(frame);
  pipeline.node->process();
  const KYRSDK::CameraNodeData output = pipeline.state.mCameraOutput.latest();
  ASSERT_NE(output.mPyramid, nullptr);

  KYRVision::ImageGray expected(320, 240);
  ASSERT_TRUE(KYRVision::DownsampleHalf(frame.mGrayImage, expected));
  const KYRVision::ImageGray& level1 = output.mPyramid->getImage(1);
  ASSERT_EQ(level1.size(), expected.size());
  for (int y = 0; y < expected.height(); ++y)
    for (int x = 0; x < expected.width(); ++x) ASSERT_EQ(level1.at(x, y)[0], expected.at(x, y)[0]) << x << "," << y;
}

// A second process() with no new key must neither publish again nor rebuild the pyramid; the
// pointer comparison catches a rebuilt one.
TEST(CameraNode, TakesEachFrameOnce) {
  Pipeline pipeline{KYRSDK::FrameworkConfig()};
  pipeline.pushFrame(PhotoFrame(160, 120));
  pipeline.node->process();
  const auto first = pipeline.state.mCameraOutput.latest().mPyramid;
  pipeline.node->process();
  EXPECT_EQ(pipeline.state.mCameraOutput.size(), 1u);
  EXPECT_EQ(pipeline.state.mCameraOutput.latest().mPyramid, first);  // no second pyramid

  pipeline.pushFrame(PhotoFrame(160, 120));
  pipeline.node->process();
  EXPECT_EQ(pipeline.state.mCameraOutput.size(), 2u);
  // The second push advanced the key from 0 to 1.
  EXPECT_EQ(pipeline.state.mCameraOutput.latest().mKey, FrameKey(1, 255));
}

// A frame that left the buffer before the node ran is skipped for good.
TEST(CameraNode, MissingFrameRecordIsSkippedAndNotRetried) {
  Pipeline pipeline{KYRSDK::FrameworkConfig()};
  // The key moves to 3 with no record stored under it, so process() finds nothing to publish.
  pipeline.state.mCurrentKey.store(FrameKey(3, 255));
  pipeline.node->process();
  EXPECT_EQ(pipeline.state.mCameraOutput.size(), 0u);

  KYRSDK::FrameRecord late = PhotoFrame(160, 120);
  // The record shows up only after the node has already consumed key 3. The second process() must
  // not go back for it.
  pipeline.state.mFrames.push(FrameKey(3, 255), late);
  pipeline.node->process();
  EXPECT_EQ(pipeline.state.mCameraOutput.size(), 0u);
}

TEST(CameraNode, DebugImageIsTheColouredFirstLevel) {
  KYRSDK::FrameworkConfig config;
  config.mConfigDebugEnabled.mValue = true;
  Pipeline pipeline(config);
  const KYRSDK::FrameRecord frame = PhotoFrame(160, 120);
  pipeline.pushFrame(frame);
  pipeline.node->process();
  const KYRVision::ImageRGB& debug = pipeline.state.mDebugImage;
  ASSERT_EQ(debug.size(), frame.mGrayImage.size());
  // The two corners and one interior point are sampled; channels 0 and 2 of the debug image must
  // equal the grey value there.
  for (auto [x, y] : {std::pair{0, 0}, {159, 119}, {80, 33}}) {
    const auto g = frame.mGrayImage.at(x, y)[0];
    EXPECT_EQ(debug.at(x, y)[0], g);
    EXPECT_EQ(debug.at(x, y)[2], g);
  }
}

class CameraNodeRecording : public testing::Test {
 protected:
  CameraNodeRecording() {
    // Each test gets its own temporary output folder, so recordFolders() sees only what that test
    // created.
    config.mRecorderOutputFolderPath.mValue = output.path();
    // Threaded mode is off because the tests read the written files right after stopRecording().
    config.mRecorderThreadedMode.mValue = false;
  }
  std::vector<std::string> recordFolders() const {
    std::vector<std::string> folders = KYRVision::ListDirectories(output.path());
    // Sorting makes index 0 a fixed choice when folders are listed.
    std::sort(folders.begin(), folders.end());
    return folders;
  }

  KYRTest::TempDir output;
  KYRSDK::FrameworkConfig config;
};

TEST_F(CameraNodeRecording, RecordsTheColourFramesItTakes) {
  Pipeline pipeline(config);
  ASSERT_NE(pipeline.node->getRecorder(), nullptr);  // "Recorder.Enabled" is on by default
  ASSERT_TRUE(pipeline.node->startRecording());
  EXPECT_TRUE(pipeline.node->isRecording());
  // A second start while already recording still returns true but must not create a second folder.
  EXPECT_TRUE(pipeline.node->startRecording());  // no second folder
  ASSERT_EQ(recordFolders().size(), 1u);

  const KYRSDK::FrameRecord frame = PhotoFrame(640, 480);
  for (int i = 0; i < 2; ++i) {
    pipeline.pushFrame(frame);
    pipeline.node->process();
  }
  EXPECT_TRUE(pipeline.node->stopRecording());
  EXPECT_FALSE(pipeline.node->isRecording());
  // Stopping when nothing is recording returns false.
  EXPECT_FALSE(pipeline.node->stopRecording());

  // Frames are stored under a subfolder named width_height. The two processed frames are numbered
  // from 000000, so a third file must not exist.
  const std::string data = recordFolders()[0] + "/640_480";
  const auto saved = KYRVision::ReadImage<KYRVision::PixelRGB>(data + "/000001.jpg");
  EXPECT_EQ(saved.size(), Eigen::Vector2i(640, 480));
  EXPECT_TRUE(KYRVision::IsRegularFile(data + "/000000.jpg"));
  EXPECT_FALSE(KYRVision::IsRegularFile(data + "/000002.jpg"));
  EXPECT_TRUE(KYRVision::IsRegularFile(data + "/calibration.json"));
}

TEST_F(CameraNodeRecording, RecordingStartsButTakesNoFramesWhileSwitchedOff) {
  config.mRecorderEnabled.mValue = false;
  Pipeline pipeline(config);
  // With the recorder switched off no Recorder object exists, yet startRecording still creates the
  // folder and writes the calibration.
  EXPECT_EQ(pipeline.node->getRecorder(), nullptr);
  ASSERT_TRUE(pipeline.node->startRecording());
  pipeline.pushFrame(PhotoFrame(640, 480));
  pipeline.node->process();
  EXPECT_TRUE(pipeline.node->stopRecording());

  ASSERT_EQ(recordFolders().size(), 1u);
  const std::string data = recordFolders()[0] + "/640_480";
  // The calibration is the only file in the data folder, so the processed frame was not saved.
  EXPECT_EQ(KYRVision::ListFiles(data), std::vector<std::string>{data + "/calibration.json"});
}

TEST_F(CameraNodeRecording, NoRecordingWithoutACalibration) {
  Pipeline pipeline(config);
  // Without a camera there is no calibration to write, so recording must refuse to start and leave
  // no folder behind.
  pipeline.state.mCamera.reset();
  EXPECT_FALSE(pipeline.node->startRecording());
  EXPECT_FALSE(pipeline.node->isRecording());
  EXPECT_TRUE(recordFolders().empty());
}

}  // namespace
