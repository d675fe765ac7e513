#pragma once

#include <deque>
#include <map>
#include <string>

#include "KYRSDK/ObjectTracker/Framework/BaseNode.h"

namespace KYRSDK {

// Named nodes joined by directed edges between names. A derived framework
// owns its nodes, picks the root and stores the execution order once its
// graph is complete; run() makes one pass over that order.
class Framework {
 public:
  Framework() = default;
  virtual ~Framework() = default;
  Framework(const Framework&) = delete;
  Framework& operator=(const Framework&) = delete;

  virtual bool initialize() { return true; }
  // Registers the node under its name; a name already taken keeps its node.
  virtual bool addNode(BaseNode* node);
  // Appends the edge (name of from -> name of to); neither needs registering.
  virtual void connectNodes(BaseNode* from, BaseNode* to);
  virtual void run() = 0;

  // Breadth-first from the root; children in the order their edges were
  // added; edges to unregistered names are skipped. A node reachable along
  // two paths appears twice; an edge back to a node on the current path is
  // skipped, so a cycle cannot make the walk endless.
  std::deque<BaseNode*> computeExecutionOrder() const;
  BaseNode* getNode(const std::string& name) const;

  BaseNode* getRoot() const { return mRoot; }
  const std::deque<BaseNode*>& getExecutionOrder() const { return mExecutionOrder; }

 protected:
  BaseNode* mRoot = nullptr;                      // not owned
  std::deque<BaseNode*> mExecutionOrder;          // not owned
  std::map<std::string, BaseNode*> mNodes;        // not owned
  std::multimap<std::string, std::string> mEdges; // equal sources keep insertion order
};

}  // namespace KYRSDK
