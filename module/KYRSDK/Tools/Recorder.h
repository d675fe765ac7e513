#pragma once

#include <Eigen/Core>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <mutex>
#include <string>
#include <thread>

#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Geometry/SE3.h"
#include "KYRVision/Image/Image.h"

namespace KYRSDK {

struct RecorderSettings {
  std::string mOutputFolder = "bin";  // receives the "Record_" folders
  bool mThreaded = true;              // write frames on a writer thread while recording
  bool mSaveGray = true;              // convert frames to grey and write them as PGM
  bool mSaveCSV = true;               // write "data.csv"
  double mFrameRate = 30.0;           // step of the generated time stamps
  std::string mGrayExtension = ".pgm";
  std::string mColorExtension = ".jpg";
};

// A queued frame; the image shares the caller's pixels.
struct RecorderFrame {
  KYRVision::ImageRGB mImage;
  double mTimestamp = 0.0;  // milliseconds
  std::string mFileName;
};

// One line of "data.csv".
struct SequenceIndexEntry {
  std::string mFileName;
  double mTimestamp = 0.0;  // milliseconds
  KYRVision::SE3 mPose;
};

// Writes incoming colour frames as a recorded sequence: one "Record_<local
// time>_<n>" folder per recording holding numbered image files,
// "calibration.json" and optionally "data.csv". Frames are written by a
// writer thread while recording, or all at once when the recording stops.
//
// All operations are meant for one controlling thread; the writer thread
// meets it only through the queues.
class Recorder {
 public:
  enum State : std::int32_t { kIdle = 0, kRecording = 1, kFinishing = 2 };

  Recorder() = default;
  // Finishes a running recording (threaded or not) before it goes.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  const RecorderSettings& getSettings() const { return mSettings; }
  // Settings change only between recordings; false while one runs.
  bool setSettings(const RecorderSettings& settings);

  // Makes the record folder and its data folder for the camera's size and
  // copies the calibration. False when a recording runs or the folders
  // cannot be made (also when that record folder exists already).
  bool startRecording(const KYRVision::Camera& camera);
  // Queues one frame; a time stamp of 0 is replaced by the recorder's clock.
  // False unless recording, or for an empty image.
  bool addFrame(const KYRVision::ImageRGB& image, double timestamp);
  // Writes what is left and ends the recording. False when no recording ran
  // or when any image file, "data.csv" or "calibration.json" could not be
  // written.
  bool stopRecording();

  State getState() const { return State(mState.load()); }
  const std::string& getRecordFolder() const { return mRecordFolder; }
  const std::string& getDataFolder() const { return mDataFolder; }

  // Recordings of the common resolutions go into a sub-folder named after it.
  static std::string dataFolderFor(const Eigen::Vector2i& size, const std::string& recordFolder);

 private:
  void writerLoop();
  // Writes the remaining frames, the index and the calibration; the caller
  // holds mMutex.
  void finish();
  std::size_t writeFrames(const std::string& folder, const std::deque<RecorderFrame>& frames) const;
  bool writeIndexFile();
  static void writeIndexLine(std::ostream& stream, const SequenceIndexEntry& entry);
  bool writeCalibration() const;

  std::mutex mMutex;
  std::condition_variable mFramesQueued;
  std::thread mWriter;
  std::atomic<bool> mWriterRunning{false};
  std::atomic<std::int32_t> mState{kIdle};
  std::deque<RecorderFrame> mFrames;        // guarded by mMutex
  std::deque<SequenceIndexEntry> mIndex;    // guarded by mMutex
  bool mWriteFailed = false;                // guarded by mMutex
  double mClock = 0.0;  // never reset: generated time stamps grow across recordings
  std::uint64_t mFrameCounter = 0;
  std::string mDataFolder;
  std::string mRecordFolder;
  KYRVision::Camera mCamera;
  RecorderSettings mSettings;
};

}  // namespace KYRSDK
