#include "KYRSDK/ObjectTracker/Node/SLAMNode.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SLAMNode, KnownPointsAreSpreadOverTheTargetKeypoints) {
  struct Case {
    std::size_t keypoints;
    std::size_t count, step;
  };
  const Case cases[] = {{0, 0, 1}, {1, 1, 1}, {400, 400, 1}, {500, 500, 1}, {501, 500, 1}, {999, 500, 1},
                        {1000, 500, 2}, {1234, 500, 2}, {1500, 500, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keypoints);
    const std::vector<std::size_t> indices = KYRSDK::SLAMNode::selectKnownPointIndices(c.keypoints);
    ASSERT_EQ(indices.size(), c.count);
    for (std::size_t i = 0; i < indices.size(); ++i) ASSERT_EQ(indices[i], i * c.step);
  }
}

}  // namespace
