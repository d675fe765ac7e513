/*
 * Writes the queued colour frames of a recording to disk. startRecording makes the folders and,
 * when threaded, starts writerLoop. addFrame queues each frame and its index entry under mMutex.
 * stopRecording either stops and joins the writer, which then calls finish, or calls finish
 * itself. finish writes any frames still queued, then data.csv and calibration.json. A failed
 * write only sets mWriteFailed, which stopRecording reports.
 */
#include "KYRSDK/Tools/Recorder.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <locale>
#include <utility>

#include "KYRSDK/Config/CalibrationFile.h"
#include "KYRVision/File/FileSystem.h"
#include "KYRVision/Image/ColorConversion.h"
#include "KYRVision/Image/IO/ImageFile.h"

namespace KYRSDK {
namespace {

using KYRVision::JoinPath;

// Shared by all recorders, so two recordings started within one second
// still get different folders.
std::atomic<std::uint64_t> gRecordingCounter{0};

constexpr int kJpegQuality = 80;

// Zero-pads to six digits: 42 with ".pgm" gives "000042.pgm", so names sort in frame order up to
// 999999, while 1000000 gives "1000000.pgm".
std::string FrameFileName(std::uint64_t number, const std::string& extension) {
  char digits[32];
  std::snprintf(digits, sizeof(digits), "%06" PRIu64, number);
  return digits + extension;
}

}  // namespace

Recorder::~Recorder() {
  if (getState() != kIdle) stopRecording();
}

bool Recorder::setSettings(const RecorderSettings& settings) {
  if (getState() != kIdle) return false;
  mSettings = settings;
  return true;
}

std::string Recorder::dataFolderFor(const Eigen::Vector2i& size, const std::string& recordFolder) {
  // Only these four exact sizes get a sub-folder: 640x360 maps to "P360", while any other size,
  // such as 800x600, records straight into the record folder.
  const char* subFolder = nullptr;
  if (size == Eigen::Vector2i(1920, 1080)) subFolder = "1920_1080";
  else if (size == Eigen::Vector2i(1280, 720)) subFolder = "1280_720";
  else if (size == Eigen::Vector2i(640, 360)) subFolder = "P360";
  else if (size == Eigen::Vector2i(640, 480)) subFolder = "640_480";
  return subFolder ? JoinPath(recordFolder, subFolder) : recordFolder;
}

bool Recorder::startRecording(const KYRVision::Camera& camera) {
  if (getState() != kIdle) return false;
  mFrameCounter = 0;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mFrames.clear();
    mIndex.clear();
    mWriteFailed = false;
  }

  const std::uint64_t number = gRecordingCounter.fetch_add(1);
  mRecordFolder = JoinPath(mSettings.mOutputFolder, "Record_") + KYRVision::MakeTimestamp() + "_" +
                  std::to_string(number);
  mDataFolder = dataFolderFor(Eigen::Vector2i(camera.width(), camera.height()), mRecordFolder);
  // A record folder that exists already belongs to another recording.
  if (!KYRVision::CreateDirectories(mRecordFolder)) return false;
  // The result is ignored because, for an unlisted size, the data folder is the record folder just
  // made; IsDirectory decides instead.
  KYRVision::CreateDirectories(mDataFolder);
  if (!KYRVision::IsDirectory(mDataFolder)) return false;

  // The calibration only: an unprojection table has no place in the file.
  mCamera = KYRVision::Camera(camera.width(), camera.height(), camera.fx(), camera.fy(), camera.cx(), camera.cy(),
                              camera.distortion());
  if (mSettings.mThreaded) {
    mWriterRunning.store(true);
    mWriter = std::thread([this] { writerLoop(); });
  }
  mState.store(kRecording);
  return true;
}

bool Recorder::addFrame(const KYRVision::ImageRGB& image, double timestamp) {
  if (getState() != kRecording || image.empty()) return false;
  // A zero stamp takes the clock, which then advances: at 30 fps the generated stamps run 0,
  // 33.33, 66.67 ms and continue from the previous recording's last value.
  if (timestamp == 0.0) {
    timestamp = mClock;
    mClock += 1000.0 / mSettings.mFrameRate;
  }
  const std::string fileName =
      FrameFileName(mFrameCounter++, mSettings.mSaveGray ? mSettings.mGrayExtension : mSettings.mColorExtension);

  std::lock_guard<std::mutex> lock(mMutex);
  mFrames.push_back(RecorderFrame{image, timestamp, fileName});
  if (mSettings.mSaveCSV) mIndex.push_back(SequenceIndexEntry{fileName, timestamp, KYRVision::SE3()});
  mFramesQueued.notify_one();
  return true;
}

