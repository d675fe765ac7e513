#pragma once

#include <mutex>
#include <string>

#include "KYRSDK/ObjectTracker/Framework/ProcessNode.h"
#include "KYRSDK/SLAM/Framework/SLAMConfig.h"
#include "KYRSDK/SLAM/Framework/SLAMFrameState.h"

namespace KYRSDK {
namespace SLAM {

// Second node of the SLAM graph, on its own thread when
// "Config.Mapper.RunOnBackground" is set. It extends no map yet.
class MapperNode : public ProcessNode<SLAMFrameState> {
 public:
  // The map mutex is the frame state's; the node takes it to change maps.
  MapperNode(std::string name, bool threaded, std::mutex* mapMutex, const SLAMConfig& config);
  ~MapperNode() override;

  bool initialize();
  void process() override;

 private:
  std::mutex* mMapMutex;  // not owned
  SLAMConfig mConfig;
};

}  // namespace SLAM
}  // namespace KYRSDK
