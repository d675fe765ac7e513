#include "TrackerAccuracyMeasures.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "KYRSDK/ObjectTracker/Tracker/TargetRuntimeData.h"

namespace KYRBench {
namespace {

using Polygon = std::vector<Eigen::Vector2d>;

double Area(const Polygon& polygon) {
  double twice = 0.0;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const Eigen::Vector2d& a = polygon[i];
    const Eigen::Vector2d& b = polygon[(i + 1) % polygon.size()];
    twice += a.x() * b.y() - b.x() * a.y();
  }
  return 0.5 * std::abs(twice);
}

// The part of the polygon on the side of the line where inside(p) >= 0
// (Sutherland-Hodgman, one edge of the clip window).
template <typename Side>
Polygon ClipBy(const Polygon& polygon, const Side& inside) {
  Polygon clipped;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const Eigen::Vector2d& a = polygon[i];
    const Eigen::Vector2d& b = polygon[(i + 1) % polygon.size()];
    const double sa = inside(a), sb = inside(b);
    if (sa >= 0.0) clipped.push_back(a);
    if ((sa >= 0.0) != (sb >= 0.0)) clipped.push_back(a + (b - a) * (sa / (sa - sb)));
  }
  return clipped;
}

}  // namespace

double ShareInView(const KYRVision::Camera& camera, const KYRVision::SE3& cameraFromTarget,
                   const KYRSDK::ImageTargetTrackingModel& model) {
  const Eigen::Vector2d& lt = model.mTargetLeftTopObjPoint;
  const Eigen::Vector2d& rb = model.mTargetRightBottomObjPoint;
  const std::array<Eigen::Vector3d, 4> corners = {
      Eigen::Vector3d(lt.x(), lt.y(), 0.0), Eigen::Vector3d(rb.x(), lt.y(), 0.0), Eigen::Vector3d(rb.x(), rb.y(), 0.0),
      Eigen::Vector3d(lt.x(), rb.y(), 0.0)};
  Polygon outline;
  for (const Eigen::Vector3d& corner : corners) {
    const Eigen::Vector3d point = cameraFromTarget * corner;
    if (!(point.z() > 0.0)) return 0.0;
    outline.push_back(Eigen::Vector2d(camera.fx() * point.x() / point.z() + camera.cx(),
                                      camera.fy() * point.y() / point.z() + camera.cy()));
  }
  const double whole = Area(outline);
  if (!(whole > 0.0)) return 0.0;
  const double width = camera.width(), height = camera.height();
  Polygon visible = ClipBy(outline, [](const Eigen::Vector2d& p) { return p.x(); });
  visible = ClipBy(visible, [&](const Eigen::Vector2d& p) { return width - p.x(); });
  visible = ClipBy(visible, [](const Eigen::Vector2d& p) { return p.y(); });
  visible = ClipBy(visible, [&](const Eigen::Vector2d& p) { return height - p.y(); });
  return visible.size() < 3 ? 0.0 : Area(visible) / whole;
}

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
