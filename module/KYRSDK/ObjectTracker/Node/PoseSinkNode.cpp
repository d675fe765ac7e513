#include "KYRSDK/ObjectTracker/Node/PoseSinkNode.h"

#include <utility>

namespace KYRSDK {

PoseSinkNode::PoseSinkNode(std::string name, bool threaded, const FrameworkConfig* config)
    : SinkNode(std::move(name), threaded), mConfig(config) {}

TrackerNodeData PoseSinkNode::newestRecord() const {
  TrackerNodeData record = mFrameState->mTrackerOutput.latest();
  // The table needs only the scalar fields; the point states would grow the
  // list by far the most.
  for (auto& entry : record.mEntries) entry.second.mPoints.clear();
  return record;
}

}  // namespace KYRSDK
