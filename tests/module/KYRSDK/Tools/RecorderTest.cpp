/*
 * Runs Recorder end to end in temporary folders and reads back the frame images, the data.csv
 * index and calibration.json it wrote. A recording is setSettings, then startRecording with a
 * camera, then addFrame calls, then stopRecording. Settings are refused while recording, frames
 * are refused outside a recording, and write failures surface as a false stop. The parameterised
 * cases cross inline and threaded writing with colour JPEG and grey PGM output, with and without a
 * size-named data sub-folder. Further tests cover folder names, the clock and counter carried
 * across recordings, destruction mid-recording and a long threaded run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KYRSDK/Config/CalibrationFile.h"
#include "KYRSDK/Tools/Recorder.h"
#include "KYRVision/Camera/Camera.h"
#include "KYRVision/File/FileSystem.h"
#include "KYRVision/Image/ColorConversion.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "KYRVision/Image/Resize.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// The principal point is off centre and all five distortion coefficients are non-zero, so a
// calibration round trip that dropped or swapped any value would show.
KYRVision::Camera TestCamera(int width, int height) {
  return KYRVision::Camera(width, height, 612.5, 608.25, width / 2.0 + 1.5, height / 2.0 - 2.25,
                           KYRVision::RadTanModel(0.11, -0.23, 0.001, -0.002, 0.05));
}

// The photograph at the given size; frame i is shifted by i pixels so the
// frames differ.
std::vector<KYRVision::ImageRGB> PhotoFrames(int width, int height, int count) {
  const auto photo = KYRVision::ReadImage<KYRVision::PixelRGB>(KYRTest::PhotoPath());
  // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void.
  EXPECT_FALSE(photo.empty());
  std::vector<KYRVision::ImageRGB> frames;
  for (int i = 0; i < count; ++i) {
    KYRVision::ImageRGB frame(width, height);
    // Each crop is resized to the requested size, so every frame fills the whole output.
    KYRVision::ResizeBilinear(photo.roi(i, 0, photo.width() - i, photo.height()), frame);
    frames.push_back(frame);
  }
  return frames;
}

// Assumes both images have the same size; the mean is taken over the pixels of a.
double MeanAbsoluteDifference(const KYRVision::ImageGray& a, const KYRVision::ImageGray& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) sum += std::abs(int(a.at(x, y)[0]) - int(b.at(x, y)[0]));
  return sum / double(a.mPixelCount);
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream stream(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> FileNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& path : KYRVision::ListFiles(folder, "", true)) names.push_back(fs::path(path).filename().string());
  return names;
}

// Sets only the four fields the tests vary; the rest keep their defaults.
KYRSDK::RecorderSettings Settings(const std::string& output, bool threaded, bool gray, bool csv) {
  KYRSDK::RecorderSettings settings;
  settings.mOutputFolder = output;
  settings.mThreaded = threaded;
  settings.mSaveGray = gray;
  settings.mSaveCSV = csv;
  return settings;
}

struct RecordingCase {
  const char* label;
  bool threaded;
  bool gray;
  int width, height;
  const char* subFolder;  // empty: the record folder itself
};

class Recording : public testing::TestWithParam<RecordingCase> {};

TEST_P(Recording, WritesFramesIndexAndCalibrationThatReadBack) {
  const RecordingCase& c = GetParam();
  KYRTest::TempDir output;
  const auto frames = PhotoFrames(c.width, c.height, 3);
  const KYRVision::Camera camera = TestCamera(c.width, c.height);

  KYRSDK::Recorder recorder;
  ASSERT_TRUE(recorder.setSettings(Settings(output.path(), c.threaded, c.gray, true)));
  ASSERT_TRUE(recorder.startRecording(camera));
  EXPECT_EQ(recorder.getState(), KYRSDK::Recorder::kRecording);
  // Settings are refused while a recording runs.
  EXPECT_FALSE(recorder.setSettings(KYRSDK::RecorderSettings()));
  for (const auto& frame : frames) EXPECT_TRUE(recorder.addFrame(frame, 0.0));
  EXPECT_TRUE(recorder.stopRecording());
  EXPECT_EQ(recorder.getState(), KYRSDK::Recorder::kIdle);
  // Once stopped, the recorder refuses frames.
  EXPECT_FALSE(recorder.addFrame(frames[0], 0.0));

  const std::string record = recorder.getRecordFolder();
  // The record folder is made directly inside the output folder.
  EXPECT_EQ(fs::path(record).parent_path(), fs::path(output.path()));
  const std::string name = fs::path(record).filename().string();
  // Record_YYYYmmdd_HHMMSS_n
  EXPECT_TRUE(KYRVision::MatchesRegex(name, "Record_[0-9]{8}_[0-9]{6}_[0-9]+")) << name;
  // An empty sub-folder string means frames go straight into the record folder.
  const std::string data = *c.subFolder ? record + "/" + c.subFolder : record;
  EXPECT_EQ(recorder.getDataFolder(), data);

  const std::string ext = c.gray ? ".pgm" : ".jpg";
  // Frames are numbered from 000000 with six digits and sit next to the calibration and the index.
  EXPECT_EQ(FileNames(data), (std::vector<std::string>{"000000" + ext, "000001" + ext, "000002" + ext,
                                                       "calibration.json", "data.csv"}));
  for (int i = 0; i < 3; ++i) {
    KYRVision::ImageGray expected;
    KYRVision::ConvertRGBToGray(frames[i], expected);
    const std::string path = data + "/00000" + std::to_string(i) + ext;
    if (c.gray) {
      const KYRVision::ImageGray saved = KYRVision::ReadPGM(path);
      ASSERT_EQ(saved.size(), expected.size());
      // PGM is lossless, so the saved frame must match the grey conversion exactly.
      EXPECT_EQ(MeanAbsoluteDifference(saved, expected), 0.0);
    } else {
      const auto saved = KYRVision::ReadImage<KYRVision::PixelRGB>(path);
      ASSERT_EQ(saved.size(), frames[i].size());
      KYRVision::ImageGray savedGray;
      KYRVision::ConvertRGBToGray(saved, savedGray);
      EXPECT_LT(MeanAbsoluteDifference(savedGray, expected), 3.0);  // JPEG at quality 80
    }
  }

  // Each line is the name, the timestamp, then the translation and the w,x,y,z quaternion of an
  // identity pose. With 0.0 passed, the recorder stamps frames 1000/30 apart, giving 0, 33.3333
  // and 66.6667.
  EXPECT_EQ(ReadLines(data + "/data.csv"),
            (std::vector<std::string>{"000000" + ext + ",0,0,0,0,1,0,0,0", "000001" + ext + ",33.3333,0,0,0,1,0,0,0",
                                      "000002" + ext + ",66.6667,0,0,0,1,0,0,0"}));

  KYRVision::Camera readBack;
  // Exact equality on every read-back value shows the calibration file keeps the numbers without
  // loss.
  ASSERT_TRUE(KYRSDK::loadCameraCalibration(data + "/calibration.json", readBack));
  EXPECT_EQ(readBack.width(), c.width);
  EXPECT_EQ(readBack.height(), c.height);
  EXPECT_EQ(readBack.focalLength(), camera.focalLength());
  EXPECT_EQ(readBack.principalPoint(), camera.principalPoint());
  const KYRVision::RadTanModel& d = readBack.distortion();
  const KYRVision::RadTanModel& e = camera.distortion();
  EXPECT_EQ(std::vector<double>({d.mK1, d.mK2, d.mP1, d.mP2, d.mK3}),
            std::vector<double>({e.mK1, e.mK2, e.mP1, e.mP2, e.mK3}));
}

// 320x200 has no named folder, so its data goes into the record folder itself; 640x360 goes into
// P360.
INSTANTIATE_TEST_SUITE_P(
    Modes, Recording,
    testing::Values(RecordingCase{"InlineColourVga", false, false, 640, 480, "640_480"},
                    RecordingCase{"ThreadedColourVga", true, false, 640, 480, "640_480"},
                    RecordingCase{"InlineGrayOtherSize", false, true, 320, 200, ""},
                    RecordingCase{"ThreadedGray360p", true, true, 640, 360, "P360"}),
    [](const testing::TestParamInfo<RecordingCase>& info) { return std::string(info.param.label); });

// Only the listed landscape sizes get a sub-folder. 1280x960 and the portrait 480x640 fall back to
// the base folder.
TEST(Recorder, DataFolderFollowsTheCameraSize) {
  const struct {
    int width, height;
    std::string folder;
  } cases[] = {{1920, 1080, "rec/1920_1080"}, {1280, 720, "rec/1280_720"}, {640, 360, "rec/P360"},
               {640, 480, "rec/640_480"},     {1280, 960, "rec"},          {480, 640, "rec"}};
  for (const auto& c : cases)
    EXPECT_EQ(KYRSDK::Recorder::dataFolderFor(Eigen::Vector2i(c.width, c.height), "rec"), c.folder);
}

TEST(Recorder, ClockAndFolderCounterRunOnAcrossRecordings) {
  KYRTest::TempDir output;
  const auto frames = PhotoFrames(64, 48, 1);
  KYRSDK::Recorder recorder;
  recorder.setSettings(Settings(output.path(), false, true, true));

  auto counterOf = [](const std::string& folder) {
    // The counter is the number after the last underscore of the folder name.
    return std::stoull(folder.substr(folder.rfind('_') + 1));
  };
  ASSERT_TRUE(recorder.startRecording(TestCamera(64, 48)));
  const std::string first = recorder.getRecordFolder();
  // A start during a recording fails, and the counter check below shows it used up no folder
  // number.
  EXPECT_FALSE(recorder.startRecording(TestCamera(64, 48)));  // consumes no number
  for (int i = 0; i < 3; ++i) recorder.addFrame(frames[0], 0.0);
  ASSERT_TRUE(recorder.stopRecording());

  ASSERT_TRUE(recorder.startRecording(TestCamera(64, 48)));
  const std::string second = recorder.getRecordFolder();
  // The next recording's folder counter is exactly one higher.
  EXPECT_EQ(counterOf(second), counterOf(first) + 1);
  // The clock runs on from the first recording, whose three frames took 0, 33.3 and 66.7, so this
  // frame is stamped 100.
  recorder.addFrame(frames[0], 0.0);
  recorder.addFrame(frames[0], 12.5);  // a given time stamp is kept
  ASSERT_TRUE(recorder.stopRecording());
  EXPECT_EQ(ReadLines(recorder.getDataFolder() + "/data.csv"),
            (std::vector<std::string>{"000000.pgm,100,0,0,0,1,0,0,0", "000001.pgm,12.5,0,0,0,1,0,0,0"}));
}

// Only calibration.json remains, with no frame file and no data.csv even though CSV is on, in both
// writer modes.
TEST(Recorder, RecordingWithoutFramesWritesOnlyTheCalibration) {
  for (bool threaded : {false, true}) {
    KYRTest::TempDir output;
    KYRSDK::Recorder recorder;
    recorder.setSettings(Settings(output.path(), threaded, false, true));
    ASSERT_TRUE(recorder.startRecording(TestCamera(100, 80)));
    EXPECT_FALSE(recorder.addFrame(KYRVision::ImageRGB(), 0.0));  // nothing to write
    EXPECT_TRUE(recorder.stopRecording());
    EXPECT_EQ(FileNames(recorder.getDataFolder()), std::vector<std::string>{"calibration.json"});
  }
}

TEST(Recorder, WithoutCsvNoIndexIsWritten) {
  KYRTest::TempDir output;
  KYRSDK::Recorder recorder;
  recorder.setSettings(Settings(output.path(), true, false, false));
  ASSERT_TRUE(recorder.startRecording(TestCamera(64, 48)));
  recorder.addFrame(PhotoFrames(64, 48, 1)[0], 0.0);
  EXPECT_TRUE(recorder.stopRecording());
  // With mSaveCSV false, data.csv is not written.
  EXPECT_EQ(FileNames(recorder.getDataFolder()), (std::vector<std::string>{"000000.jpg", "calibration.json"}));
}

TEST(Recorder, StopWithoutRecordingReportsNothingStopped) {
  KYRSDK::Recorder recorder;
  // Stopping while idle returns false.
  EXPECT_FALSE(recorder.stopRecording());
}

TEST(Recorder, StartFailsWhenFoldersCannotBeMade) {
  KYRTest::TempDir output;
  // A regular file where a folder is needed makes the folder creation fail.
  std::ofstream(output.file("plain.txt")) << "not a folder";
  KYRSDK::Recorder recorder;
  recorder.setSettings(Settings(output.file("plain.txt") + "/inside", true, false, true));
  EXPECT_FALSE(recorder.startRecording(TestCamera(640, 480)));
  // A failed start leaves the recorder idle, so it refuses frames.
  EXPECT_EQ(recorder.getState(), KYRSDK::Recorder::kIdle);
  EXPECT_FALSE(recorder.addFrame(PhotoFrames(64, 48, 1)[0], 0.0));
}

// Files that cannot be written are a failure the stop reports. A folder in
// the way of a file name blocks the write even for root.
TEST(Recorder, WriteFailuresAreReportedByTheStop) {
  const auto frames = PhotoFrames(64, 48, 2);
  for (bool threaded : {false, true}) {
    for (const char* blocked : {"000001.jpg", "calibration.json", "data.csv"}) {
      SCOPED_TRACE(std::string(threaded ? "threaded, " : "inline, ") + blocked);
      KYRTest::TempDir output;
      KYRSDK::Recorder recorder;
      recorder.setSettings(Settings(output.path(), threaded, false, true));
      ASSERT_TRUE(recorder.startRecording(TestCamera(64, 48)));
      // A folder created under a name the recorder will write later blocks that one file.
      fs::create_directory(fs::path(recorder.getDataFolder()) / blocked);
      for (const auto& frame : frames) recorder.addFrame(frame, 0.0);
      // Any blocked file makes the stop return false, yet the recorder still goes back to idle.
      EXPECT_FALSE(recorder.stopRecording());
      EXPECT_EQ(recorder.getState(), KYRSDK::Recorder::kIdle);
      // What could be written still was.
      EXPECT_TRUE(KYRVision::IsRegularFile(recorder.getDataFolder() + "/000000.jpg"));
    }
  }
}

// Leaving the scope destroys the recorder mid-recording; both frames, the calibration and the
// index must still be written.
TEST(Recorder, DestructionFinishesARunningRecording) {
  for (bool threaded : {false, true}) {
    KYRTest::TempDir output;
    std::string data;
    {
      KYRSDK::Recorder recorder;
      recorder.setSettings(Settings(output.path(), threaded, true, true));
      ASSERT_TRUE(recorder.startRecording(TestCamera(64, 48)));
      data = recorder.getDataFolder();
      for (const auto& frame : PhotoFrames(64, 48, 2)) recorder.addFrame(frame, 0.0);
    }
    EXPECT_EQ(FileNames(data),
              (std::vector<std::string>{"000000.pgm", "000001.pgm", "calibration.json", "data.csv"}));
  }
}

// The caller keeps queuing while the writer thread encodes.
TEST(Recorder, ThreadedWriterKeepsUpWithQueuedFrames) {
  KYRTest::TempDir output;
  const auto frames = PhotoFrames(64, 48, 4);
  KYRSDK::Recorder recorder;
  recorder.setSettings(Settings(output.path(), true, true, true));
  ASSERT_TRUE(recorder.startRecording(TestCamera(64, 48)));
  constexpr int kFrames = 60;
  // Every addFrame must be accepted while the writer thread is still encoding earlier frames.
  for (int i = 0; i < kFrames; ++i) ASSERT_TRUE(recorder.addFrame(frames[i % 4], 0.0));
  ASSERT_TRUE(recorder.stopRecording());
  const auto names = FileNames(recorder.getDataFolder());
  // 60 frames plus calibration.json and data.csv.
  ASSERT_EQ(names.size(), std::size_t(kFrames + 2));
  // Index 59 holds the last frame only if FileNames lists the frame files first and in name order,
  // which this check needs.
  EXPECT_EQ(names[kFrames - 1], "000059.pgm");
  EXPECT_EQ(ReadLines(recorder.getDataFolder() + "/data.csv").size(), std::size_t(kFrames));
  // Samples frames 0, 17, 34 and 51, each of which must match its grey conversion exactly.
  for (int i = 0; i < kFrames; i += 17) {
    char name[16];
    // Matches the recorder's six-digit, zero-padded names.
    std::snprintf(name, sizeof(name), "%06d.pgm", i);
    KYRVision::ImageGray expected;
    KYRVision::ConvertRGBToGray(frames[i % 4], expected);
    EXPECT_EQ(MeanAbsoluteDifference(KYRVision::ReadPGM(recorder.getDataFolder() + "/" + name), expected), 0.0) << name;
  }
}

}  // namespace
