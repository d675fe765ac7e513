/*
 * Projects 3D points through a camera and pose to integer pixels and draws the results as plain
 * line segments. ProjectToPixel moves a point by the pose, rejects it unless it lies in front of
 * the camera, and rounds the projection to a pixel that fits int. DrawProjectedSegment draws only
 * when both ends project, and DrawAxes and DrawProjectedQuad are built on it.
 */
#include "KYRVision/Image/Draw/Draw.h"

#include <cmath>

namespace KYRVision {

namespace {

// Truncating these to int32 is defined; anything outside is not.
constexpr double kIntLow = -2147483649.0;
constexpr double kIntHigh = 2147483648.0;

}  // namespace

void DrawProjectedSegment(const Camera& camera, const SE3& pose, const Eigen::Vector3d& from,
                          const Eigen::Vector3d& to, const PixelRGB& color, ImageRGB& image, std::uint8_t thickness) {
  Eigen::Vector2i a, b;
  if (ProjectToPixel(camera, pose, from, a) && ProjectToPixel(camera, pose, to, b))
    DrawLine(image, a, b, color, thickness, false);
}

bool ProjectToPixel(const Camera& camera, const SE3& pose, const Eigen::Vector3d& point, Eigen::Vector2i& pixel) {
  const Eigen::Vector3d inCamera = pose * point;
  // A point behind the camera projects to a mirrored pixel: not drawable.
  if (!(inCamera.z() > 0.0)) return false;
  const Eigen::Vector2d rounded = camera.project(inCamera) + Eigen::Vector2d(0.5, 0.5);
  // This is also written as a negated range test, so NaN coordinates fail it as well.
  if (!(rounded.x() > kIntLow && rounded.x() < kIntHigh && rounded.y() > kIntLow && rounded.y() < kIntHigh))
    return false;
  // Adding 0.5 and truncating turns 10.6 into 11 and 10.4 into 10.
  pixel = Eigen::Vector2i(int(rounded.x()), int(rounded.y()));
  return true;
}

void DrawAxes(const Camera& camera, const SE3& pose, ImageRGB& image, std::uint8_t thickness, double axisLength) {
  const Eigen::Vector3d origin = Eigen::Vector3d::Zero();
  // Each axis runs from the origin of the point frame for axisLength: x red, y green, z blue.
  DrawProjectedSegment(camera, pose, origin, Eigen::Vector3d(axisLength, 0, 0), ColorPalette::Red.mRGB, image,
                       thickness);
  DrawProjectedSegment(camera, pose, origin, Eigen::Vector3d(0, axisLength, 0), ColorPalette::Green.mRGB, image,
                       thickness);
  DrawProjectedSegment(camera, pose, origin, Eigen::Vector3d(0, 0, axisLength), ColorPalette::Blue.mRGB, image,
                       thickness);
}

void DrawProjectedQuad(const Camera& camera, const SE3& pose, const std::vector<Eigen::Vector3d>& points,
                       const PixelRGB& color, ImageRGB& image, std::uint8_t thickness) {
  if (points.size() < 4) return;
  // The sides 0-1, 1-2, 2-3 and 3-0 outline the first four points; any further points are ignored.
  const int sides[4][2] = {{0, 1}, {1, 2}, {2, 3}, {0, 3}};
  for (const auto& side : sides)
    DrawProjectedSegment(camera, pose, points[side[0]], points[side[1]], color, image, thickness);
}

}  // namespace KYRVision