bool Recorder::stopRecording() {
  if (getState() != kRecording) return false;
  if (mWriter.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mWriterRunning.store(false);
      mFramesQueued.notify_one();
    }
    mWriter.join();  // the writer finishes the recording
  } else {
    std::lock_guard<std::mutex> lock(mMutex);
    finish();
  }

  mFrameCounter = 0;
  std::lock_guard<std::mutex> lock(mMutex);
  mFrames.clear();
  mIndex.clear();
  mState.store(kIdle);
  return !mWriteFailed;
}

void Recorder::writerLoop() {
  std::unique_lock<std::mutex> lock(mMutex);
  for (;;) {
    mFramesQueued.wait(lock, [this] { return !mFrames.empty() || !mWriterRunning.load(); });
    // On stop the loop leaves at once, even with frames queued; finish below writes those while
    // holding the same lock.
    if (!mWriterRunning.load()) break;
    std::deque<RecorderFrame> frames;
    // Swapping takes the whole backlog in one go and leaves mFrames empty for the producer.
    frames.swap(mFrames);
    const std::string folder = mDataFolder;
    // Encoding runs without the lock so the caller can keep queuing.
    lock.unlock();
    // Only a count is compared, so one unwritten frame marks the whole recording as failed without
    // naming which one.
    const bool allWritten = writeFrames(folder, frames) == frames.size();
    lock.lock();
    if (!allWritten) mWriteFailed = true;
  }
  finish();
}

void Recorder::finish() {
  mState.store(kFinishing);
  if (writeFrames(mDataFolder, mFrames) != mFrames.size()) mWriteFailed = true;
  mFrames.clear();
  if (mSettings.mSaveCSV && !writeIndexFile()) mWriteFailed = true;
  if (!writeCalibration()) mWriteFailed = true;
  mState.store(kIdle);
}

std::size_t Recorder::writeFrames(const std::string& folder, const std::deque<RecorderFrame>& frames) const {
  std::size_t written = 0;
  KYRVision::ImageGray gray;
  for (const RecorderFrame& frame : frames) {
    const std::string path = JoinPath(folder, frame.mFileName);
    bool saved = false;
    if (mSettings.mSaveGray) {
      saved = KYRVision::ConvertRGBToGray(frame.mImage, gray) && KYRVision::SaveImage(gray, path, false, kJpegQuality);
    } else {
      saved = KYRVision::SaveImage(frame.mImage, path, false, kJpegQuality);
    }
    if (saved) ++written;
  }
  return written;
}

bool Recorder::writeIndexFile() {
  // With an empty index no data.csv is created, and this counts as success.
  if (mIndex.empty()) return true;
  std::ofstream stream(JoinPath(mDataFolder, "data.csv"), std::ios::out | std::ios::trunc);
  if (!stream) {
    mIndex.clear();
    return false;
  }
  // The classic locale keeps '.' as the decimal separator whatever the global locale is, matching
  // how SequenceReader parses numbers.
  stream.imbue(std::locale::classic());
  while (!mIndex.empty()) {
    writeIndexLine(stream, mIndex.front());
    mIndex.pop_front();
  }
  stream.close();
  return !stream.fail();
}

void Recorder::writeIndexLine(std::ostream& stream, const SequenceIndexEntry& entry) {
  const Eigen::Vector3d& t = entry.mPose.mTranslation;
  const Eigen::Quaterniond& q = entry.mPose.mSO3;
  // The field order is name, time stamp, tx, ty, tz, qw, qx, qy, qz. With the stream's default six
  // significant digits, 33.333333 ms is written as 33.3333.
  stream << entry.mFileName << ',' << entry.mTimestamp << ',' << t.x() << ',' << t.y() << ',' << t.z() << ','
         << q.w() << ',' << q.x() << ',' << q.y() << ',' << q.z() << '\n';
  stream.flush();
}

bool Recorder::writeCalibration() const {
  return writeCalibrationFile(mCamera, mDataFolder, "calibration.json");
}

}  // namespace KYRSDK
