#include "KYRSDK/SLAM/Framework/MapperNode.h"

#include <utility>

#include "KYRVision/Core/Profiling.h"

namespace KYRSDK {
namespace SLAM {

MapperNode::MapperNode(std::string name, bool threaded, std::mutex* mapMutex, const SLAMConfig& config)
    : ProcessNode(std::move(name), threaded), mMapMutex(mapMutex), mConfig(config) {}

// The thread may be inside process(): it ends before the members go.
MapperNode::~MapperNode() { join(); }

bool MapperNode::initialize() { return true; }

void MapperNode::process() { KYR_PROFILE_SCOPE("process"); }

}  // namespace SLAM
}  // namespace KYRSDK
