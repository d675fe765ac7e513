#pragma once

#include <cstdint>
#include <vector>

namespace KYRSDK {

// The integer offsets (dx, dy) with dx^2 + dy^2 <= r^2, rim included, as one
// span of dx per row offset dy = -r .. r (entry 0 is dy = -r).
struct CircularSearchMask {
  struct RowSpan {
    std::int32_t mMinDx;
    std::int32_t mMaxDx;
  };

  // A negative radius gives no rows.
  explicit CircularSearchMask(std::int32_t radius);

  std::int32_t mRadius;
  std::vector<RowSpan> mRows;
};

}  // namespace KYRSDK
