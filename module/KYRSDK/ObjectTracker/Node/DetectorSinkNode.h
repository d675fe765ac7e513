#pragma once

#include <string>
#include <utility>

#include "KYRSDK/ObjectTracker/Framework/DetectorNodeData.h"
#include "KYRSDK/ObjectTracker/Framework/FrameKey.h"
#include "KYRSDK/ObjectTracker/Framework/TargetFrameState.h"
#include "KYRSDK/ObjectTracker/Node/SinkNode.h"

namespace KYRSDK {

class FrameworkConfig;

// Keeps the newest detector output once per frame and writes it as the table
// "detector_sink_data.csv".
class DetectorSinkNode : public SinkNode<TargetFrameState, DetectorNodeData> {
 public:
  DetectorSinkNode(std::string name, bool threaded, const FrameworkConfig* config);

  // Appends the newest detector record, which need not be the current frame's,
  // once per new frame key.
  void process() override;
  bool save() override;

  void setTablePath(std::string path) { mTablePath = std::move(path); }
  const std::string& getTablePath() const { return mTablePath; }

 private:
  std::string mTablePath;
  FrameKey mLastKey;
  const FrameworkConfig* mConfig;  // not owned
};

}  // namespace KYRSDK
