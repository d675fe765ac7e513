/*
 * Keeps the node graph by name and derives the order of a pass. The order comes from a
 * breadth-first walk from the root in which each visit records its parent, so a child already on
 * the path back to the root is skipped.
 */
#include "KYRSDK/ObjectTracker/Framework/Framework.h"

#include <cstddef>
#include <vector>

namespace KYRSDK {

bool Framework::addNode(BaseNode* node) {
  if (!node) return false;
  return mNodes.emplace(node->getName(), node).second;
}

void Framework::connectNodes(BaseNode* from, BaseNode* to) {
  if (!from || !to) return;
  mEdges.emplace(from->getName(), to->getName());
}

BaseNode* Framework::getNode(const std::string& name) const {
  auto it = mNodes.find(name);
  return it == mNodes.end() ? nullptr : it->second;
}

std::deque<BaseNode*> Framework::computeExecutionOrder() const {
  std::deque<BaseNode*> order;
  if (!mRoot) return order;

  // Each visit remembers the visit it was reached from, which gives the path
  // back to the root for the cycle test.
  struct Visit {
    BaseNode* node;
    std::ptrdiff_t parent;
  };
  std::vector<Visit> visits{{mRoot, -1}};
  auto onPath = [&visits](std::ptrdiff_t from, const BaseNode* node) {
    // Walks the parent links from the given visit up to the root, whose parent is -1.
    for (std::ptrdiff_t i = from; i >= 0; i = visits[std::size_t(i)].parent)
      if (visits[std::size_t(i)].node == node) return true;
    return false;
  };

  for (std::size_t front = 0; front < visits.size(); ++front) {
    BaseNode* node = visits[front].node;
    order.push_back(node);
    auto range = mEdges.equal_range(node->getName());
    for (auto edge = range.first; edge != range.second; ++edge) {
      BaseNode* child = getNode(edge->second);
      // Example: with edges A->B and B->A and root A, the visits are A then B; B's edge back to A
      // is skipped, so the order is A, B.
      if (child && !onPath(std::ptrdiff_t(front), child)) visits.push_back({child, std::ptrdiff_t(front)});
    }
  }
  return order;
}

}  // namespace KYRSDK
