#pragma once

#include <string>

#include "KYRSDK/ObjectTracker/Framework/DetectorNodeData.h"
#include "KYRSDK/ObjectTracker/Framework/TargetFrameState.h"
#include "KYRSDK/ObjectTracker/Node/SinkNode.h"

namespace KYRSDK {

class FrameworkConfig;

// Keeps the newest detector output once per frame and writes it as the table
// "detector_sink_data.csv".
class DetectorSinkNode : public SinkNode<TargetFrameState, DetectorNodeData> {
 public:
  DetectorSinkNode(std::string name, bool threaded, const FrameworkConfig* config);

 protected:
  DetectorNodeData newestRecord() const override;

 private:
  const FrameworkConfig* mConfig;  // not owned
};

}  // namespace KYRSDK
