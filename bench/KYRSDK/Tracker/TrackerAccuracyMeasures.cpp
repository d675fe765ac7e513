#include "TrackerAccuracyMeasures.h"

#include <cstdint>
#include <vector>

#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "KYRSDK/ObjectTracker/Tracker/TargetRuntimeData.h"

namespace KYRBench {

int CandidatesInView(const KYRSDK::TargetRuntimeData& state, const KYRVision::Camera& camera,
                     const KYRVision::SE3& cameraFromTarget, double marginPixels) {
  const KYRSDK::TargetModelPointTable& points = state.mModel->mPoints;
  int count = 0;
  for (const std::uint64_t id : state.mCandidates[0]) {
    const auto found = points.find(KYRSDK::MapElementId{std::int64_t(id), 255});
    if (found == points.end()) continue;
    const Eigen::Vector3d point = cameraFromTarget * found->second.mObjectPoint;
    if (!(point.z() > 0.0)) continue;
    const Eigen::Vector2d pixel = camera.project(point);
    count += pixel.x() >= marginPixels && pixel.x() < camera.width() - marginPixels && pixel.y() >= marginPixels &&
             pixel.y() < camera.height() - marginPixels;
  }
  return count;
}

}  // namespace KYRBench
