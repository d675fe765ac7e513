#pragma once

// Plain records passed across the library boundary. Field order, widths and
// meaning are part of the interface; this header needs only the standard library.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace HALVORN {

// Target kind codes, shared with the core's targets and per-frame results.
enum class TargetType : std::int32_t {
  None = 0,
  Image = 1,
  QRCode = 2,
  CAD = 3,
  Map = 4,
};

// Value of getFrameworkState. There is no state 2.
enum class FrameworkState : std::int32_t {
  Idle = 0,
  Running = 1,
  Stopped = 3,
};

// Camera intrinsics: pixels, with radial-tangential distortion k1, k2, p1, p2, k3.
struct CameraCalibration {
  std::int32_t mWidth = 0;
  std::int32_t mHeight = 0;
  double mFx = 0.0;
  double mFy = 0.0;
  double mCx = 0.0;
  double mCy = 0.0;
  std::array<double, 5> mDistortion{};
};

// An 8-bit image of N interleaved channels, rows packed one after the other:
// exactly mWidth * N bytes per row are read and written from the start of
// mData. On input mStride only has to be non-zero; on output it is the row length.
template <std::uint8_t N>
struct Image {
  std::vector<std::uint8_t> mData;
  std::int32_t mWidth = 0;
  std::int32_t mHeight = 0;
  std::uint8_t mChannels = N;
  std::int32_t mStride = 0;
};

// One target's result for a frame. The rotation matrix is stored row by row.
struct TrackingResult {
  std::string mName;
  std::int32_t mType = static_cast<std::int32_t>(TargetType::None);
  std::int32_t mTracked = 0;
  std::int64_t mFrameId = 0;
  std::array<double, 3> mPosition{};
  std::array<double, 9> mRotation{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
};

// A loaded target and its bounding box in target coordinates.
struct TargetInformation {
  std::string mName;
  std::int32_t mType = static_cast<std::int32_t>(TargetType::None);
  std::array<double, 3> mMin{};
  std::array<double, 3> mMax{};
  bool mEnabled = true;
};

struct Point3D {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

// Reserved record; always returned zeroed.
struct CADModel {
  std::array<std::uint8_t, 48> mReserved{};
};
static_assert(sizeof(CADModel) == 48, "CADModel is 48 bytes");

}  // namespace HALVORN
