#pragma once

#include <string>

#include "KYRSDK/ObjectTracker/Framework/TargetFrameState.h"
#include "KYRSDK/ObjectTracker/Framework/TrackerNodeData.h"
#include "KYRSDK/ObjectTracker/Node/SinkNode.h"

namespace KYRSDK {

class FrameworkConfig;

// Keeps the newest tracker output once per frame and writes it as the table
// "pose_sink_data.csv".
class PoseSinkNode : public SinkNode<TargetFrameState, TrackerNodeData> {
 public:
  PoseSinkNode(std::string name, bool threaded, const FrameworkConfig* config);

 protected:
  TrackerNodeData newestRecord() const override;

 private:
  const FrameworkConfig* mConfig;  // not owned
};

}  // namespace KYRSDK
