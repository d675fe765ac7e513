#include "KYRSDK/ObjectTracker/Node/DetectorSinkNode.h"

#include <utility>

#include "KYRSDK/ObjectTracker/Node/SinkTable.h"

namespace KYRSDK {

DetectorSinkNode::DetectorSinkNode(std::string name, bool threaded, const FrameworkConfig* config)
    : SinkNode(std::move(name), threaded), mConfig(config) {}

void DetectorSinkNode::process() {
  const FrameKey key = mFrameState->mCurrentKey.load();
  if (key == mLastKey) return;
  mLastKey = key;
  mRecords.push_back(mFrameState->mDetectorOutput.latest());
}

bool DetectorSinkNode::save() { return WriteSinkTable(mTablePath, mRecords); }

}  // namespace KYRSDK
