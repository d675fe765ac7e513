#pragma once

#include <list>
#include <string>
#include <utility>

#include "KYRSDK/ObjectTracker/Framework/BaseNode.h"
#include "KYRSDK/ObjectTracker/Framework/FrameKey.h"
#include "KYRSDK/ObjectTracker/Node/SinkTable.h"

namespace KYRSDK {

// A node that keeps one record of type D per new frame, taken from the frame
// state S, and writes them all as a table on request.
template <typename S, typename D>
class SinkNode : public BaseNode {
 public:
  SinkNode(std::string name, bool threaded) : BaseNode(std::move(name), threaded) {}

  // Appends the newest record, which need not be the current frame's, once
  // per new frame key.
  void process() override {
    const FrameKey key = mFrameState->mCurrentKey.load();
    if (key == mLastKey) return;
    mLastKey = key;
    mRecords.push_back(newestRecord());
  }

  // Writes the table of every record kept so far; false when the file could
  // not be written.
  virtual bool save() { return WriteSinkTable(mTablePath, mRecords); }

  void setFrameState(S* frameState) { mFrameState = frameState; }
  void setTablePath(std::string path) { mTablePath = std::move(path); }
  const std::string& getTablePath() const { return mTablePath; }
  const std::list<D>& getRecords() const { return mRecords; }

 protected:
  // The record to keep for a new frame.
  virtual D newestRecord() const = 0;

  std::list<D> mRecords;
  S* mFrameState = nullptr;  // not owned

 private:
  std::string mTablePath;
  FrameKey mLastKey;
};

}  // namespace KYRSDK
