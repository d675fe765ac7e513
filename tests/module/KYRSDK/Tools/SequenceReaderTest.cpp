/*
 * Tests SequenceReader on two layouts: a plain folder of images, and a recorder-style folder with
 * data.csv and calibration.json in a resolution sub-folder. reload() builds the frame list and
 * must succeed before nextFrame() plays it. It fails when no frame is found or when no camera is
 * available, either from setCamera or from the calibration file. Marked frames carry their index
 * in their size and colour, so MarkOf tells which file was read. Further tests cover ordering,
 * looping, unreadable files, resolution names and folder paths, index-line parsing and a round
 * trip through Recorder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KYRSDK/Config/CalibrationFile.h"
#include "KYRSDK/Tools/Recorder.h"
#include "KYRSDK/Tools/SequenceReader.h"
#include "KYRVision/File/FileSystem.h"
#include "KYRVision/Image/ColorConversion.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using KYRSDK::SequenceReader;
using KYRTest::WriteText;

// A uniform frame whose size and colour identify it after reading back.
KYRVision::ImageRGB MarkedFrame(int index) {
  // Index i gives a (8+i) by (6+i) frame of colour (20i+10, 245-20i, 128); index 9 gives 190,
  // which still fits a byte.
  const auto value = std::uint8_t(20 * index + 10);
  return KYRVision::ImageRGB(8 + index, 6 + index, KYRVision::PixelRGB{value, std::uint8_t(255 - value), 128});
}

void WriteMarkedFrame(const std::string& path, int index) {
  const KYRVision::ImageRGB frame = MarkedFrame(index);
  if (fs::path(path).extension() == ".pgm") {
    // A PGM file keeps only the first channel.
    KYRVision::ImageGray gray(frame.width(), frame.height(), KYRVision::PixelGray{frame.at(0, 0)[0]});
    ASSERT_TRUE(KYRVision::SaveImage(gray, path));
  } else {
    ASSERT_TRUE(KYRVision::SaveImage(frame, path, false, 100));
  }
}

// Which marked frame an image is, by its size, after checking its colour
// (JPEG may move uniform colours by a level or two; grey files repeat the first channel).
int MarkOf(const KYRVision::ImageRGB& image, bool gray) {
  // The width alone gives the index. Height and centre colour are then checked against it with 2
  // levels of slack.
  const int index = image.width() - 8;
  const KYRVision::PixelRGB expected = MarkedFrame(index).at(0, 0);
  const KYRVision::PixelRGB centre = image.at(image.width() / 2, image.height() / 2);
  EXPECT_EQ(image.height(), 6 + index);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(centre[c], gray ? expected[0] : expected[c], 2) << "channel " << c;
  return index;
}

std::string Name(const std::string& path) { return fs::path(path).filename().string(); }

std::vector<std::string> FrameNames(const SequenceReader& reader) {
  std::vector<std::string> names;
  for (const auto& frame : reader.frames()) names.push_back(Name(frame.mPath));
  return names;
}

TEST(SequenceReaderImages, ListsImageFilesInPathOrderAndPlaysThem) {
  KYRTest::TempDir dir;
  const std::vector<std::string> files = {"b.png", "a.jpg", "img10.png", "img2.bmp", "img1.png",
                                          "x.JPG", "g.jpeg", "e.pgm",    "y.Png",   "c.txt"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Written as text; the expected list below leaves out c.txt and y.Png, while x.JPG is kept.
    if (files[i] == "c.txt" || files[i] == "y.Png") WriteText(dir.file(files[i]), "not listed");
    else WriteMarkedFrame(dir.file(files[i]), int(i));
  }
  ASSERT_TRUE(KYRVision::CreateDirectories(dir.file("d.jpg")));  // a folder, not a frame

  // The third argument is loop. A camera given up front means no calibration file is needed.
  SequenceReader reader(dir.path(), SequenceReader::kFolderItself, false, true);
  reader.setCamera(std::make_shared<KYRVision::Camera>());
  ASSERT_TRUE(reader.reload());
  // Names come in byte order, so img10.png precedes img2.bmp because '1' sorts before '2'.
  const std::vector<std::string> expected = {"a.jpg", "b.png", "e.pgm", "g.jpeg", "img1.png",
                                             "img10.png", "img2.bmp", "x.JPG"};
  ASSERT_EQ(FrameNames(reader), expected);

  for (const std::string& name : expected) {
    const KYRSDK::SequenceFrameResult frame = reader.nextFrame();
    ASSERT_FALSE(frame.mImage.empty()) << name;
    EXPECT_EQ(frame.mPath, dir.file(name));
    // Each file was written with its position in files as its mark, so this ties each path to its
    // own content.
    EXPECT_EQ(files[MarkOf(frame.mImage, name == "e.pgm")], name);
    EXPECT_EQ(frame.mTimestamp, 0.0);
    // Plain images carry no timestamp and no pose.
    EXPECT_FALSE(frame.mPose);
  }
  // After the last frame the end is not yet flagged; only a further call that finds nothing sets
  // it.
  EXPECT_FALSE(reader.endReached());
}

// A grey file comes back as RGB with the grey value, unaltered, in all three channels.
TEST(SequenceReaderImages, GrayFramesComeBackExactly) {
  KYRTest::TempDir dir;
  const auto photo = KYRVision::ReadImage<KYRVision::PixelGray>(KYRTest::PhotoPath());
  ASSERT_FALSE(photo.empty());
  ASSERT_TRUE(KYRVision::SaveImage(photo, dir.file("000000.pgm")));

  SequenceReader reader(dir.path(), SequenceReader::kFolderItself, false, true);
  reader.setCamera(std::make_shared<KYRVision::Camera>());
  ASSERT_TRUE(reader.reload());
  const KYRVision::ImageRGB frame = reader.nextFrame().mImage;
  ASSERT_EQ(frame.size(), photo.size());
  for (int y = 0; y < photo.height(); ++y)
    for (int x = 0; x < photo.width(); ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(frame.at(x, y)[c], photo.at(x, y)[0]) << x << "," << y;
}

TEST(SequenceReaderImages, LoopsOrStopsAtTheEnd) {
  struct Case {
    bool loop;
    std::vector<std::string> expected;  // "" is the empty end result
  };
  const Case cases[] = {
      {true, {"1.png", "2.png", "1.png", "2.png", "1.png"}},
      {false, {"1.png", "2.png", "", "", ""}},
  };
  KYRTest::TempDir dir;
  WriteMarkedFrame(dir.file("1.png"), 1);
  WriteMarkedFrame(dir.file("2.png"), 2);
  // With loop on, 1.png follows 2.png again; without it, every call past the end gives an empty
  // result and reports the end.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.loop ? "loop" : "no loop");
    SequenceReader reader(dir.path(), SequenceReader::kFolderItself, test.loop, true);
    reader.setCamera(std::make_shared<KYRVision::Camera>());
    ASSERT_TRUE(reader.reload());
    for (const std::string& name : test.expected) {
      const KYRSDK::SequenceFrameResult frame = reader.nextFrame();
      if (name.empty()) {
        EXPECT_TRUE(frame.mImage.empty());
        EXPECT_TRUE(frame.mPath.empty());
        EXPECT_TRUE(reader.endReached());
      } else {
        ASSERT_FALSE(frame.mImage.empty());
        EXPECT_EQ(Name(frame.mPath), name);
        EXPECT_EQ(MarkOf(frame.mImage, false), name == "1.png" ? 1 : 2);
        EXPECT_FALSE(reader.endReached());
      }
    }
    // A reload rewinds an ended sequence.
    ASSERT_TRUE(reader.reload());
    EXPECT_FALSE(reader.endReached());
    EXPECT_EQ(Name(reader.nextFrame().mPath), "1.png");
  }
}

// Undecodable files keep their place in the list: each gives an empty image with its path and does
// not end the sequence.
TEST(SequenceReaderImages, UnreadableFilesGiveEmptyImagesWithTheirPath) {
  KYRTest::TempDir dir;
  WriteMarkedFrame(dir.file("a.png"), 1);
  // Corrupt files of each kind: empty, a signature and nothing after it, a
  // PGM header promising more pixels than follow or a size beyond any limit.
  WriteText(dir.file("b.png"), "");
  WriteText(dir.file("c.png"), std::string("\x89PNG\r\n\x1a\n", 8));
  WriteText(dir.file("d.jpg"), std::string("\xff\xd8\xff\xe0\x00\x10JFIF", 10));
  WriteText(dir.file("e.pgm"), "P5\n4 4\n255\nab");
  WriteText(dir.file("f.pgm"), "P5\n99999999 99999999\n255\n");
  WriteText(dir.file("g.bmp"), "BM");
  WriteMarkedFrame(dir.file("h.png"), 2);

  SequenceReader reader(dir.path(), SequenceReader::kFolderItself, false, true);
  reader.setCamera(std::make_shared<KYRVision::Camera>());
  ASSERT_TRUE(reader.reload());
  EXPECT_EQ(MarkOf(reader.nextFrame().mImage, false), 1);
  for (const char* name : {"b.png", "c.png", "d.jpg", "e.pgm", "f.pgm", "g.bmp"}) {
    const KYRSDK::SequenceFrameResult frame = reader.nextFrame();
    EXPECT_TRUE(frame.mImage.empty()) << name;
    EXPECT_EQ(frame.mPath, dir.file(name));
    EXPECT_FALSE(reader.endReached()) << name;
  }
  EXPECT_EQ(MarkOf(reader.nextFrame().mImage, false), 2);
  // Only the call after h.png returns an empty path and sets the end.
  EXPECT_TRUE(reader.nextFrame().mPath.empty());
  EXPECT_TRUE(reader.endReached());
}

// A folder without images, a missing folder and a plain file all fail reload, and nextFrame then
// reports the end at once, even with loop on.
TEST(SequenceReaderImages, EmptyOrMissingFolderHasNoFrames) {
  KYRTest::TempDir dir;
  WriteText(dir.file("notes.txt"), "no images here");
  for (const std::string& folder : {dir.path(), dir.file("missing"), dir.file("notes.txt")}) {
    SequenceReader reader(folder, SequenceReader::kFolderItself, true, true);
    reader.setCamera(std::make_shared<KYRVision::Camera>());
    EXPECT_FALSE(reader.reload()) << folder;
    EXPECT_TRUE(reader.nextFrame().mPath.empty());
    EXPECT_TRUE(reader.endReached());
  }
}

TEST(SequenceReaderCalibration, ReadsCalibrationUnlessACameraIsGiven) {
  KYRTest::TempDir dir;
  WriteMarkedFrame(dir.file("0.png"), 0);
  SequenceReader withoutFile(dir.path(), SequenceReader::kFolderItself, false, true);
  // An image alone is not enough: with no camera and no calibration.json the reload fails.
  EXPECT_FALSE(withoutFile.reload());

  const KYRVision::Camera recorded(640, 480, 500.5, 501.25, 320.75, 240.5,
                                   KYRVision::RadTanModel(0.1, -0.2, 0.003, -0.004, 0.05));
  ASSERT_TRUE(KYRSDK::writeCalibrationFile(recorded, dir.path(), "calibration.json"));
  SequenceReader fromFile(dir.path(), SequenceReader::kFolderItself, false, true);
  ASSERT_TRUE(fromFile.reload());
  ASSERT_TRUE(fromFile.camera());
  EXPECT_EQ(fromFile.camera()->width(), 640);
  EXPECT_EQ(fromFile.camera()->height(), 480);
  EXPECT_EQ(fromFile.camera()->focalLength(), recorded.focalLength());
  EXPECT_EQ(fromFile.camera()->principalPoint(), recorded.principalPoint());
  // Of the distortion, only k3 is checked here.
  EXPECT_EQ(fromFile.camera()->distortion().mK3, 0.05);

  // A given camera is shared as it is; the file is not read over it.
  auto given = std::make_shared<KYRVision::Camera>(320, 240, 300, 300, 160, 120);
  SequenceReader withCamera(dir.path(), SequenceReader::kFolderItself, false, true);
  withCamera.setCamera(given);
  ASSERT_TRUE(withCamera.reload());
  // The reader keeps the very same shared camera object.
  EXPECT_EQ(withCamera.camera(), given);
  EXPECT_EQ(given->width(), 320);
  EXPECT_EQ(given->fx(), 300);
}

// resolutionFromName matches exactly: VGA gives 0 and P360 gives 4, while lower case, a trailing
// blank, an empty name, HD and P480 all give 5. Types 0 to 4 have data folders; 5, -1 and 6 use
// the base folder.
TEST(SequenceReaderResolution, NamesAndDataFolders) {
  const std::pair<const char*, std::int32_t> names[] = {
      {"VGA", 0}, {"P360", 4}, {"vga", 5}, {"HD", 5}, {"", 5}, {"P480", 5}, {"VGA ", 5},
  };
  for (const auto& [name, type] : names) EXPECT_EQ(SequenceReader::resolutionFromName(name), type) << name;

  const std::pair<std::int32_t, const char*> folders[] = {
      {0, "rec/640_480"}, {1, "rec/1920_1080"}, {2, "rec/1280_720"}, {3, "rec/P480"},
      {4, "rec/P360"},    {5, "rec"},           {-1, "rec"},         {6, "rec"},
  };
  for (const auto& [type, folder] : folders) {
    EXPECT_EQ(SequenceReader("rec", type, false, false).dataFolder(), folder) << type;
    // No doubled separator when the folder already ends in one.
    if (std::string(folder) != "rec") {
      EXPECT_EQ(SequenceReader("rec/", type, false, false).dataFolder(), folder) << type;
    }
  }
}

// A recording as the recorder lays it out: frames, calibration and index in
// the resolution sub-folder.
class SequenceReaderIndex : public ::testing::Test {
 protected:
  // Every test gets a record folder whose 640_480 sub-folder holds a calibration; each test writes
  // its own data.csv.
  void SetUp() override {
    mRecord = mDir.file("Record_20240131_235959_0");
    mData = mRecord + "/640_480";
    ASSERT_TRUE(KYRVision::CreateDirectories(mData));
    const KYRVision::Camera camera(640, 480, 520, 520, 320, 240);
    ASSERT_TRUE(KYRSDK::writeCalibrationFile(camera, mData, "calibration.json"));
  }

  // The default name VGA gives type 0, whose data folder is 640_480.
  SequenceReader reader(const std::string& resolution = "VGA") const {
    return SequenceReader(mRecord, SequenceReader::resolutionFromName(resolution), false, false);
  }

  KYRTest::TempDir mDir;
  std::string mRecord;
  std::string mData;
};

TEST_F(SequenceReaderIndex, PlaysRecordedFramesWithTimestampsAndPoses) {
  WriteMarkedFrame(mData + "/000000.jpg", 1);
  WriteMarkedFrame(mData + "/000001.jpg", 2);
  // Fields are the name, the timestamp, translation x,y,z, then quaternion w,x,y,z. The second
  // pose has quaternion (0,1,0,0), a half turn about x.
  WriteText(mData + "/data.csv",
            "000000.jpg,0,0,0,0,1,0,0,0\n"
            "000001.jpg,33.3333,0.5,-1.25,2,0,1,0,0\n");
  SequenceReader sequence = reader();
  ASSERT_TRUE(sequence.reload());
  EXPECT_EQ(sequence.camera()->fx(), 520);

  const KYRSDK::SequenceFrameResult first = sequence.nextFrame();
  EXPECT_EQ(first.mPath, mData + "/000000.jpg");
  EXPECT_EQ(MarkOf(first.mImage, false), 1);
  ASSERT_TRUE(first.mPose);
  EXPECT_TRUE(first.mPose->matrix().isIdentity());

  const KYRSDK::SequenceFrameResult second = sequence.nextFrame();
  EXPECT_EQ(second.mPath, mData + "/000001.jpg");
  EXPECT_EQ(MarkOf(second.mImage, false), 2);
  EXPECT_DOUBLE_EQ(second.mTimestamp, 33.3333);
  ASSERT_TRUE(second.mPose);
  EXPECT_EQ(second.mPose->mTranslation, Eigen::Vector3d(0.5, -1.25, 2));
  // A half turn about x maps y to -y.
  EXPECT_TRUE((*second.mPose * Eigen::Vector3d(0, 1, 0)).isApprox(Eigen::Vector3d(0.5, -2.25, 2)));

  EXPECT_TRUE(sequence.nextFrame().mPath.empty());
  EXPECT_TRUE(sequence.endReached());
}

TEST_F(SequenceReaderIndex, ParsesIndexLines) {
  struct Expected {
    std::string name;
    double timestamp;
    bool hasPose;
    Eigen::Vector3d translation;
    Eigen::Vector4d wxyz;
  };
  const Eigen::Vector3d zero = Eigen::Vector3d::Zero();
  const Eigen::Vector4d identity(1, 0, 0, 0);
  struct Case {
    const char* what;
    std::string text;
    std::vector<Expected> frames;
  };
  // Any field after the name gives a pose. Fields left out keep zero translation and the identity
  // quaternion, while a field present without a number reads as 0, as 'x1' does. Absolute names
  // and names that climb out with .. are dropped; sub/z.jpg and a..b.jpg, where the dots are part
  // of a name, are kept.
  const std::vector<Case> cases = {
      {"an empty line ends the file",
       "a.jpg,1,1,2,3,1,0,0,0\nb.jpg,2,0,0,0,1,0,0,0\n\nc.jpg,3,0,0,0,1,0,0,0\n",
       {{"a.jpg", 1, true, {1, 2, 3}, identity}, {"b.jpg", 2, true, zero, identity}}},
      {"a name alone has no pose", "a.jpg\n", {{"a.jpg", 0, false, zero, identity}}},
      {"fields read like a stream: blanks skipped, trailing text dropped, no number is 0",
       "a.jpg, 7.5,x1,2abc\n", {{"a.jpg", 7.5, true, {0, 2, 0}, identity}}},
      {"every quaternion field lands in its place", "a.jpg,1,4,5,6,0.5,0.25,0.125,0.0625\n",
       {{"a.jpg", 1, true, {4, 5, 6}, {0.5, 0.25, 0.125, 0.0625}}}},
      {"fields after the ninth are ignored", "a.jpg,1,4,5,6,0,0,1,0,99,100\n",
       {{"a.jpg", 1, true, {4, 5, 6}, {0, 0, 1, 0}}}},
      {"the last line needs no line feed", "a.jpg,2.5", {{"a.jpg", 2.5, true, zero, identity}}},
      {"names that leave the folder are refused",
       "/etc/passwd.jpg\n../x.jpg\nsub/../../y.jpg\nok.jpg\nsub/z.jpg\na..b.jpg\n",
       {{"ok.jpg", 0, false, zero, identity},
        {"sub/z.jpg", 0, false, zero, identity},
        {"a..b.jpg", 0, false, zero, identity}}},
      {"an empty file", "", {}},
      {"only refused names", "/tmp/a.jpg\n..\n", {}},
      {"binary junk without line feeds", std::string("\x01\x00\xff,\xfe\x00", 6) + std::string(4096, ','),
       {{std::string("\x01\x00\xff", 3), 0, true, zero, Eigen::Vector4d::Zero()}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    WriteText(mData + "/data.csv", test.text);
    SequenceReader sequence = reader();
    // reload succeeds exactly when at least one frame was parsed.
    EXPECT_EQ(sequence.reload(), !test.frames.empty());
    ASSERT_EQ(sequence.frames().size(), test.frames.size());
    for (std::size_t i = 0; i < test.frames.size(); ++i) {
      const KYRSDK::SequenceFrame& frame = sequence.frames()[i];
      const Expected& expected = test.frames[i];
      // Kept names are joined under the data folder.
      EXPECT_EQ(frame.mPath, (fs::path(mData) / expected.name).string());
      EXPECT_EQ(frame.mTimestamp, expected.timestamp);
      ASSERT_EQ(bool(frame.mPose), expected.hasPose);
      if (!expected.hasPose) continue;
      EXPECT_EQ(frame.mPose->mTranslation, expected.translation);
      EXPECT_EQ(Eigen::Vector4d(frame.mPose->mSO3.w(), frame.mPose->mSO3.x(), frame.mPose->mSO3.y(),
                                frame.mPose->mSO3.z()),
                expected.wxyz);
    }
  }
}

TEST_F(SequenceReaderIndex, NeedsIndexAndCalibrationOfTheChosenFolder) {
  WriteMarkedFrame(mData + "/000000.jpg", 1);
  EXPECT_FALSE(reader().reload()) << "no data.csv";

  WriteText(mData + "/data.csv", "000000.jpg,0,0,0,0,1,0,0,0\n");
  EXPECT_TRUE(reader().reload());
  // Another resolution name reads the record folder itself, which holds neither file.
  EXPECT_FALSE(reader("HD").reload());
  EXPECT_FALSE(reader("vga").reload());

  fs::remove(mData + "/calibration.json");
  EXPECT_FALSE(reader().reload()) << "no calibration.json";
}

// Round trip: grey frames recorded at VGA are read back through the 640_480 folder the recorder
// chose.
TEST(SequenceReaderRecording, PlaysBackWhatTheRecorderWrote) {
  KYRTest::TempDir dir;
  KYRSDK::RecorderSettings settings;
  settings.mOutputFolder = dir.path();
  settings.mThreaded = false;
  settings.mSaveGray = true;
  settings.mSaveCSV = true;
  KYRSDK::Recorder recorder;
  ASSERT_TRUE(recorder.setSettings(settings));
  const KYRVision::Camera camera(640, 480, 510.5, 511.5, 319.25, 241.75,
                                 KYRVision::RadTanModel(0.05, -0.1, 0.001, 0.002, 0.01));
  ASSERT_TRUE(recorder.startRecording(camera));
  std::vector<KYRVision::ImageGray> expected;
  for (std::uint32_t i = 0; i < 3; ++i) {
    // Random frames seeded 1, 2 and 3, so each one differs.
    const auto frame = KYRTest::RandomImage<KYRVision::PixelRGB>(640, 480, i + 1);
    KYRVision::ImageGray gray;
    ASSERT_TRUE(KYRVision::ConvertRGBToGray(frame, gray));
    expected.push_back(gray);
    ASSERT_TRUE(recorder.addFrame(frame, 0.0));
  }
  ASSERT_TRUE(recorder.stopRecording());

  SequenceReader sequence(recorder.getRecordFolder(), SequenceReader::resolutionFromName("VGA"), false, false);
  ASSERT_TRUE(sequence.reload());
  EXPECT_EQ(sequence.camera()->focalLength(), camera.focalLength());
  EXPECT_EQ(sequence.camera()->principalPoint(), camera.principalPoint());
  EXPECT_EQ(sequence.camera()->distortion().mP2, 0.002);
  ASSERT_EQ(sequence.frames().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const KYRSDK::SequenceFrameResult frame = sequence.nextFrame();
    ASSERT_EQ(frame.mImage.size(), expected[i].size()) << frame.mPath;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) ASSERT_EQ(frame.mImage.at(x, y)[1], expected[i].at(x, y)[0]);
    ASSERT_TRUE(frame.mPose);
    EXPECT_TRUE(frame.mPose->matrix().isIdentity());
    // Default stamps are i * 1000/30, and the index stores them rounded, hence the 1e-3 tolerance.
    EXPECT_NEAR(frame.mTimestamp, 1000.0 / 30.0 * double(i), 1e-3);
  }
  // No fourth frame follows the three recorded.
  EXPECT_TRUE(sequence.nextFrame().mPath.empty());
}

}  // namespace
