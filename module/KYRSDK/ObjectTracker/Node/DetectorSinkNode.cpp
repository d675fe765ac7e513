/*
 * Feeds the sink the newest detector record taken from the shared frame state; the configuration
 * pointer is only stored.
 */
#include "KYRSDK/ObjectTracker/Node/DetectorSinkNode.h"

#include <utility>

namespace KYRSDK {

DetectorSinkNode::DetectorSinkNode(std::string name, bool threaded, const FrameworkConfig* config)
    : SinkNode(std::move(name), threaded), mConfig(config) {}

DetectorNodeData DetectorSinkNode::newestRecord() const { return mFrameState->mDetectorOutput.latest(); }

}  // namespace KYRSDK
