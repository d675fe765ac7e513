// Included first: the public records must build from the standard library alone.
#include "HALVORN/Types.h"

#include <gtest/gtest.h>

#include <type_traits>

using namespace HALVORN;

// The enum values are fixed interface codes stored in 32 bits. FrameworkState skips 2, so Stopped
// is 3.
TEST(InterfaceRecords, CodesMatchTheInterface) {
  EXPECT_EQ(static_cast<int>(TargetType::None), 0);
  EXPECT_EQ(static_cast<int>(TargetType::Image), 1);
  EXPECT_EQ(static_cast<int>(TargetType::QRCode), 2);
  EXPECT_EQ(static_cast<int>(TargetType::CAD), 3);
  EXPECT_EQ(static_cast<int>(TargetType::Map), 4);
  EXPECT_EQ(static_cast<int>(FrameworkState::Idle), 0);
  EXPECT_EQ(static_cast<int>(FrameworkState::Running), 1);
  EXPECT_EQ(static_cast<int>(FrameworkState::Stopped), 3);
  static_assert(sizeof(TargetType) == 4 && sizeof(FrameworkState) == 4, "32-bit codes");
}

// A default result has an empty name, type 0, untracked, frame 0, zero position and a rotation
// holding the nine entries of the identity matrix.
TEST(InterfaceRecords, DefaultTrackingResultIsUntrackedIdentity) {
  const TrackingResult result;
  EXPECT_TRUE(result.mName.empty());
  EXPECT_EQ(result.mType, 0);
  EXPECT_EQ(result.mTracked, 0);
  EXPECT_EQ(result.mFrameId, 0);
  EXPECT_EQ(result.mPosition, (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(result.mRotation, (std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

// A default image has no data, zero size and stride, and its channel count fixed by the template
// argument.
TEST(InterfaceRecords, DefaultImagesAreEmptyWithTheirChannelCount) {
  const Image<3> rgb;
  EXPECT_TRUE(rgb.mData.empty());
  EXPECT_EQ(rgb.mWidth, 0);
  EXPECT_EQ(rgb.mHeight, 0);
  EXPECT_EQ(rgb.mChannels, 3);
  EXPECT_EQ(rgb.mStride, 0);
  EXPECT_EQ(Image<4>().mChannels, 4);
}

// The records are plain values: CADModel is exactly 48 bytes with zeroed reserved bytes, the
// records checked are trivially copyable, and none has virtual functions. A default
// TargetInformation starts enabled.
TEST(InterfaceRecords, PlainValueRecords) {
  const CameraCalibration calibration;
  EXPECT_EQ(calibration.mWidth, 0);
  EXPECT_EQ(calibration.mDistortion, (std::array<double, 5>{}));
  const TargetInformation info;
  EXPECT_TRUE(info.mEnabled);
  EXPECT_EQ(info.mType, 0);
  const Point3D point;
  EXPECT_EQ(point.x + point.y + point.z, 0.0);

  static_assert(sizeof(CADModel) == 48, "48-byte record");
  const CADModel model;
  for (auto byte : model.mReserved) EXPECT_EQ(byte, 0);
  static_assert(std::is_trivially_copyable<CameraCalibration>::value, "plain record");
  static_assert(std::is_trivially_copyable<Point3D>::value && std::is_trivially_copyable<CADModel>::value,
                "plain records");
  static_assert(!std::is_polymorphic<TrackingResult>::value && !std::is_polymorphic<TargetInformation>::value,
                "no virtual functions");
}
