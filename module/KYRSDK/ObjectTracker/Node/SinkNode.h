#pragma once

#include <list>
#include <string>
#include <utility>

#include "KYRSDK/ObjectTracker/Framework/BaseNode.h"

namespace KYRSDK {

// A node that keeps one record of type D per frame, taken from the frame
// state S, and writes them all as a table on request.
template <typename S, typename D>
class SinkNode : public BaseNode {
 public:
  SinkNode(std::string name, bool threaded) : BaseNode(std::move(name), threaded) {}

  // Writes the table of every record kept so far; false when the file could
  // not be written.
  virtual bool save() = 0;

  void setFrameState(S* frameState) { mFrameState = frameState; }
  const std::list<D>& getRecords() const { return mRecords; }

 protected:
  std::list<D> mRecords;
  S* mFrameState = nullptr;  // not owned
};

}  // namespace KYRSDK
