#pragma once

#include <cstdint>

#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Geometry/SE3.h"
#include "KYRVision/Image/Image.h"

namespace KYRSample {

// A flat scene: the symbol with a white quiet zone, stuck on a
// photograph that is repeated mirror-wise beyond its edges. Plane coordinates
// are metres with the origin at the symbol's centre, x to the right and y
// down as in the symbol image, z = 0; the symbol spans +-width / 2.
struct PlanarScene {
  KYRVision::ImageGray mSymbol;       // square, module edges on pixel edges
  double mSymbolWidth = 0.1;          // metres
  double mQuietZoneModules = 4.0;     // white border around the symbol
  KYRVision::ImageRGB mBackground;
  double mBackgroundWidth = 0.6;      // metres; the height keeps the photograph's aspect
  // The point of the photograph under the symbol's centre, in fractions of its width and height.
  Eigen::Vector2d mBackgroundAnchor = Eigen::Vector2d(0.5, 0.5);
};

// Pose of the scene plane in the camera frame (x right, y down, z forward)
// at frame `index` of a `count`-frame sequence: a closed loop that tilts the
// symbol up to about 30 degrees while it moves and approaches.
KYRVision::SE3 TrajectoryPose(int index, int count);

// The camera's view of the scene at the pose, with `supersampling` x
// `supersampling` samples per pixel. Pixel (x, y) is centred on the image
// point (x, y), the convention of Camera::project. The camera is taken
// without lens distortion.
KYRVision::ImageRGB RenderView(const KYRVision::Camera& camera, const KYRVision::SE3& pose,
                               const PlanarScene& scene, int supersampling);

// Adds Gaussian noise of the given standard deviation, the same for a seed.
void AddSensorNoise(KYRVision::ImageRGB& image, double sigma, std::uint32_t seed);

}  // namespace KYRSample
