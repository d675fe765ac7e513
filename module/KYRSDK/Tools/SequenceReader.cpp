/*
 * Plays a recorded or plain image folder back as frames. reload resolves the data folder from the
 * resolution type and loads calibration.json unless a camera was set. It then fills mFrames from
 * the matching image files or from the lines of data.csv. nextFrame reads one file per call at the
 * cursor and wraps when looping, so the frame list holds only paths, time stamps and poses, never
 * pixels.
 */
#include "KYRSDK/Tools/SequenceReader.h"

#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <utility>

#include "KYRSDK/Config/CalibrationFile.h"
#include "KYRVision/File/FileSystem.h"
#include "KYRVision/Image/ColorConversion.h"
#include "KYRVision/Image/IO/ImageFile.h"

namespace KYRSDK {
namespace {

using KYRVision::EndsWith;
using KYRVision::JoinPath;

namespace fs = std::filesystem;

// Matches the listed extensions in all lower or all upper case only: "a.jpg" and "a.JPG" match,
// but "a.Jpg" does not.
constexpr const char* kImagePattern = R"(.+\.(?:jpg|JPG|jpeg|JPEG|png|PNG|bmp|BMP|pgm|PGM)$)";

// Grey recordings are PGM files; they go through the project's PGM reader.
KYRVision::ImageRGB ReadFrameImage(const std::string& path) {
  if (EndsWith(path, ".pgm") || EndsWith(path, ".PGM")) {
    const KYRVision::ImageGray gray = KYRVision::ReadPGM(path);
    return gray.empty() ? KYRVision::ImageRGB() : KYRVision::ConvertGrayToRGB(gray);
  }
  return KYRVision::ReadImage<KYRVision::PixelRGB>(path, false);
}

// An index file names frames inside its own folder; a rooted name or one
// that climbs out with ".." would let the file point anywhere.
bool IsSafeFrameName(const std::string& name) {
  // "sub/000001.pgm" passes, while "/tmp/x.pgm", "../x.pgm" and "a/../b.pgm" are rejected.
  const fs::path path(name);
  if (path.has_root_path()) return false;
  for (const fs::path& part : path)
    if (part == "..") return false;
  return true;
}

std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    // When comma is npos, comma - start exceeds the rest, so substr takes the rest. For example,
    // "a,,b" gives "a", "", "b", and any line yields at least one field, so fields[0] exists.
    fields.push_back(line.substr(start, comma - start));
    if (comma == std::string::npos) return fields;
    start = comma + 1;
  }
}

// The number at the start of the field as a stream reads it; 0 when there is none.
double ReadNumber(const std::string& field) {
  std::istringstream stream(field);
  stream.imbue(std::locale::classic());
  double value = 0.0;
  // A failed read leaves 0: "12abc" gives 12, while "abc" or an empty field gives 0.
  stream >> value;
  return value;
}

}  // namespace

SequenceReader::SequenceReader(const std::string& folder, std::int32_t resolutionType, bool loop, bool imageMode)
    : mFolder(folder), mResolutionType(resolutionType), mLoop(loop), mImageMode(imageMode) {}

void SequenceReader::setCamera(std::shared_ptr<KYRVision::Camera> camera) {
  mCamera = std::move(camera);
  mCameraGiven = true;
}

std::int32_t SequenceReader::resolutionFromName(const std::string& name) {
  if (name == "VGA") return kVGA;
  if (name == "P360") return kP360;
  return kFolderItself;
}

std::string SequenceReader::dataFolder() const {
  switch (mResolutionType) {
    case kVGA: return JoinPath(mFolder, "640_480");
    case kFullHD: return JoinPath(mFolder, "1920_1080");
    case kHD: return JoinPath(mFolder, "1280_720");
    case kP480: return JoinPath(mFolder, "P480");
    case kP360: return JoinPath(mFolder, "P360");
    default: return mFolder;
  }
}

bool SequenceReader::reload() {
  mFrames.clear();
  mCursor = 0;
  mEndReached = false;
  // The list is emptied first, so a failed reload leaves no frames. Without a given camera, each
  // reload makes a new Camera object, and earlier holders of camera() keep the old one.
  if (!mCameraGiven && !loadCalibration()) return false;
  return mImageMode ? listImages() : readIndexFile();
}

bool SequenceReader::loadCalibration() {
  mCamera = std::make_shared<KYRVision::Camera>();
  return loadCameraCalibration(JoinPath(dataFolder(), "calibration.json"), *mCamera);
}

bool SequenceReader::listImages() {
  for (std::string& path : KYRVision::ListFiles(dataFolder(), kImagePattern, true)) {
    SequenceFrame frame;
    frame.mPath = std::move(path);
    mFrames.push_back(std::move(frame));
  }
  return !mFrames.empty();
}

bool SequenceReader::readIndexFile() {
  const std::string folder = dataFolder();
  std::ifstream file(JoinPath(folder, "data.csv"));
  if (!file) return false;
  // Reading stops at the end of the file or at the first empty line; any lines after an empty line
  // are ignored.
  for (std::string line; std::getline(file, line) && !line.empty();) {
    const std::vector<std::string> fields = SplitFields(line);
    if (!IsSafeFrameName(fields[0])) continue;
    SequenceFrame frame;
    frame.mPath = JoinPath(folder, fields[0]);
    if (fields.size() >= 2) {
      // Numbers missing from a short line keep the identity pose's values.
      double numbers[8] = {0, 0, 0, 0, 1, 0, 0, 0};
      // Fields 2 to 9 fill the time stamp, the translation and w, x, y, z. For example,
      // "000001.pgm,33.3" gives time 33.3, zero translation and w = 1, and any fields past the
      // ninth are ignored.
      for (std::size_t i = 1; i < fields.size() && i <= 8; ++i) numbers[i - 1] = ReadNumber(fields[i]);
      frame.mTimestamp = numbers[0];
      frame.mPose = KYRVision::SE3(Eigen::Quaterniond(numbers[4], numbers[5], numbers[6], numbers[7]),
                                   Eigen::Vector3d(numbers[1], numbers[2], numbers[3]));
    }
    mFrames.push_back(std::move(frame));
  }
  return !mFrames.empty();
}

SequenceFrameResult SequenceReader::nextFrame() {
  // With three frames and looping, the cursor runs 0, 1, 2, 0, and a wrap leaves mEndReached
  // false. An empty list ends even when looping.
  if (mCursor >= mFrames.size()) {
    if (!mLoop || mFrames.empty()) {
      mEndReached = true;
      return SequenceFrameResult();
    }
    mCursor = 0;
  }
  const SequenceFrame& frame = mFrames[mCursor++];
  SequenceFrameResult result;
  result.mImage = ReadFrameImage(frame.mPath);
  result.mPath = frame.mPath;
  result.mTimestamp = frame.mTimestamp;
  result.mPose = frame.mPose;
  return result;
}

}  // namespace KYRSDK
