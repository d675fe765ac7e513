#pragma once

#include <string>
#include <utility>

#include "KYRSDK/ObjectTracker/Framework/BaseNode.h"

namespace KYRSDK {

// A node that works on the frame state S shared by all nodes of its graph.
// The framework that creates the node sets the state before the first pass.
template <typename S>
class ProcessNode : public BaseNode {
 public:
  ProcessNode(std::string name, bool threaded) : BaseNode(std::move(name), threaded) {}

  void setFrameState(S* frameState) { mFrameState = frameState; }
  S* getFrameState() const { return mFrameState; }

 protected:
  S* mFrameState = nullptr;  // not owned
};

}  // namespace KYRSDK
