#pragma once

#include <Eigen/Core>
#include <cstdint>

#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"

namespace KYRTest {

// Adds a keypoint with the given level-0 position and score; its object
// point is the position in target-image units.
inline void AddModelPoint(KYRSDK::ImageTargetTrackingModel& model, std::int64_t id, const Eigen::Vector2d& position,
                          double score = 1.0) {
  KYRSDK::TargetModelPoint point;
  point.mId = KYRSDK::MapElementId{id, 255};
  point.mObjectPoint = Eigen::Vector3d(position.x(), position.y(), 0.0);
  for (double scale : model.mScaleTables.mScales) point.mLevelPositions.push_back(scale * position);
  point.mScore = score;
  model.mPoints.emplace(point.mId, point);
}

}  // namespace KYRTest
