/*
 * Fills a frame record's colour and grey images from caller frames, taking storage from per-kind
 * recyclers. Every input is first checked to hold width*height*N packed bytes. RGB frames, and
 * RGBA frames already at the camera size, are then converted row by row. RGBA frames of another
 * size are copied whole, resized bilinearly to the camera size and converted as whole images.
 * grayOf serves frames that arrive already as RGB.
 */
#include "FrameIntake.h"

#include <cstdint>
#include <cstring>

#include "KYRVision/Image/ColorConversion.h"
#include "KYRVision/Image/Resize.h"

namespace HALVORN {
namespace {

// A frame is read only when its bytes are all there: packed rows of
// width * N bytes from the start of the data, whatever the stride says.
template <std::uint8_t N>
bool HoldsWholeFrame(const Image<N>& frame) {
  if (frame.mData.empty() || frame.mStride == 0) return false;
  if (frame.mWidth <= 0 || frame.mHeight <= 0) return false;
  // The product is 64-bit, so large sizes cannot wrap: 640 x 480 RGB needs 921600 bytes, and any
  // bytes beyond that are ignored.
  const std::uint64_t bytes = std::uint64_t(frame.mWidth) * std::uint64_t(frame.mHeight) * N;
  return frame.mData.size() >= bytes;
}

template <std::uint8_t N>
const std::uint8_t* FrameRow(const Image<N>& frame, int y) {
  // Rows are packed, so row y starts at y*width*N: row 2 of a 640-wide RGB frame starts at byte
  // 3840.
  return frame.mData.data() + std::size_t(y) * std::size_t(frame.mWidth) * N;
}

template <typename P>
std::uint8_t* Bytes(P* pixels) {
  return reinterpret_cast<std::uint8_t*>(pixels);
}

}  // namespace

bool FrameIntake::fromRGB(const Image<3>& frame, Frame& out) {
  if (!HoldsWholeFrame(frame)) return false;
  out.mColor = mColors.take(frame.mWidth, frame.mHeight);
  out.mGray = mGrays.take(frame.mWidth, frame.mHeight);
  // Row by row, so the grey conversion reads the row just copied while it is in cache.
  const std::size_t rowBytes = std::size_t(frame.mWidth) * 3;
  for (int y = 0; y < frame.mHeight; ++y) {
    const std::uint8_t* row = FrameRow(frame, y);
    std::memcpy(out.mColor.row(y), row, rowBytes);
    KYRVision::ConvertRGBRowToGray(row, Bytes(out.mGray.row(y)), std::size_t(frame.mWidth));
  }
  return true;
}

bool FrameIntake::fromRGBA(const Image<4>& frame, const Eigen::Vector2i& cameraSize, Frame& out) {
  if (!HoldsWholeFrame(frame)) return false;
  out.mColor = mColors.take(cameraSize);
  out.mGray = mGrays.take(cameraSize);
  if (frame.mWidth == cameraSize.x() && frame.mHeight == cameraSize.y()) {
    for (int y = 0; y < frame.mHeight; ++y) {
      std::uint8_t* color = Bytes(out.mColor.row(y));
      KYRVision::ConvertRGBARowToRGB(FrameRow(frame, y), color, std::size_t(frame.mWidth));
      KYRVision::ConvertRGBRowToGray(color, Bytes(out.mGray.row(y)), std::size_t(frame.mWidth));
    }
    return true;
  }
  // A frame of another size, e.g. 1280 x 720 into a 640 x 480 camera, is first copied whole into
  // an RGBA buffer the resizer can read.
  KYRVision::ImageRGBA input = mResizeInputs.take(frame.mWidth, frame.mHeight);
  std::memcpy(input.mData, frame.mData.data(), std::size_t(frame.mWidth) * std::size_t(frame.mHeight) * 4);
  KYRVision::ImageRGBA resized = mResizeOutputs.take(cameraSize);
  KYRVision::ResizeBilinear(input, resized);
  KYRVision::ConvertRGBAToRGB(resized, out.mColor);
  KYRVision::ConvertRGBToGray(out.mColor, out.mGray);
  return true;
}

KYRVision::ImageGray FrameIntake::grayOf(const KYRVision::ImageRGB& color) {
  KYRVision::ImageGray gray = mGrays.take(color.size());
  KYRVision::ConvertRGBToGray(color, gray);
  return gray;
}

}  // namespace HALVORN
