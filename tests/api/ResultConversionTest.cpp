/*
 * Checks the conversion of the SDK's per-target results and map point samples into the interface's
 * types. Positions and map points keep x and negate y and z for every target type. Rotations, read
 * as row-major arrays, become F·R·F with F = diag(1, −1, −1) for types 1, 2 and 4, but F·R for
 * type 3. Status 3 comes out as tracked and status 0 as not, and the pose is converted either way.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ResultConversion.h"

using namespace HALVORN;

namespace {

KYRSDK::TargetResult Result(int type, int status, const Eigen::Quaterniond& rotation, const Eigen::Vector3d& t) {
  KYRSDK::TargetResult result;
  result.mType = type;
  result.mStatus = status;
  // Frame key 41 lets every case check that it comes out as mFrameId.
  result.mKey = KYRSDK::FrameKey(41);
  result.mPose = KYRVision::SE3(rotation, t);
  return result;
}

}  // namespace

TEST(ResultConversion, AxesFlipYAndZPerTargetType) {
  // With s = √0.5 = cos 45° = sin 45°, the quaternion below is a 90° turn about z, R = [0 −1 0; 1
  // 0 0; 0 0 1]. F·R·F negates its off-diagonal 1 and −1 to give the image row, and F·R negates
  // rows 1 and 2 to give the CAD row.
  const double s = std::sqrt(0.5);
  const Eigen::Quaterniond identity = Eigen::Quaterniond::Identity();
  const Eigen::Quaterniond quarterTurnZ(s, 0, 0, s);  // w, x, y, z
  struct Case {
    const char* what;
    int type;
    Eigen::Quaterniond rotation;
    std::array<double, 9> expected;
  };
  const Case cases[] = {
      {"image, identity", 1, identity, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"QR code, identity", 2, identity, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"map, identity", 4, identity, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"CAD, identity", 3, identity, {1, 0, 0, 0, -1, 0, 0, 0, -1}},
      {"image, quarter turn about z", 1, quarterTurnZ, {0, 1, 0, -1, 0, 0, 0, 0, 1}},
      {"CAD, quarter turn about z", 3, quarterTurnZ, {0, -1, 0, -1, 0, 0, 0, 0, -1}},
  };
  for (const Case& c : cases) {
    std::unordered_map<std::string, KYRSDK::TargetResult> results{{"t", Result(c.type, 3, c.rotation, {1, 2, 3})}};
    const TrackingResult out = convertTrackingResults(results).at("t");
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(out.mRotation[i], c.expected[i], 1e-12) << c.what << " entry " << i;
    EXPECT_EQ(out.mPosition, (std::array<double, 3>{1, -2, -3})) << c.what;
    EXPECT_EQ(out.mType, c.type);
    EXPECT_EQ(out.mTracked, 1);
    EXPECT_EQ(out.mFrameId, 41);
    EXPECT_EQ(out.mName, "t");
  }
}

TEST(ResultConversion, LostTargetsKeepTheirPoseButAreNotTracked) {
  std::unordered_map<std::string, KYRSDK::TargetResult> results{
      {"lost", Result(1, 0, Eigen::Quaterniond::Identity(), {0, 0, 5})}};
  const TrackingResult out = convertTrackingResults(results).at("lost");
  EXPECT_EQ(out.mTracked, 0);
  EXPECT_EQ(out.mPosition[2], -5.0);
}

TEST(ResultConversion, MapPointsFlipYAndZLikeTranslations) {
  KYRSDK::MapPointSample sample;
  sample.mX = 1.0;
  sample.mY = 2.0;
  sample.mZ = 3.0;
  const Point3D point = convertMapPoint(sample);
  EXPECT_EQ(point.x, 1.0);
  EXPECT_EQ(point.y, -2.0);
  EXPECT_EQ(point.z, -3.0);
}
