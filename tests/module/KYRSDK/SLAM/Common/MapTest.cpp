#include <gtest/gtest.h>

#include "KYRSDK/SLAM/Common/Map.h"

namespace {

using KYRSDK::MapElementId;
using KYRSDK::SLAM::Map;
using KYRSDK::SLAM::MapPoint;

MapPoint Point(std::int64_t id, double x) {
  MapPoint point;
  point.mID = MapElementId{id, 0};
  point.mPos = Eigen::Vector3d(x, 2 * x, 3 * x);
  return point;
}

Map SourceMap() {
  Map map;
  map.mIsActive = false;
  map.mName = "office";
  map.mVersion = 7;
  for (int id = 1; id <= 3; ++id) map.mMapPoints.emplace(MapElementId{id, 0}, Point(id, id));
  return map;
}

TEST(SLAMMap, AssigningIntoAnEmptyMapCopiesEverything) {
  const Map source = SourceMap();
  Map target;
  target = source;
  EXPECT_FALSE(target.mIsActive);
  EXPECT_EQ(target.mName, "office");
  EXPECT_EQ(target.mVersion.load(), 7u);
  ASSERT_EQ(target.mMapPoints.size(), 3u);
  EXPECT_EQ(target.mMapPoints.at(MapElementId{2, 0}).mPos, Eigen::Vector3d(2, 4, 6));
}

TEST(SLAMMap, AssigningMergesAndKeepsThePointsTheTargetHas) {
  Map target;
  target.mName = "old";
  target.mMapPoints.emplace(MapElementId{2, 0}, Point(2, -5));   // also in the source
  target.mMapPoints.emplace(MapElementId{9, 0}, Point(9, 9));    // only here
  target = SourceMap();
  EXPECT_EQ(target.mName, "office");
  EXPECT_EQ(target.mMapPoints.size(), 4u);
  EXPECT_EQ(target.mMapPoints.at(MapElementId{2, 0}).mPos.x(), -5) << "an existing point keeps its fields";
  EXPECT_EQ(target.mMapPoints.count(MapElementId{9, 0}), 1u);
}

TEST(SLAMMap, SelfAssignmentAndCopyLeaveTheMapAsItWas) {
  Map map = SourceMap();
  Map& alias = map;
  map = alias;
  EXPECT_EQ(map.mMapPoints.size(), 3u);
  const Map copy(map);
  EXPECT_EQ(copy.mVersion.load(), 7u);
  EXPECT_EQ(copy.mMapPoints.size(), 3u);
}

}  // namespace
