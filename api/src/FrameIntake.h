#pragma once

#include <Eigen/Core>

#include "HALVORN/Types.h"
#include "KYRVision/Image/Image.h"
#include "KYRVision/Image/ImageRecycler.h"

namespace HALVORN {

// Turns incoming frames into the colour and grey images of a frame record, in
// storage that lives across frames: every pixel is written once per frame,
// straight from the caller's rows. Used on the caller's thread only.
class FrameIntake {
 public:
  struct Frame {
    KYRVision::ImageRGB mColor;
    KYRVision::ImageGray mGray;
  };

  // The caller's RGB frame at its own size. False, with nothing written, when
  // its bytes are not all there (caller frames are outside input).
  bool fromRGB(const Image<3>& frame, Frame& out);
  // The caller's RGBA frame at the camera's size without alpha; false as above.
  bool fromRGBA(const Image<4>& frame, const Eigen::Vector2i& cameraSize, Frame& out);
  // The grey image of a frame that is already RGB (an image source's).
  KYRVision::ImageGray grayOf(const KYRVision::ImageRGB& color);

 private:
  KYRVision::ImageRecycler<KYRVision::PixelRGB> mColors;
  KYRVision::ImageRecycler<KYRVision::PixelGray> mGrays;
  KYRVision::ImageRecycler<KYRVision::PixelRGBA> mResizeInputs;
  KYRVision::ImageRecycler<KYRVision::PixelRGBA> mResizeOutputs;
};

}  // namespace HALVORN
