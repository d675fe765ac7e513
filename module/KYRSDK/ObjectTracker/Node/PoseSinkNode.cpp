#include "KYRSDK/ObjectTracker/Node/PoseSinkNode.h"

#include <utility>

#include "KYRSDK/ObjectTracker/Node/SinkTable.h"

namespace KYRSDK {

PoseSinkNode::PoseSinkNode(std::string name, bool threaded, const FrameworkConfig* config)
    : SinkNode(std::move(name), threaded), mConfig(config) {}

void PoseSinkNode::process() {
  const FrameKey key = mFrameState->mCurrentKey.load();
  if (key == mLastKey) return;
  mLastKey = key;
  TrackerNodeData record = mFrameState->mTrackerOutput.latest();
  // The table needs only the scalar fields; the point states would grow the
  // list by far the most.
  for (auto& entry : record.mEntries) entry.second.mPoints.clear();
  mRecords.push_back(std::move(record));
}

bool PoseSinkNode::save() { return WriteSinkTable(mTablePath, mRecords); }

}  // namespace KYRSDK
