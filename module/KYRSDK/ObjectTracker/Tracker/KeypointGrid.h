#pragma once

#include <Eigen/Core>
#include <array>
#include <cstdint>
#include <vector>

namespace KYRSDK {

class ImageTargetTrackingModel;
struct TargetModelPoint;

// Spreads the keypoints of a target over a 12 x 10 grid of its bounding box,
// so that the first ids of the spread order cover the whole target instead
// of clustering where the corner scores are highest.
class KeypointGrid {
 public:
  static constexpr std::uint8_t kColumns = 12;
  static constexpr std::uint8_t kRows = 10;
  static constexpr int kCells = kColumns * kRows;

  // Reads the model's level-0 keypoint positions; the cells point into the
  // model, which must outlive the grid.
  explicit KeypointGrid(const ImageTargetTrackingModel& model);

  // Keypoint ids: the best keypoint of every cell (cells row by row), then
  // the second best of every cell, and so on until every keypoint is listed.
  const std::vector<std::uint64_t>& spreadOrder() const { return mSpreadOrder; }
  // Row-major (index = column + 12 row), each cell best score first.
  const std::vector<const TargetModelPoint*>& cell(int column, int row) const {
    return mCells[column + kColumns * row];
  }

  const Eigen::Vector2d& origin() const { return mOrigin; }
  const Eigen::Vector2d& size() const { return mSize; }

 private:
  Eigen::Vector2d mOrigin = Eigen::Vector2d::Zero();
  Eigen::Vector2d mSize = Eigen::Vector2d::Zero();
  // Cells per unit of target-image pixels; 0 on an axis without extent,
  // which then has a single cell.
  Eigen::Vector2d mCellScale = Eigen::Vector2d::Zero();
  std::array<std::vector<const TargetModelPoint*>, kCells> mCells;
  std::vector<std::uint64_t> mSpreadOrder;
};

}  // namespace KYRSDK
