/*
 * Resizes grey and colour images into a destination whose size the caller has already set. The
 * half and two-thirds sizes go to dedicated downsamplers and every other size to bilinear
 * sampling, whose code is one template shared by the three pixel types.
 */
#include "KYRVision/Image/Resize.h"

#include <algorithm>
#include <cmath>

#include "KYRVision/Core/Profiling.h"

namespace KYRVision {

bool ResizeImage(const ImageGray& source, ImageGray& destination) {
  KYR_PROFILE_FUNCTION();
  if (source.empty() || destination.empty()) return false;
  const int w = source.width(), h = source.height();
  const int dw = destination.width(), dh = destination.height();
  // Sizes are tested in this order with integer division. A 10 x 10 source picks DownsampleHalf
  // for 5 x 5 and DownsampleTwoThirds for 6 x 6 (10 * 66 / 100). An odd 11 x 11 source still
  // counts 5 x 5 as half.
  if (dw == w / 2 && dh == h / 2) return DownsampleHalf(source, destination);
  if (dw == w * 66 / 100 && dh == h * 66 / 100) return DownsampleTwoThirds(source, destination);
  return ResizeBilinear(source, destination);
}

namespace {

template <typename P>
bool Bilinear(const Image<P>& source, Image<P>& destination) {
  if (source.empty() || destination.empty()) return false;
  const int W = source.width(), H = source.height();
  // The step is source size over destination size: W = 10 into 4 columns gives sx = 2.5, so the
  // columns sample X = 0, 2.5, 5 and 7.5.
  const double sx = double(W) / destination.width();
  const double sy = double(H) / destination.height();
  double Y = 0.0;
  for (int j = 0; j < destination.height(); ++j, Y += sy) {
    // Sample positions accumulate; a neighbour past the last row or column reads that one.
    const int y0 = std::min(int(std::floor(Y)), H - 1);
    const int y1 = std::min(y0 + 1, H - 1);
    const double b = Y - y0;
    const P* top = source.row(y0);
    const P* bottom = source.row(y1);
    P* out = destination.row(j);
    double X = 0.0;
    for (int i = 0; i < destination.width(); ++i, X += sx) {
      const int x0 = std::min(int(std::floor(X)), W - 1);
      const int x1 = std::min(x0 + 1, W - 1);
      const double a = X - x0;
      for (int c = 0; c < P::kChannels; ++c) {
        const double p00 = top[x0][c], p01 = top[x1][c], p10 = bottom[x0][c], p11 = bottom[x1][c];
        const double upper = a * (p01 - p00) + p00;
        const double lower = a * (p11 - p10) + p10;
        // The int conversion truncates toward zero, so a blend of 127.9 stores 127.
        out[i][c] = typename P::Scalar(int(upper + b * (lower - upper)));
      }
    }
  }
  return true;
}

}  // namespace

bool ResizeBilinear(const ImageGray& source, ImageGray& destination) { return Bilinear(source, destination); }
bool ResizeBilinear(const ImageRGB& source, ImageRGB& destination) { return Bilinear(source, destination); }
bool ResizeBilinear(const ImageRGBA& source, ImageRGBA& destination) { return Bilinear(source, destination); }

}  // namespace KYRVision
