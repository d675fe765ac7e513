#include "KYRSDK/ObjectTracker/Tracker/KeypointGrid.h"

#include <algorithm>
#include <cmath>

#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"

namespace KYRSDK {
namespace {

// Cell index along one axis; positions on the far edge fall into the last cell.
int CellIndex(double position, double origin, double scale, int cells) {
  const double index = std::trunc((position - origin) * scale);
  return int(std::min(std::max(index, 0.0), double(cells - 1)));
}

}  // namespace

KeypointGrid::KeypointGrid(const ImageTargetTrackingModel& model) {
  const TargetModelPointTable& points = model.mPoints;
  if (points.empty()) return;

  Eigen::Vector2d lowest = Eigen::Vector2d::Constant(HUGE_VAL);
  Eigen::Vector2d highest = Eigen::Vector2d::Constant(-HUGE_VAL);
  for (const auto& [id, point] : points) {
    lowest = lowest.cwiseMin(point.mLevelPositions.front());
    highest = highest.cwiseMax(point.mLevelPositions.front());
  }
  mOrigin = lowest;
  mSize = highest - lowest;
  mCellScale.x() = mSize.x() > 0.0 ? kColumns / mSize.x() : 0.0;
  mCellScale.y() = mSize.y() > 0.0 ? kRows / mSize.y() : 0.0;

  for (const auto& [id, point] : points) {
    const Eigen::Vector2d& position = point.mLevelPositions.front();
    const int column = CellIndex(position.x(), mOrigin.x(), mCellScale.x(), kColumns);
    const int row = CellIndex(position.y(), mOrigin.y(), mCellScale.y(), kRows);
    mCells[column + kColumns * row].push_back(&point);
  }
  // Equal scores are ordered by id, so the spread order does not depend on
  // the model table's iteration order.
  for (auto& cell : mCells)
    std::sort(cell.begin(), cell.end(), [](const TargetModelPoint* a, const TargetModelPoint* b) {
      return a->mScore != b->mScore ? a->mScore > b->mScore : a->mId.mId < b->mId.mId;
    });

  mSpreadOrder.reserve(points.size());
  for (std::size_t sweep = 0; mSpreadOrder.size() < points.size(); ++sweep)
    for (const auto& cell : mCells)
      if (cell.size() > sweep) mSpreadOrder.push_back(std::uint64_t(cell[sweep]->mId.mId));
}

}  // namespace KYRSDK
