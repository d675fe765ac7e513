#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_set>

#include "KYRSDK/ObjectTracker/Framework/DetectorNodeData.h"
#include "KYRSDK/ObjectTracker/Framework/FrameKey.h"
#include "KYRSDK/ObjectTracker/Framework/ProcessNode.h"
#include "KYRSDK/ObjectTracker/Framework/TargetFrameState.h"
#include "KYRSDK/ObjectTracker/Framework/TrackerNodeData.h"

namespace KYRSDK {

class FrameworkConfig;
class Relocator;

// Follows found targets from frame to frame on the caller's thread: those
// the previous frame tracked plus fresh detections at most one frame old.
// Publishes one TrackerNodeData per new frame.
//
// No tracking engine is attached yet: every target it works on is reported
// lost (status 0).
class TrackerNode : public ProcessNode<TargetFrameState> {
 public:
  TrackerNode(std::string name, bool threaded, const FrameworkConfig* config);
  ~TrackerNode() override;

  // Registers the loaded targets with the trackers.
  bool initialize();
  // True once per new frame key.
  bool hasNewInput() override;
  void process() override;

  void setRelocator(std::shared_ptr<Relocator> relocator) { mRelocator = std::move(relocator); }
  const std::shared_ptr<Relocator>& getRelocator() const { return mRelocator; }

  // Names of the image targets to track; fresh detections also go into
  // newDetections.
  std::unordered_set<std::string> selectImageTargets(std::map<std::string, DetectorTargetResult>& newDetections) const;

 private:
  std::unordered_set<std::string> selectTargets(std::int32_t type,
                                                std::map<std::string, DetectorTargetResult>& newDetections) const;
  void processImageTarget();
  void processQRCodeTarget();
  void processCADTarget();
  // Writes a lost entry of the given type for each name.
  template <typename Names>
  void writeLostEntries(const Names& names, std::int32_t type);

  FrameKey mClaimedKey;
  TrackerNodeData mData;
  const FrameworkConfig* mConfig;  // not owned
  std::shared_ptr<Relocator> mRelocator;
};

}  // namespace KYRSDK
