#include "KYRSDK/SLAM/Framework/TrackerNode.h"

#include <utility>

#include "KYRVision/Core/Profiling.h"

namespace KYRSDK {
namespace SLAM {

TrackerNode::TrackerNode(std::string name, bool threaded, const SLAMConfig& config)
    : ProcessNode(std::move(name), threaded), mConfig(config) {}

TrackerNode::~TrackerNode() { join(); }

bool TrackerNode::initialize() { return true; }

void TrackerNode::process() { KYR_PROFILE_SCOPE("process"); }

}  // namespace SLAM
}  // namespace KYRSDK
