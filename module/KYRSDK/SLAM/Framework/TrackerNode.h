#pragma once

#include <string>

#include "KYRSDK/ObjectTracker/Framework/ProcessNode.h"
#include "KYRSDK/SLAM/Framework/SLAMConfig.h"
#include "KYRSDK/SLAM/Framework/SLAMFrameState.h"

namespace KYRSDK {
namespace SLAM {

// First node of the SLAM graph: tracks the active maps in the current frame
// on the caller's thread. It does not track yet: no map produces a result.
class TrackerNode : public ProcessNode<SLAMFrameState> {
 public:
  TrackerNode(std::string name, bool threaded, const SLAMConfig& config);
  ~TrackerNode() override;

  bool initialize();
  void process() override;

 private:
  SLAMConfig mConfig;
};

}  // namespace SLAM
}  // namespace KYRSDK
