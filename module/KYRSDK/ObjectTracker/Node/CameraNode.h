#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KYRSDK/ObjectTracker/Framework/FrameKey.h"
#include "KYRSDK/ObjectTracker/Framework/ProcessNode.h"
#include "KYRSDK/ObjectTracker/Framework/TargetFrameState.h"

namespace KYRSDK {

class FrameworkConfig;
class Recorder;

// Root of the object tracker's graph. Once per new frame it builds the image
// pyramid the later nodes share, hands the colour frame to the recorder
// while recording, and publishes the frame's CameraNodeData.
class CameraNode : public ProcessNode<TargetFrameState> {
 public:
  // Creates the recorder at once when "Recorder.Enabled" is set.
  CameraNode(std::string name, bool threaded, const FrameworkConfig* config);
  ~CameraNode() override;

  // Stored only: 1 image sequence, 0 live; resolution type 0 "VGA", 4 other.
  void setSource(std::int32_t source, std::int32_t resolutionType);
  std::int32_t getSource() const { return mSource; }
  std::int32_t getResolutionType() const { return mResolutionType; }

  // Takes the frame delay from the configuration.
  bool initialize();
  // Does nothing unless the frame state's current key is a new frame.
  void process() override;

  // True when a recording runs afterwards (also when one ran already).
  bool startRecording();
  // False when no recording ran; otherwise the recording ends and the result
  // tells whether everything recorded was written.
  bool stopRecording();
  bool isRecording() const { return mRecording; }
  const Recorder* getRecorder() const { return mRecorder.get(); }

 private:
  bool beginRecording();
  void sleepForDelay() const;
  // A pyramid that nothing holds any more, its levels written again by the
  // next build, or a new one.
  std::shared_ptr<KYRVision::ImagePyramid> takePyramid(std::uint8_t levels, double factor);

  std::int32_t mSource = 1;
  std::int32_t mResolutionType = 0;
  FrameKey mLastKey;
  std::unique_ptr<Recorder> mRecorder;
  // The pyramids of the frames the buffers and the detector still hold, and a spare.
  static constexpr std::size_t kKeptPyramids = 8;
  std::vector<std::shared_ptr<KYRVision::ImagePyramid>> mPyramids;
  std::size_t mNextReplacedPyramid = 0;
  bool mRecording = false;
  std::int64_t mDelayMs = 0;
  const FrameworkConfig* mConfig;  // not owned
};

}  // namespace KYRSDK
