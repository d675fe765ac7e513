/*
 * Converts tracking-core poses, map points and per-target results into the interface's types,
 * flipping the y and z axes on the way out. convertTrackingResults fills one TrackingResult per
 * named core result and passes its pose to convertPose, which builds a row-major rotation from the
 * pose quaternion.
 */
#include "ResultConversion.h"

namespace HALVORN {

void convertPose(const KYRVision::SE3& pose, std::int32_t targetType, TrackingResult& result) {
  // The matrix below is the rotation of a unit quaternion. For example, the identity quaternion
  // (0, 0, 0, 1) gives the identity, which leaves as the identity for most targets and as diag(1,
  // -1, -1) for CAD.
  const double x = pose.mSO3.x(), y = pose.mSO3.y(), z = pose.mSO3.z(), w = pose.mSO3.w();
  const double r[3][3] = {
      {1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
      {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
      {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)},
  };
  const double flip[3] = {1.0, -1.0, -1.0};
  const bool cad = targetType == static_cast<std::int32_t>(TargetType::CAD);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      result.mRotation[3 * row + col] = flip[row] * r[row][col] * (cad ? 1.0 : flip[col]);
  for (int i = 0; i < 3; ++i) result.mPosition[i] = flip[i] * pose.mTranslation[i];
}

Point3D convertMapPoint(const KYRSDK::MapPointSample& sample) { return {sample.mX, -sample.mY, -sample.mZ}; }

std::unordered_map<std::string, TrackingResult> convertTrackingResults(
    const std::unordered_map<std::string, KYRSDK::TargetResult>& results) {
  std::unordered_map<std::string, TrackingResult> converted;
  for (const auto& [name, result] : results) {
    TrackingResult& out = converted[name];
    out.mName = name;
    out.mType = result.mType;
    // Any nonzero core status counts as tracked, so mTracked is only ever 0 or 1.
    out.mTracked = result.mStatus != 0 ? 1 : 0;
    out.mFrameId = result.mKey.mFrameId;
    // The target's own type decides whether the rotation is flipped on both sides or only on the
    // left.
    convertPose(result.mPose, result.mType, out);
  }
  return converted;
}

}  // namespace HALVORN
