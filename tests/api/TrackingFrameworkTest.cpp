/*
 * Drives the public TrackingFramework through the ApiTest fixture, which provides mFramework, a
 * temporary folder mData and the logger-history helpers LoggedCodes and LoggedTexts. Each test
 * makes the public calls (calibration, target path and names, initialize, process, stop, queries)
 * and checks both the return values and the exact sequence of log codes or messages. Many tests
 * clear the logger history first, so that only later calls count. Local helpers build
 * calibrations, marker target folders and patterned frames whose converted bytes can be predicted
 * independently of the framework. Other tests cover two objects sharing one context, log callbacks
 * that throw or call back into the framework, and the switches validateTargets writes.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ApiFixture.h"
#include "HALVORN/Tools.h"
#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Target/TargetFileNames.h"
#include "KYRVision/File/FileSystem.h"
#include "KYRVision/Image/Image.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "Logger.h"
#include "Validation.h"

using namespace HALVORN;
using KYRTest::ApiTest;
using KYRTest::LoggedCodes;
using KYRTest::LoggedTexts;
using Codes = std::vector<int>;
using namespace KYRSDK::TargetFileNames;

namespace {

// Fills only the image size, focal lengths and principal point; every other field, such as
// mDistortion, keeps CameraCalibration's default.
CameraCalibration Calibration(int width, int height, double fx, double fy, double cx, double cy) {
  CameraCalibration c;
  c.mWidth = width;
  c.mHeight = height;
  c.mFx = fx;
  c.mFy = fy;
  c.mCx = cx;
  c.mCy = cy;
  return c;
}

// A target folder holding empty files of the given names: enough for its kind to be recognised.
void WriteMarkerTarget(const std::string& dataPath, const std::string& name,
                       const std::vector<std::array<const char*, 3>>& files) {
  // Each entry is a stem, suffix and extension for TargetFilePath; the recognised target kind
  // depends only on which files exist, not on their contents.
  const std::string folder = KYRSDK::TargetFolderPath(dataPath, name);
  KYRVision::CreateDirectories(folder);
  // The unnamed ofstream is destroyed at the end of the statement, so each file is created empty
  // and closed at once.
  for (const auto& file : files) std::ofstream(KYRSDK::TargetFilePath(folder, file[0], file[1], file[2]));
}

// The frame with every byte differing from its neighbours and from the same byte of other seeds' frames.
template <std::uint8_t N>
Image<N> Patterned(Image<N> frame, int seed) {
  // The byte is i*31 + (i>>9) + seed*17, truncated to 8 bits. For seed 1: byte 0 is 17 and byte 1
  // is 48. Neighbours differ by 31, or by 32 where i crosses a multiple of 512, and neither step
  // is 0 mod 256. Each extra seed shifts every byte by 17.
  for (std::size_t i = 0; i < frame.mData.size(); ++i)
    frame.mData[i] = std::uint8_t(i * 31 + (i >> 9) + std::size_t(seed) * 17);
  return frame;
}

// The RGB bytes of every step-th pixel of every step-th row of a packed frame.
// Resized to 1 / step of its size, a frame is sampled at whole positions, so
// these are exactly the bytes the resize keeps.
std::vector<std::uint8_t> WithoutAlpha(const Image<4>& rgba, int step = 1) {
  // Rows are read packed at 4 bytes per pixel, ignoring mStride. The output is packed RGB with no
  // padding.
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < rgba.mHeight; y += step) {
    for (int x = 0; x < rgba.mWidth; x += step) {
      // The offset is computed in size_t so it cannot overflow int on large frames. For x = 2, y =
      // 1 at width 640, the offset is (640 + 2) * 4 = 2568.
      const std::uint8_t* pixel = &rgba.mData[(std::size_t(y) * std::size_t(rgba.mWidth) + std::size_t(x)) * 4];
      rgb.insert(rgb.end(), pixel, pixel + 3);
    }
  }
  return rgb;
}

}  // namespace

// Every call except getFrameworkState is guarded and refused before initialize.
TEST_F(ApiTest, BeforeInitializeEveryGuardedCallReportsNoFramework) {
  EXPECT_FALSE(mFramework->process(KYRTest::SolidRGB(640, 480, 10)));
  mFramework->stop();
  EXPECT_FALSE(mFramework->saveMapTarget());
  EXPECT_TRUE(mFramework->getTrackingResult().empty());
  EXPECT_TRUE(mFramework->getLastProcessedImage().mData.empty());
  // Although it is refused, the calibration query still returns a 640 x 480 calibration with focal
  // length 600 and principal row 240.
  const CameraCalibration calibration = mFramework->getCameraCalibration();
  EXPECT_EQ(calibration.mWidth, 640);
  EXPECT_EQ(calibration.mFx, 600.0);
  EXPECT_EQ(calibration.mCy, 240.0);
  EXPECT_EQ(mFramework->getFrameworkState(), 0);  // silent
  // Six guarded calls each log one 10001: process, stop, saveMapTarget, getTrackingResult,
  // getLastProcessedImage and getCameraCalibration.
  EXPECT_EQ(LoggedCodes(), Codes(6, 10001));
}

TEST_F(ApiTest, CalibrationRulesAndTheirMessages) {
  struct Case {
    CameraCalibration calibration;
    bool accepted;
    std::string message;
  };
  // The principal point must lie strictly inside the image: 0 and the full width or height are
  // refused, while 0.5 is accepted. A focal length of 0, NaN or infinity is refused, and the
  // resolution must be one of the four listed. The message prints NaN and infinity as "nan" and
  // "inf".
  const Case cases[] = {
      {Calibration(1920, 1080, 600, 600, 320, 240), false,
       "[E12201] [Calibration Error: The calibration resolution 1920x1080 is not supported! Supported resolutions are: "
       "[640x360] [1280x720] [640x480] [1280x960] ]"},
      {Calibration(640, 480, 600, 600, 0, 240), false,
       "[E12202] [Calibration Error: The principal point 0x240 is outside of the image plane]"},
      {Calibration(640, 480, 600, 600, 640, 240), false,
       "[E12202] [Calibration Error: The principal point 640x240 is outside of the image plane]"},
      {Calibration(640, 480, 600, 600, 320, 0), false,
       "[E12202] [Calibration Error: The principal point 320x0 is outside of the image plane]"},
      {Calibration(640, 480, 600, 600, 320, 480), false,
       "[E12202] [Calibration Error: The principal point 320x480 is outside of the image plane]"},
      {Calibration(640, 480, 0, 600, 320, 240), false, "[E12203] [Calibration Error: The focal length 0x600 is invalid]"},
      {Calibration(640, 480, 600, NAN, 320, 240), false,
       "[E12203] [Calibration Error: The focal length 600xnan is invalid]"},
      {Calibration(640, 480, INFINITY, 600, 320, 240), false,
       "[E12203] [Calibration Error: The focal length infx600 is invalid]"},
      {Calibration(640, 480, 600, 600, 0.5, 240), true, ""},
      {Calibration(1280, 960, 900, 900, 640, 480), true, ""},
  };
  for (const Case& c : cases) {
    // Cleared per case so that each case's log is judged on its own.
    HALVORN::Logger::getInstance().clearHistory();
    // The expected message is streamed so that a failing case names itself.
    EXPECT_EQ(mFramework->setCameraCalibration(c.calibration), c.accepted) << c.message;
    if (c.accepted) {
      // An accepted calibration logs nothing at all.
      EXPECT_TRUE(LoggedTexts().empty()) << ::testing::PrintToString(LoggedTexts());
    } else {
      // Each refusal logs its rule's message and then the generic E12204, in that order.
      EXPECT_EQ(LoggedTexts(), (std::vector<std::string>{c.message, "[E12204] [Could not set camera calibration]"}));
    }
  }
}

// Each refused initialize logs 12003, then exactly one rule code, then 12002. Cases that break
// several rules show which rule is checked first.
TEST_F(ApiTest, TargetValidationRefusesWithTheFirstBrokenRule) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    bool generation;
    std::string mapName;
    CameraCalibration calibration;
    int code;
  };
  const CameraCalibration vga = Calibration(640, 480, 600, 600, 320, 240);
  const CameraCalibration hd = Calibration(1280, 720, 900, 900, 640, 360);
  // 101 copies of the same name reach the count check (12104) before any name is looked up.
  const std::vector<std::string> tooMany(101, "qr");
  // Names that could leave the data folder (parent steps, slashes, backslashes, a NUL byte, empty)
  // are reported as a missing target (12103), the same as an absent folder. The map cases show
  // that map targets and generation are refused at 1280 x 720 and that a map target must stand
  // alone. Generation needs a single image target and a map name without a dash and shorter than
  // 27 characters.
  const Case cases[] = {
      {"no names", {}, false, "", vga, 12102},
      {"101 names", tooMany, false, "", vga, 12104},
      {"missing folder", {"qr", "nothing"}, false, "", vga, 12103},
      {"parent path", {"../qr"}, false, "", vga, 12103},
      {"separator", {"a/b"}, false, "", vga, 12103},
      {"empty name", {""}, false, "", vga, 12103},
      {"NUL byte", {std::string("qr\0", 3)}, false, "", vga, 12103},
      {"backslash", {"qr\\..\\qr"}, false, "", vga, 12103},
      {"CAD target", {"cad"}, false, "", vga, 12005},
      {"map target at 720p", {"map"}, false, "", hd, 12301},
      {"map target beside another", {"map", "qr"}, false, "", vga, 12311},
      {"generation at 720p", {"picture"}, true, "Map_1", hd, 12301},
      {"generation from QR code", {"qr"}, true, "Map_1", vga, 12302},
      {"generation from two targets", {"picture", "qr"}, true, "Map_1", vga, 12302},
      {"map name with dash", {"picture"}, true, "map-1", vga, 12303},
      {"map name of 27 characters", {"picture"}, true, std::string(27, 'a'), vga, 12303},
  };
  // Validation only looks at which files a folder holds.
  WriteMarkerTarget(mData.path(), "cad", {{kCADTargetStem, kCADModelSuffix, kObjExtension},
                                          {kCADTargetStem, kTemplateSuffix, kDataExtension}});
  // Recognised as a map target by its data and config files.
  WriteMarkerTarget(mData.path(), "map", {{kMapTargetStem, kDataSuffix, kDataExtension},
                                          {kMapTargetStem, kConfigSuffix, kJsonExtension}});
  // The same framework is reused across cases because each refused initialize leaves it
  // uninitialised, so path, calibration, names and generation are set afresh every time.
  for (const Case& c : cases) {
    HALVORN::Logger::getInstance().clearHistory();
    ASSERT_TRUE(mFramework->setTargetDataPath(mData.path()));
    ASSERT_TRUE(mFramework->setCameraCalibration(c.calibration));
    mFramework->setTargetNames(c.names);
    // With generation off, the empty map name and the path are not checked.
    mFramework->enableMapTargetGeneration(c.generation, c.mapName, mData.path());
    EXPECT_FALSE(mFramework->initialize()) << c.what;
    EXPECT_EQ(LoggedCodes(), (Codes{12003, c.code, 12002})) << c.what;
  }
}

// Index 0 holds 12003, which initialize logs before validating; index 1 is the missing-target
// message, which quotes the name and the data path.
TEST_F(ApiTest, MissingTargetMessageNamesTargetAndPath) {
  mFramework->setTargetDataPath(mData.path());
  mFramework->setTargetNames({"qr", "ghost"});
  EXPECT_FALSE(mFramework->initialize());
  EXPECT_EQ(LoggedTexts().at(1),
            "[E12103] [Configuration Error: Target \"ghost\" does not exist in path \"" + mData.path() + "\"]");
}

// The path names nothing on disk, so it is not a directory and exactly one message is logged.
TEST_F(ApiTest, TargetDataPathMustBeAFolder) {
  EXPECT_FALSE(mFramework->setTargetDataPath(mData.file("nowhere")));
  EXPECT_EQ(LoggedTexts(), (std::vector<std::string>{"[E12101] [Configuration Error: The target data path \"" +
                                                     mData.file("nowhere") + "\" is no valid directory]"}));
}

TEST_F(ApiTest, WholeRunMessagesStatesAndFrameIds) {
  // The default calibration is used; no setCameraCalibration call precedes initialize.
  ASSERT_TRUE(mFramework->setTargetDataPath(mData.path()));
  mFramework->setTargetNames({"qr", "picture"});
  ASSERT_TRUE(mFramework->initialize());
  // After initialize the state is still 0 (Idle) until a frame is processed.
  EXPECT_EQ(LoggedCodes(), (Codes{12003, 12004}));
  EXPECT_EQ(mFramework->getFrameworkState(), 0);

  // A second initialize is refused and adds 12001 to the log.
  EXPECT_FALSE(mFramework->initialize());  // already initialised
  auto results = mFramework->getTrackingResult();
  ASSERT_EQ(results.size(), 2u);
  // Before any frame, each result carries frame id -1. The types are the TargetType codes: QRCode
  // is 2 and Image is 1.
  EXPECT_EQ(results.at("qr").mFrameId, -1);
  EXPECT_EQ(results.at("qr").mType, 2);
  EXPECT_EQ(results.at("picture").mType, 1);

  ASSERT_TRUE(mFramework->process(KYRTest::SolidRGB(640, 480, 90)));
  ASSERT_TRUE(mFramework->process(KYRTest::SolidRGB(640, 480, 91)));
  EXPECT_EQ(mFramework->getFrameworkState(), 1);
  results = mFramework->getTrackingResult();
  ASSERT_EQ(results.size(), 2u);
  for (const auto& [name, result] : results) {
    EXPECT_EQ(result.mTracked, 0) << name;
    EXPECT_EQ(result.mName, name);
  }
  mFramework->stop();
  // stop moves the framework to Stopped (3), and a later process call resumes Running (1) without
  // another initialize.
  EXPECT_EQ(mFramework->getFrameworkState(), 3);
  ASSERT_TRUE(mFramework->process(KYRTest::SolidRGB(640, 480, 92)));
  EXPECT_EQ(mFramework->getFrameworkState(), 1);
  // The two frames and stop add 20000 and 29000, and the resumed run logs 20000 again.
  EXPECT_EQ(LoggedCodes(), (Codes{12003, 12004, 12001, 20000, 29000, 20000}));
  // Frame ids start at 0 and continue across stop: the third frame processed has id 2.
  EXPECT_EQ(mFramework->getTrackingResult().at("qr").mFrameId, 2);

  const Image<3> last = mFramework->getLastProcessedImage();
  EXPECT_EQ(last.mWidth, 640);
  // The stored RGB image is packed, with stride equal to width times 3.
  EXPECT_EQ(last.mStride, 640 * 3);
  EXPECT_EQ(last.mData.size(), 640u * 480 * 3);
  // Byte 1000 carries the last frame's solid value (92), not an earlier one.
  EXPECT_EQ(last.mData[1000], 92);

  // Destroying the framework resets the last log message and clears the history, since the fresh
  // object's refusal is the only code left.
  mFramework.reset();
  EXPECT_EQ(LOG::getLastLogMessage(), "[I10000] [No log message available yet]");
  TrackingFramework fresh;
  EXPECT_FALSE(fresh.process(KYRTest::SolidRGB(640, 480, 1)));
  EXPECT_EQ(LoggedCodes(), Codes{10001});
}

// Every malformed frame is refused with one 21200. The previous image (value 7) and frame id 0
// stay as they were.
TEST_F(ApiTest, MalformedCallerFramesAreRefusedAndChangeNothing) {
  InitializeWith({"qr"});
  ASSERT_TRUE(mFramework->process(KYRTest::SolidRGB(640, 480, 7)));
  HALVORN::Logger::getInstance().clearHistory();

  Image<3> noStride = KYRTest::SolidRGB(640, 480, 1);
  noStride.mStride = 0;
  Image<3> shortData = KYRTest::SolidRGB(640, 480, 1);
  // One byte too few for 640 x 480 x 3.
  shortData.mData.resize(shortData.mData.size() - 1);
  Image<3> negative = KYRTest::SolidRGB(4, 4, 1);
  negative.mWidth = -4;
  Image<3> zeroWidth = KYRTest::SolidRGB(4, 4, 1);
  zeroWidth.mWidth = 0;
  Image<3> huge = KYRTest::SolidRGB(4, 4, 1);
  huge.mWidth = huge.mHeight = 1 << 30;  // the byte count overflows 32 bits
  Image<4> shortRGBA = KYRTest::SolidRGBA(640, 480, 1);
  // Far too few bytes for a 640 x 480 RGBA frame.
  shortRGBA.mData.resize(100);
  for (const Image<3>* frame : {&noStride, &shortData, &negative, &zeroWidth, &huge})
    EXPECT_FALSE(mFramework->process(*frame));
  EXPECT_FALSE(mFramework->process(shortRGBA));
  EXPECT_EQ(LoggedCodes(), Codes(6, 21200));
  EXPECT_EQ(mFramework->getLastProcessedImage().mData[0], 7);
  EXPECT_EQ(mFramework->getTrackingResult().at("qr").mFrameId, 0);
}

// RGBA input is resized to the calibration's 640 x 480, while RGB input keeps the caller's size.
TEST_F(ApiTest, RgbaFramesTakeTheCalibrationSizeRgbFramesKeepTheirs) {
  InitializeWith({"qr"});
  ASSERT_TRUE(mFramework->process(KYRTest::SolidRGBA(1280, 720, 50)));
  Image<3> last = mFramework->getLastProcessedImage();
  EXPECT_EQ(last.mWidth, 640);
  EXPECT_EQ(last.mHeight, 480);
  // Index 3 * 1000 is the first byte of pixel 1000. A solid colour keeps its value through the
  // resize.
  EXPECT_EQ(last.mData[3 * 1000], 50);
  ASSERT_TRUE(mFramework->process(KYRTest::SolidRGB(1280, 720, 60)));
  last = mFramework->getLastProcessedImage();
  EXPECT_EQ(last.mWidth, 1280);
  EXPECT_EQ(last.mHeight, 720);
}

// mStride only has to be non-zero: rows are read packed from the start of the
// data whatever it says, and nothing past the data is read. Each way caller
// rows are read is covered: RGB at any size, RGBA at the calibration's size
// (pixels kept) and RGBA at another size (resized to 640 x 480).
TEST_F(ApiTest, CallerRowsArePackedWhateverTheStatedStride) {
  InitializeWith({"qr"});
  struct Case {
    const char* what;
    int channels;
    int width, height;
    std::int32_t stride;
  };
  const Case cases[] = {
      {"RGB, stride shorter than a row", 3, 64, 48, 1},
      {"RGB, stride longer than a row", 3, 64, 48, 64 * 3 + 5},
      {"RGBA, stride shorter than a row", 4, 640, 480, 640 * 4 - 4},
      {"RGBA, stride longer than a row", 4, 640, 480, 2 * 640 * 4},
      {"RGBA at twice the calibration's size, stride shorter than a row", 4, 1280, 960, 1280 * 4 - 4},
      {"RGBA at twice the calibration's size, stride longer than a row", 4, 1280, 960, 2 * 1280 * 4},
  };
  // Each case gets its own seed, so bytes left over from an earlier case cannot pass for the
  // current one.
  int seed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> expected;
    int expectedWidth = c.width, expectedHeight = c.height;
    if (c.channels == 3) {
      Image<3> frame = Patterned(KYRTest::SolidRGB(c.width, c.height, 0), ++seed);
      frame.mStride = c.stride;
      ASSERT_TRUE(mFramework->process(frame));
      // RGB bytes are expected unchanged, which holds only if rows are read packed from the start
      // whatever mStride says.
      expected = frame.mData;
    } else {
      Image<4> frame = Patterned(KYRTest::SolidRGBA(c.width, c.height, 0), ++seed);
      frame.mStride = c.stride;
      ASSERT_TRUE(mFramework->process(frame));
      expectedWidth = 640;
      expectedHeight = 480;
      // The step is width / 640: 1 when the frame is already 640 wide (pixels kept), and 2 at 1280
      // x 960, where every other pixel of every other row is kept.
      expected = WithoutAlpha(frame, c.width / expectedWidth);
    }
    const Image<3> last = mFramework->getLastProcessedImage();
    EXPECT_EQ(last.mWidth, expectedWidth);
    EXPECT_EQ(last.mHeight, expectedHeight);
    // The output stride is always 3 times the output width, whatever the caller stated.
    EXPECT_EQ(last.mStride, 3 * expectedWidth);
    EXPECT_TRUE(last.mData == expected);
  }
}

// Frames are converted into storage kept across frames: a smaller frame after
// a larger one, an RGBA frame after an RGB one or a refused frame must leave
// nothing of an earlier frame in the image that is processed.
TEST_F(ApiTest, EachFrameIsProcessedWithNothingLeftOfEarlierFrames) {
  InitializeWith({"qr"});
  struct Step {
    const char* what;
    int kind;  // 3 RGB, 4 RGBA, 0 refused (too little data)
    int width, height;
  };
  // More frames than the storage keeps, so buffers are taken again.
  const Step steps[] = {
      {"large RGB", 3, 640, 480},      {"smaller RGB", 3, 320, 240},   {"RGBA", 4, 640, 480},
      {"refused", 0, 640, 480},        {"RGB again", 3, 640, 480},     {"narrow RGB", 3, 100, 480},
      {"RGBA resized", 4, 1280, 720},  {"refused", 0, 320, 240},       {"tiny RGB", 3, 3, 2},
      {"RGBA", 4, 640, 480},           {"large RGB", 3, 1280, 720},    {"smaller RGB", 3, 640, 480},
      {"RGB", 3, 320, 240},            {"RGBA", 4, 640, 480},          {"RGB", 3, 640, 480}};
  // Holds the last accepted frame's expectation, so refused steps are checked against the image
  // that came before them.
  std::vector<std::uint8_t> expected;
  int expectedWidth = 0, expectedHeight = 0;
  int seed = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ++seed;
    if (step.kind == 0) {
      Image<3> refused = Patterned(KYRTest::SolidRGB(step.width, step.height, 0), seed);
      // Half the bytes are dropped, so the frame is refused and the expected image is left
      // unchanged.
      refused.mData.resize(refused.mData.size() / 2);
      EXPECT_FALSE(mFramework->process(refused));
    } else if (step.kind == 3) {
      const Image<3> frame = Patterned(KYRTest::SolidRGB(step.width, step.height, 0), seed);
      ASSERT_TRUE(mFramework->process(frame));
      expected = frame.mData;
      expectedWidth = step.width;
      expectedHeight = step.height;
    } else if (step.width == 640 && step.height == 480) {
      const Image<4> frame = Patterned(KYRTest::SolidRGBA(step.width, step.height, 0), seed);
      ASSERT_TRUE(mFramework->process(frame));
      expected = WithoutAlpha(frame);
      expectedWidth = 640;
      expectedHeight = 480;
    } else {
      // Resized to the calibration's size: one colour stays that colour.
      ASSERT_TRUE(mFramework->process(KYRTest::SolidRGBA(step.width, step.height, std::uint8_t(seed))));
      // The expectation is a uniform 640 x 480 frame in the seed's value, so any stale byte from
      // an earlier frame breaks the comparison.
      expected.assign(std::size_t(640) * 480 * 3, std::uint8_t(seed));
      expectedWidth = 640;
      expectedHeight = 480;
    }
    const Image<3> last = mFramework->getLastProcessedImage();
    EXPECT_EQ(last.mWidth, expectedWidth);
    EXPECT_EQ(last.mHeight, expectedHeight);
    EXPECT_TRUE(last.mData == expected);
  }
}

// A calibration set through one object is read back through it after another object initialises.
// Destroying either object resets the context, so the other becomes uninitialised again.
TEST_F(ApiTest, TwoObjectsShareOneContext) {
  auto second = std::make_unique<TrackingFramework>();
  ASSERT_TRUE(second->setCameraCalibration(Calibration(1280, 960, 900, 900, 640, 480)));
  InitializeWith({"qr"});
  EXPECT_EQ(second->getCameraCalibration().mWidth, 1280);
  second.reset();  // resets the shared context
  HALVORN::Logger::getInstance().clearHistory();
  EXPECT_FALSE(mFramework->process(KYRTest::SolidRGB(640, 480, 1)));
  // The surviving object now logs 10001 like one that was never initialised.
  EXPECT_EQ(LoggedCodes(), Codes{10001});
}

// Target information may change only the enabled flag here. A renamed target logs 24000 and
// inverted bounds log 24100; either refusal leaves all targets as they were.
TEST_F(ApiTest, TargetInformationAndSwitchingTargetsOff) {
  InitializeWith({"qr", "picture"});
  auto information = mFramework->getTargetInformation();
  ASSERT_EQ(information.size(), 2u);
  EXPECT_TRUE(information.at("qr").mEnabled);
  // The QR target's extent along x is 0.15, within 1e-9.
  EXPECT_NEAR(information.at("qr").mMax[0] - information.at("qr").mMin[0], 0.15, 1e-9);

  auto renamed = information;
  renamed.at("qr").mName = "other";
  EXPECT_FALSE(mFramework->setTargetInformation(renamed));
  auto inverted = information;
  inverted.at("qr").mMin[0] = 1.0;
  inverted.at("qr").mMax[0] = 0.0;
  EXPECT_FALSE(mFramework->setTargetInformation(inverted));
  EXPECT_EQ(LoggedCodes(), (Codes{24000, 24100}));
  EXPECT_TRUE(mFramework->getTargetInformation().at("qr").mEnabled);

  information.at("qr").mEnabled = false;
  // Disabling one target leaves the other enabled.
  EXPECT_TRUE(mFramework->setTargetInformation(information));
  EXPECT_FALSE(mFramework->getTargetInformation().at("qr").mEnabled);
  EXPECT_TRUE(mFramework->getTargetInformation().at("picture").mEnabled);
}

// With no map target, the map queries return empty or zero and saveMapTarget is refused, all
// without logging anything.
TEST_F(ApiTest, QueriesWithoutMapTargets) {
  InitializeWith({"qr"});
  EXPECT_TRUE(mFramework->getMapPoints().empty());
  EXPECT_EQ(mFramework->getMapVersion(), 0u);
  EXPECT_FALSE(mFramework->saveMapTarget());
  EXPECT_TRUE(mFramework->getConcurrentTrackingResult(0).empty());
  EXPECT_TRUE(mFramework->getConcurrentTrackingResult(5).empty());
  EXPECT_EQ(mFramework->getVersion(), "1.2.1");
  EXPECT_EQ(mFramework->getSupportedTargetVersion(), "0.0");
  const CADModel model = mFramework->getCADModel();
  // Every reserved byte of the returned CAD model is zero.
  for (std::uint8_t byte : model.mReserved) EXPECT_EQ(byte, 0);
  EXPECT_TRUE(LoggedCodes().empty());
}

// Disabling generation is accepted, even with any name and path. Enabling it after a frame has run
// is refused with 12100.
TEST_F(ApiTest, MapTargetGenerationIsRefusedOnceFramesRan) {
  InitializeWith({"qr"});
  EXPECT_TRUE(mFramework->enableMapTargetGeneration(false, "x", "y"));
  ASSERT_TRUE(mFramework->process(KYRTest::SolidRGB(640, 480, 1)));
  HALVORN::Logger::getInstance().clearHistory();
  EXPECT_FALSE(mFramework->enableMapTargetGeneration(true, "x", "y"));
  EXPECT_EQ(LoggedCodes(), Codes{12100});
}

namespace {
void ThrowingCallback(const std::string&, LOG::LogLevel) { throw std::runtime_error("application failure"); }
}  // namespace

TEST_F(ApiTest, ACallbackThatThrowsCutsNoCallShort) {
  // The callback throws on every line it receives.
  LOG::registerLogCallbackFunction(&ThrowingCallback);
  bool refused = true, initialized = false, processed = false;
  EXPECT_NO_THROW(refused = mFramework->setTargetDataPath(mData.file("nowhere")));
  EXPECT_NO_THROW(mFramework->setTargetDataPath(mData.path()));
  mFramework->setTargetNames({"qr"});
  EXPECT_NO_THROW(initialized = mFramework->initialize());  // logs 12003 before it validates
  EXPECT_NO_THROW(processed = mFramework->process(KYRTest::SolidRGB(640, 480, 5)));
  LOG::registerLogCallbackFunction(nullptr);
  EXPECT_FALSE(refused);
  EXPECT_TRUE(initialized);
  EXPECT_TRUE(processed);
  // Every call returns its normal result and every code still reaches the history, so the throw is
  // contained before it can cut a call short.
  EXPECT_EQ(LoggedCodes(), (Codes{12101, 12003, 12004, 20000}));
}

namespace {
// A plain function pointer cannot capture state, so the callback reaches the framework and its
// counter through these globals.
const TrackingFramework* gQueried = nullptr;
int gNestedImageQueries = 0;
void QueryImageOnError(const std::string& line, LOG::LogLevel) {
  // Trace: the thread's query finds no processed frame and logs E26100. The callback sees count 0,
  // raises it to 1 and queries again, which logs a second E26100. The callback then sees 1 > 0,
  // raises it to 2 and returns, ending the recursion.
  if (line.find("E26100") == std::string::npos || gNestedImageQueries++ > 0) return;
  gQueried->getLastProcessedImage();
}
}  // namespace

TEST_F(ApiTest, TheLogCallbackMayQueryTheLastImage) {
  InitializeWith({"qr"});
  gQueried = mFramework.get();
  gNestedImageQueries = 0;
  LOG::registerLogCallbackFunction(&QueryImageOnError);
  // Run on a thread of its own, so that a self-deadlock fails the test instead of hanging it.
  auto finished = std::make_shared<std::promise<void>>();
  // The promise is held in a shared_ptr so the detached thread keeps it alive even if the test
  // exits first.
  std::future<void> done = finished->get_future();
  std::thread([finished] {
    gQueried->getLastProcessedImage();
    finished->set_value();
  }).detach();
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the query deadlocked inside its own log callback";
    std::quick_exit(1);  // the context's lock is held for good
  }
  LOG::registerLogCallbackFunction(nullptr);
  // Two matching lines reached the callback, so both the outer and the nested query ran to
  // completion.
  EXPECT_EQ(gNestedImageQueries, 2);
  EXPECT_EQ(LoggedCodes(), (Codes{26100, 26100}));
}

TEST_F(ApiTest, AcceptedCombinationsWriteTheirSwitches) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    bool generation;
    bool extended, mapTracker, creator, imageDetect, qrDetect, smoother;
  };
  WriteMarkerTarget(mData.path(), "map", {{kMapTargetStem, kDataSuffix, kDataExtension},
                                          {kMapTargetStem, kConfigSuffix, kJsonExtension}});
  const Case cases[] = {
      {"image and QR code", {"picture", "qr"}, false, false, false, false, true, true, true},
      {"map target alone", {"map"}, false, true, true, false, false, false, false},
      {"generation from one image target", {"picture"}, true, true, false, true, true, false, false},
      // After a run with generation the creator must be off again.
      {"QR code after generation", {"qr"}, false, false, false, false, false, true, true},
  };
  // One config is reused for every case, so each case also checks that validateTargets overwrites
  // every switch, including ones an earlier case turned on.
  KYRSDK::FrameworkConfig config;
  for (const Case& c : cases) {
    FrameworkSettings settings;
    settings.mTargetDataPath = mData.path();
    settings.mTargetNames = c.names;
    settings.mMapTargetGenerationEnabled = c.generation;
    settings.mMapTargetName = "Map_1";
    settings.mMapTargetOutputPath = mData.path();
    ASSERT_TRUE(validateTargets(settings, config)) << c.what;
    EXPECT_EQ(config.mConfigExtendedTrackerEnabled.mValue, c.extended) << c.what;
    EXPECT_EQ(config.mConfigMapTargetTrackerEnabled.mValue, c.mapTracker) << c.what;
    EXPECT_EQ(config.mConfigMapTargetCreatorEnabled.mValue, c.creator) << c.what;
    EXPECT_EQ(config.mDetectImageTargetEnabled.mValue, c.imageDetect) << c.what;
    // Detection and tracking switches are set in pairs, from one expected flag per target kind.
    EXPECT_EQ(config.mTrackerImageTargetEnabled.mValue, c.imageDetect) << c.what;
    EXPECT_EQ(config.mDetectQRCodeEnabled.mValue, c.qrDetect) << c.what;
    EXPECT_EQ(config.mTrackerQRCodeTargetEnabled.mValue, c.qrDetect) << c.what;
    EXPECT_EQ(config.mTrackerPoseSmootherEnabled.mValue, c.smoother) << c.what;
    EXPECT_EQ(config.mConfigTargetNames.mValue, c.names) << c.what;
  }
  // Checked after the loop; every case passes the same name and output path.
  EXPECT_EQ(config.mConfigMapTargetCreatorTargetName.mValue, "Map_1");
  EXPECT_EQ(config.mConfigMapTargetCreatorOutputPath.mValue, mData.path());
}

TEST_F(ApiTest, TinyCallerFramesAreProcessed) {
  InitializeWith({"qr", "picture"});
  // Frames smaller than any real camera size are accepted in both formats.
  for (const auto& [width, height] : {std::pair{1, 1}, {1, 7}, {7, 1}, {2, 2}, {3, 5}}) {
    EXPECT_TRUE(mFramework->process(KYRTest::SolidRGB(width, height, 40))) << width << "x" << height;
    EXPECT_EQ(mFramework->getLastProcessedImage().mWidth, width);
    EXPECT_TRUE(mFramework->process(KYRTest::SolidRGBA(width, height, 40))) << width << "x" << height;
    const Image<3> last = mFramework->getLastProcessedImage();
    EXPECT_EQ(last.mWidth, 640);
    // 3 * (640*479 + 639) is the first byte of the bottom-right pixel, so a 1 x 1 frame has filled
    // the whole output.
    EXPECT_EQ(last.mData[3 * (640 * 479 + 639)], 40);  // stretched to the calibration's size
  }
  EXPECT_EQ(mFramework->getTrackingResult().size(), 2u);
}
