/*
 * Checks how the framework orders its node graph and registers nodes by name. Each parameterised
 * case builds stub nodes from a name pool, registers some of them, connects edges in a given
 * order, sets a root and compares computeExecutionOrder with the expected node pointers. The cases
 * show a breadth-first walk from the root that lists children in connection order and finishes one
 * level before the next. The walk skips edges to unregistered nodes, reaches the first registered
 * node for a duplicated name and lists a node twice when two paths reach it. In these cases an
 * edge back to the root or to a node on its own path adds nothing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KYRSDK/ObjectTracker/Framework/Framework.h"
#include "KYRSDK/ObjectTracker/Framework/ProcessNode.h"

namespace {

// This node does no work; only its name matters to the graph.
class StubNode : public KYRSDK::ProcessNode<int> {
 public:
  explicit StubNode(std::string name) : ProcessNode(std::move(name), false) {}
  void process() override {}
};

// Exposes mRoot, from which computeExecutionOrder starts, and leaves run empty because only the
// ordering is under test.
class StubFramework : public KYRSDK::Framework {
 public:
  void run() override {}
  void setRoot(KYRSDK::BaseNode* root) { mRoot = root; }
};

// Nodes are named by the pool; several pool entries may share a name.
struct OrderCase {
  // The label becomes the test's name through the lambda passed to the instantiation.
  const char* label;
  std::vector<std::string> pool;
  std::vector<int> registered;                // pool indices, in registration order
  int root;                                   // pool index, -1 for none
  std::vector<std::pair<int, int>> edges;     // pool indices, in connection order
  std::vector<int> expected;                  // pool indices
};

class ExecutionOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(ExecutionOrder, FollowsEdgesBreadthFirst) {
  const OrderCase& c = GetParam();
  std::vector<std::unique_ptr<StubNode>> nodes;
  for (const auto& name : c.pool) nodes.push_back(std::make_unique<StubNode>(name));
  StubFramework graph;
  for (int i : c.registered) graph.addNode(nodes[i].get());
  // Edges are connected whether or not their ends were registered, which lets a case point an edge
  // at an unregistered node.
  for (auto [from, to] : c.edges) graph.connectNodes(nodes[from].get(), nodes[to].get());
  // The root is set last; with no root the walk yields an empty order.
  if (c.root >= 0) graph.setRoot(nodes[c.root].get());

  std::vector<KYRSDK::BaseNode*> expected;
  for (int i : c.expected) expected.push_back(nodes[i].get());
  auto order = graph.computeExecutionOrder();
  // The order is compared as raw pointers, so a duplicated name must resolve to the exact node
  // object that was registered first.
  EXPECT_EQ(std::vector<KYRSDK::BaseNode*>(order.begin(), order.end()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Graphs, ExecutionOrder,
    testing::Values(
        OrderCase{"NoRoot", {"camera", "detector"}, {0, 1}, -1, {{0, 1}}, {}},
        OrderCase{"RootOnly", {"camera"}, {0}, 0, {}, {0}},
        OrderCase{"ChildrenInConnectionOrder", {"camera", "detector", "tracker"}, {0, 1, 2}, 0,
                  {{0, 1}, {0, 2}}, {0, 1, 2}},
        OrderCase{"ChildrenInConnectionOrderReversed", {"camera", "detector", "tracker"}, {0, 1, 2}, 0,
                  {{0, 2}, {0, 1}}, {0, 2, 1}},
        // The object tracker's shape: sinks and SLAM hang below their nodes.
        OrderCase{"BreadthBeforeDepth", {"camera", "detector", "tracker", "detsink", "slam", "posesink"},
                  {0, 1, 2, 3, 4, 5}, 0, {{0, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}}, {0, 1, 2, 3, 4, 5}},
        OrderCase{"LevelsBeforeLaterEdges", {"a", "b", "c", "d", "e"}, {0, 1, 2, 3, 4}, 0,
                  {{0, 1}, {1, 3}, {0, 2}, {2, 4}}, {0, 1, 2, 3, 4}},
        OrderCase{"EdgeToUnregisteredNode", {"camera", "ghost", "tracker"}, {0, 2}, 0, {{0, 1}, {0, 2}}, {0, 2}},
        OrderCase{"DuplicateNameReachesFirst", {"camera", "tracker", "tracker"}, {0, 1, 2}, 0, {{0, 2}}, {0, 1}},
        OrderCase{"DiamondVisitsTwice", {"a", "b", "c", "d"}, {0, 1, 2, 3}, 0,
                  {{0, 1}, {0, 2}, {1, 3}, {2, 3}}, {0, 1, 2, 3, 3}},
        OrderCase{"CycleEndsWalk", {"a", "b", "c"}, {0, 1, 2}, 0, {{0, 1}, {1, 2}, {2, 0}, {2, 1}}, {0, 1, 2}},
        OrderCase{"SelfLoopEndsWalk", {"a"}, {0}, 0, {{0, 0}}, {0}}),
    [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.label); });

// A second node with a name already taken and a null node are both refused. Lookups return the
// first node registered under a name, and null for an unknown name.
TEST(Framework, AddNodeKeepsFirstRegistrationOfAName) {
  StubNode first("camera"), second("camera"), other("tracker");
  StubFramework graph;
  EXPECT_TRUE(graph.addNode(&first));
  EXPECT_FALSE(graph.addNode(&second));
  EXPECT_TRUE(graph.addNode(&other));
  EXPECT_FALSE(graph.addNode(nullptr));
  EXPECT_EQ(graph.getNode("camera"), &first);
  EXPECT_EQ(graph.getNode("tracker"), &other);
  EXPECT_EQ(graph.getNode("missing"), nullptr);
}

}  // namespace
