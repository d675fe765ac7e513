/*
 * Exercises the framework's tools: reading calibration files, activating file-sequence and USB
 * camera sources, setting a file-sequence loader up from a configuration, and recording frames for
 * playback. Each test judges a step by its return value and by the codes the logger records. It
 * clears the logger's history first, so only that step's codes are compared. Frames come from
 * WriteFrames, whose solid images carry first-channel values 10, 20, 30 in the order the names are
 * given, so the values played back show the order a source uses. Recordings are found on disk
 * afterwards and played back through the file-sequence source.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "ApiFixture.h"
#include "FileSequenceLoader.h"
#include "HALVORN/Tools.h"
#include "KYRSDK/Config/CalibrationFile.h"
#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRVision/File/FileSystem.h"
#include "KYRVision/Image/ColorConversion.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "Logger.h"
#include "support/TestSupport.h"

using namespace HALVORN;
using KYRTest::ApiTest;
using KYRTest::LoggedCodes;
using KYRTest::WriteText;
using Codes = std::vector<int>;

namespace {

// An ASSERT that fails in this void helper returns from the helper only; the calling test goes on,
// already marked failed.
void WriteFrames(const std::string& folder, const std::vector<std::string>& names, int width, int height) {
  KYRVision::CreateDirectories(folder);
  int value = 10;
  for (const std::string& name : names) {
    KYRVision::ImageRGB image(width, height, KYRVision::PixelRGB{{std::uint8_t(value), 0, 0}});
    value += 10;
    ASSERT_TRUE(KYRVision::SaveImage(image, folder + "/" + name));
  }
}

}  // namespace

TEST(ReadCalibrationFile, MessagesAndResultsPerFile) {
  KYRTest::TempDir dir;
  struct Case {
    const char* what;
    std::string content;  // empty: no file at all
    bool accepted;
    Codes codes;
  };
  const std::string good = R"({"Intrinsic": {"Resolution": [640, 480], "FocalLength": [500.5, 501],
      "PrincipalPoint": [320.25, 240], "Distortion": [0.1, -0.2, 0.001, 0.002, 0.03]}})";
  // Every rejected file logs 41000 and then one cause. 41001 is logged when there is no file to
  // read. 41002 is logged when the text is not accepted as JSON of the right shape. 12201 is
  // logged when it parses but the resolution is unsupported or keys are missing. An accepted file
  // logs 41000 alone.
  const Case cases[] = {
      {"missing file", "", false, {41000, 41001}},
      {"not JSON", "{\"Resolution\": [640, 480", false, {41000, 41002}},
      {"key twice", R"({"Resolution": [640, 480], "a": {"Resolution": [640, 480]}})", false, {41000, 41002}},
      {"string for numbers", R"({"Resolution": "640x480"})", false, {41000, 41002}},
      {"short array", R"({"Resolution": [640], "FocalLength": [500, 500], "PrincipalPoint": [320, 240]})", false,
       {41000, 41002}},
      {"short distortion", R"({"Resolution": [640, 480], "FocalLength": [500, 500], "PrincipalPoint": [320, 240],
          "Distortion": [0, 0]})", false, {41000, 41002}},
      {"unsupported size", R"({"Resolution": [1920, 1080], "FocalLength": [500, 500], "PrincipalPoint": [320, 240]})",
       false, {41000, 12201}},
      {"missing keys", "{}", false, {41000, 12201}},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), false, {41000, 41002}},
      {"nested recorder file", good, true, {41000}},
  };
  for (const Case& c : cases) {
    Logger::getInstance().clearHistory();
    const std::string path = dir.file(std::string(c.what) + ".json");
    if (!c.content.empty()) WriteText(path, c.content);
    CameraCalibration calibration;
    // -1 marks the calibration, so a rejected file can be seen to leave it untouched.
    calibration.mFx = -1;
    EXPECT_EQ(TOOLS::readCalibrationFile(path, calibration), c.accepted) << c.what;
    EXPECT_EQ(LoggedCodes(), c.codes) << c.what;
    if (!c.accepted) {
      EXPECT_EQ(calibration.mFx, -1) << c.what;
    }
  }
  // The accepted file is read again to check that values nested under "Intrinsic" reach the
  // fields: width 640, fy 501, cx 320.25 and the fifth distortion term 0.03.
  CameraCalibration calibration;
  ASSERT_TRUE(TOOLS::readCalibrationFile(dir.file("nested recorder file.json"), calibration));
  EXPECT_EQ(calibration.mWidth, 640);
  EXPECT_EQ(calibration.mFy, 501.0);
  EXPECT_EQ(calibration.mCx, 320.25);
  EXPECT_EQ(calibration.mDistortion[4], 0.03);
  Logger::getInstance().clearHistory();
  EXPECT_FALSE(TOOLS::readCalibrationFile(dir.path(), calibration));  // a folder is not a file
  EXPECT_EQ(LoggedCodes(), (Codes{41000, 41001}));
}

// InitializeWith is not called here, so each source and recorder call is refused. Codes(4, 10001)
// is four copies of 10001 for these five calls, and the automatic camera setting is still
// accepted.
TEST_F(ApiTest, ImageSourcesNeedAnInitialisedFramework) {
  EXPECT_FALSE(TOOLS::activateImageSourceFileSequence(mData.path(), false));
  EXPECT_FALSE(TOOLS::activateImageSourceUSBCamera(0));
  EXPECT_FALSE(TOOLS::RECORDER::startRecording(mData.path(), false));
  EXPECT_FALSE(TOOLS::RECORDER::isRecording());
  EXPECT_TRUE(TOOLS::useAutomaticUSBCameraSetting(false));
  EXPECT_EQ(LoggedCodes(), Codes(4, 10001));
}

TEST_F(ApiTest, FileSequenceActivationAndEnd) {
  InitializeWith({"qr"});
  const std::string frames = mData.file("frames");
  // Values 10, 20, 30 go to img2, img10, img1; sorted by path they play as 30, 20, 10.
  WriteFrames(frames, {"img2.png", "img10.png", "img1.png"}, 64, 48);
  const std::string empty = mData.file("empty");
  KYRVision::CreateDirectories(empty);

  // With no source active, process() without an image fails and logs 21100. The missing folder
  // then logs 42101, the empty one 42100 and the accepted activation 42102, in call order.
  EXPECT_FALSE(mFramework->process());
  EXPECT_FALSE(TOOLS::activateImageSourceFileSequence(mData.file("missing"), false));
  EXPECT_FALSE(TOOLS::activateImageSourceFileSequence(empty, false));
  ASSERT_TRUE(TOOLS::activateImageSourceFileSequence(frames, false));
  EXPECT_EQ(LoggedCodes(), (Codes{21100, 42101, 42100, 42102}));
  Logger::getInstance().clearHistory();

  // Path order: img1, img10, img2.
  for (std::uint8_t expected : {30, 20, 10}) {
    ASSERT_TRUE(mFramework->process());
    const Image<3> last = mFramework->getLastProcessedImage();
    EXPECT_EQ(last.mWidth, 64);
    EXPECT_EQ(last.mData[0], expected);
  }
  // The fourth call finds the sequence at its end: process fails, the framework's state becomes 3
  // and the last image is empty. A further call fails the same way and repeats 42104 and 29001.
  EXPECT_FALSE(mFramework->process());
  EXPECT_EQ(mFramework->getFrameworkState(), 3);
  EXPECT_TRUE(mFramework->getLastProcessedImage().mData.empty());
  EXPECT_FALSE(mFramework->process());
  EXPECT_EQ(LoggedCodes(), (Codes{20000, 42104, 29001, 26100, 42104, 29001}));

  Logger::getInstance().clearHistory();
  // With a file sequence as the source, switching the USB camera to automatic settings is refused
  // with 42210.
  EXPECT_FALSE(TOOLS::useAutomaticUSBCameraSetting(true));
  EXPECT_EQ(LoggedCodes(), Codes{42210});
}

// A recording as the recorder lays it out: frames, "data.csv" and
// "calibration.json" in one folder. The index lists b, a, c, so index order
// (10, 20, 30) differs from path order.
void WriteRecording(const std::string& folder, bool withCalibration, bool withIndex) {
  // Names b, a, c get values 10, 20, 30, so index order plays 10, 20, 30 while path order a, b, c
  // would play 20, 10, 30.
  WriteFrames(folder, {"b.png", "a.png", "c.png"}, 32, 24);
  if (withCalibration) {
    // A 640×480 camera with focal length 520 and principal point (320, 240), written next to the
    // frames.
    ASSERT_TRUE(KYRSDK::writeCalibrationFile(KYRVision::Camera(640, 480, 520, 520, 320, 240), folder,
                                             "calibration.json"));
  }
  if (withIndex) WriteText(folder + "/data.csv", "b.png,1000\na.png,1033\nc.png,1066\n");
}

// First pixel value of each frame handed out; -1 for an empty image.
std::vector<int> PlayFrames(TOOLS::FileSequenceLoader& loader, int count) {
  std::vector<int> values;
  for (int i = 0; i < count; ++i) {
    const KYRVision::ImageRGB image = loader.getImage();
    values.push_back(image.empty() ? -1 : image.at(0, 0)[0]);
  }
  return values;
}

TEST(FileSequenceLoader, SetupFromConfigPlaysTheRecordingTheSettingsName) {
  KYRTest::TempDir dir;
  WriteRecording(dir.file("rec/640_480"), true, true);
  WriteRecording(dir.file("flat"), true, true);
  WriteRecording(dir.file("uncalibrated"), false, true);
  WriteRecording(dir.file("unindexed"), true, false);
  struct Case {
    const char* what;
    std::string path;
    const char* resolution;
    bool loop;
    bool accepted;
    Codes setupCodes;
    std::vector<int> frames;  // read after setup
  };
  // The resolution name VGA picks the sub-folder 640_480, lower-case vga reads the folder itself,
  // and P360 with no such sub-folder is refused. Without looping the sequence yields empty images
  // after its three frames; with looping it starts over at 10. A missing calibration, index or
  // sub-folder is refused without a code; only a path that is not an existing folder logs 42101.
  const Case cases[] = {
      {"VGA sub-folder, once", dir.file("rec"), "VGA", false, true, {}, {10, 20, 30, -1, -1}},
      {"VGA sub-folder, looping", dir.file("rec"), "VGA", true, true, {}, {10, 20, 30, 10, 20}},
      {"unknown name reads the folder itself", dir.file("flat"), "vga", false, true, {}, {10, 20, 30, -1}},
      {"resolution without its sub-folder", dir.file("rec"), "P360", false, false, {}, {-1}},
      {"no calibration", dir.file("uncalibrated"), "", false, false, {}, {-1}},
      {"no index", dir.file("unindexed"), "", false, false, {}, {-1}},
      {"missing folder", dir.file("missing"), "VGA", false, false, {42101}, {-1}},
      {"a file, not a folder", dir.file("flat/data.csv"), "", false, false, {42101}, {-1}},
      {"empty path", "", "VGA", false, false, {42101}, {-1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KYRSDK::FrameworkConfig config;
    config.mConfigSequenceImagePath.mValue = c.path;
    config.mConfigSequenceImageResolution.mValue = c.resolution;
    config.mConfigSequenceLoopEnabled.mValue = c.loop;
    // Each case gets a fresh loader, and the history is cleared after it is built so only
    // setupFromConfig's codes are compared.
    TOOLS::FileSequenceLoader loader(std::make_shared<KYRVision::Camera>());
    Logger::getInstance().clearHistory();
    EXPECT_EQ(loader.setupFromConfig(config), c.accepted);
    EXPECT_EQ(LoggedCodes(), c.setupCodes);
    EXPECT_EQ(PlayFrames(loader, int(c.frames.size())), c.frames);
  }

  // A path that is no folder leaves the sequence already playing in place.
  KYRSDK::FrameworkConfig config;
  config.mConfigSequenceImagePath.mValue = dir.file("flat");
  config.mConfigSequenceImageResolution.mValue = "";
  TOOLS::FileSequenceLoader loader(std::make_shared<KYRVision::Camera>());
  ASSERT_TRUE(loader.setupFromConfig(config));
  EXPECT_EQ(PlayFrames(loader, 1), std::vector<int>{10});
  config.mConfigSequenceImagePath.mValue = dir.file("missing");
  EXPECT_FALSE(loader.setupFromConfig(config));
  // Frames 20 and 30 follow, so the failed setup kept both the sequence and its position in it.
  EXPECT_EQ(PlayFrames(loader, 2), (std::vector<int>{20, 30}));
}

TEST_F(ApiTest, LoopingSequenceStartsAgainAndAFailedActivationKeepsTheSource) {
  InitializeWith({"qr"});
  const std::string frames = mData.file("frames");
  WriteFrames(frames, {"a.png", "b.png"}, 32, 24);
  ASSERT_TRUE(TOOLS::activateImageSourceFileSequence(frames, true));
  // The failed activation leaves the looping sequence active, which then cycles 10, 20, 10, and so
  // on.
  EXPECT_FALSE(TOOLS::activateImageSourceFileSequence(mData.file("missing"), true));
  for (std::uint8_t expected : {10, 20, 10, 20, 10}) {
    ASSERT_TRUE(mFramework->process());
    EXPECT_EQ(mFramework->getLastProcessedImage().mData[0], expected);
  }
}

TEST_F(ApiTest, UnreadableImageIsReportedAndSkipped) {
  InitializeWith({"qr"});
  const std::string frames = mData.file("frames");
  // Frames large enough to track in: the source's lines are the only ones logged.
  WriteFrames(frames, {"a.png", "c.png"}, 64, 48);
  // Sorted, b.png falls between the two images, so the second process() call is the one that
  // fails, and the third plays c.png.
  WriteText(frames + "/b.png", "this is not a PNG file");
  ASSERT_TRUE(TOOLS::activateImageSourceFileSequence(frames, false));
  Logger::getInstance().clearHistory();
  EXPECT_TRUE(mFramework->process());
  EXPECT_FALSE(mFramework->process());
  EXPECT_TRUE(mFramework->process());
  const auto texts = KYRTest::LoggedTexts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[1], "[E42105] [Failed to load image \"" + frames + "/b.png\". File might be corrupted]");
}

TEST_F(ApiTest, UsbCameraWithoutDeviceFailsCleanly) {
  InitializeWith({"qr"});
  EXPECT_TRUE(TOOLS::useAutomaticUSBCameraSetting(false));
  // Neither a device index with no camera behind it nor a negative index is accepted; each logs
  // 42200.
  EXPECT_FALSE(TOOLS::activateImageSourceUSBCamera(99));
  EXPECT_FALSE(TOOLS::activateImageSourceUSBCamera(-1));
  EXPECT_EQ(LoggedCodes(), (Codes{42200, 42200}));
}

TEST_F(ApiTest, RecordingControlAndPlayback) {
  InitializeWith({"qr"});
  const std::string root = mData.file("recordings");
  // Stopping with nothing recording is refused and logs 45106, the first code compared below.
  EXPECT_FALSE(TOOLS::RECORDER::stopRecording());
  // With true the recorder writes grey .pgm frames, found below; the tests that pass false get
  // .jpg frames.
  ASSERT_TRUE(TOOLS::RECORDER::startRecording(root, true));
  EXPECT_TRUE(TOOLS::RECORDER::isRecording());
  EXPECT_FALSE(TOOLS::RECORDER::startRecording(root, true));
  std::vector<std::uint8_t> values = {11, 22, 33};
  for (std::uint8_t v : values) ASSERT_TRUE(mFramework->process(KYRTest::SolidRGB(640, 480, v)));
  ASSERT_TRUE(TOOLS::RECORDER::stopRecording());
  EXPECT_FALSE(TOOLS::RECORDER::isRecording());
  EXPECT_EQ(LoggedCodes(), (Codes{45106, 45107, 45101, 45105, 20000, 45102}));

  // Play the grey recording back through the file-sequence source: each frame
  // is the grey conversion of the frame recorded.
  std::string recording;
  // The recorder nests its frames below root, so the folder holding a .pgm file is searched for.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().extension() == ".pgm") recording = entry.path().parent_path().string();
  ASSERT_FALSE(recording.empty());
  ASSERT_TRUE(TOOLS::activateImageSourceFileSequence(recording, false));
  for (std::uint8_t v : values) {
    ASSERT_TRUE(mFramework->process());
    const Image<3> frame = mFramework->getLastProcessedImage();
    ASSERT_EQ(frame.mWidth, 640);
    KYRVision::ImageGray gray;
    // The expected grey level comes from the same RGB-to-grey conversion applied to a 1×1 pixel of
    // value v, so the check does not depend on the conversion's weights.
    KYRVision::ConvertRGBToGray(KYRVision::ImageRGB(1, 1, KYRVision::PixelRGB{{v, v, v}}), gray);
    // The checks cover the first byte, byte 1500 (pixel 500's first channel) and the last byte.
    // The grey frame comes back with every channel at the grey level.
    for (std::size_t i : {std::size_t(0), std::size_t(3 * 500), frame.mData.size() - 1})
      EXPECT_EQ(frame.mData[i], gray.at(0, 0)[0]);
  }
  EXPECT_FALSE(mFramework->process());
}

TEST_F(ApiTest, StoppingARecordingThatCouldNotBeWrittenFailsButEndsIt) {
  InitializeWith({"qr"});
  const std::string root = mData.file("recordings");
  ASSERT_TRUE(TOOLS::RECORDER::startRecording(root, false));
  ASSERT_TRUE(KYRVision::RemoveAll(root));  // "calibration.json" now has nowhere to go
  Logger::getInstance().clearHistory();
  // The recording's folder was removed before stop, so stop fails with 45104 yet still ends the
  // recording. A second stop is then handled like any stop with nothing running.
  EXPECT_FALSE(TOOLS::RECORDER::stopRecording());
  EXPECT_FALSE(TOOLS::RECORDER::isRecording());
  EXPECT_EQ(LoggedCodes(), Codes{45104});
  Logger::getInstance().clearHistory();
  EXPECT_FALSE(TOOLS::RECORDER::stopRecording());
  EXPECT_EQ(LoggedCodes(), Codes{45106});
}

TEST_F(ApiTest, ColourRecordingPlaysBackWithinJpegTolerance) {
  InitializeWith({"qr"});
  const std::string root = mData.file("recordings");
  ASSERT_TRUE(TOOLS::RECORDER::startRecording(root, false));
  const std::vector<std::array<std::uint8_t, 3>> colours = {{200, 40, 90}, {30, 160, 220}};
  for (const auto& colour : colours) {
    Image<3> frame = KYRTest::SolidRGB(640, 480, 0);
    // Byte i holds channel i % 3, so every pixel gets the whole colour.
    for (std::size_t i = 0; i < frame.mData.size(); ++i) frame.mData[i] = colour[i % 3];
    ASSERT_TRUE(mFramework->process(frame));
  }
  ASSERT_TRUE(TOOLS::RECORDER::stopRecording());

  std::string recording;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().extension() == ".jpg") recording = entry.path().parent_path().string();
  ASSERT_FALSE(recording.empty());
  ASSERT_TRUE(TOOLS::activateImageSourceFileSequence(recording, false));
  for (const auto& colour : colours) {
    ASSERT_TRUE(mFramework->process());
    const Image<3> frame = mFramework->getLastProcessedImage();
    ASSERT_EQ(frame.mWidth, 640);
    ASSERT_EQ(frame.mHeight, 480);
    // JPEG is lossy, so the colours are checked within 4 levels at the first pixel, the centre
    // (row 240, column 320) and the last pixel, at byte 3·pixel + channel.
    for (std::size_t pixel : {std::size_t(0), std::size_t(640 * 240 + 320), std::size_t(640 * 480 - 1)})
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(frame.mData[3 * pixel + c], colour[c], 4) << "pixel " << pixel;
  }
  EXPECT_FALSE(mFramework->process());
}
