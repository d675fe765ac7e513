#pragma once

#include <cstdint>
#include <vector>

#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Geometry/SE3.h"
#include "KYRVision/Image/Image.h"

namespace KYRSample {

// How the renderer reads the picture: a symbol keeps its module edges
// sharp, a photograph is interpolated.
enum class PictureSampling { Nearest, Bilinear };

// A flat scene: a picture (a symbol or a photograph) with a white border,
// stuck on a background photograph that is repeated mirror-wise beyond its
// edges. Plane coordinates are metres with the origin at the picture's
// centre, x to the right and y down as in the picture, z = 0; the picture
// spans +-width / 2 by +-height / 2, its height keeping its aspect.
struct PlanarScene {
  KYRVision::ImageRGB mPicture;
  double mPictureWidth = 0.1;         // metres
  double mBorderWidth = 0.0;          // metres of white around the picture
  PictureSampling mSampling = PictureSampling::Nearest;
  KYRVision::ImageRGB mBackground;
  double mBackgroundWidth = 0.6;      // metres; the height keeps the photograph's aspect
  // The point of the photograph under the picture's centre, in fractions of its width and height.
  Eigen::Vector2d mBackgroundAnchor = Eigen::Vector2d(0.5, 0.5);

  double pictureHeight() const;
};

// The scene of a 25 x 25 module symbol (square, module edges on pixel edges)
// `width` metres wide, with a white quiet zone of `quietZoneModules` modules.
// The background is left to the caller.
PlanarScene SymbolScene(const KYRVision::ImageGray& symbol, double width, double quietZoneModules = 4.0);

// Pose of the scene plane in the camera frame (x right, y down, z forward)
// at frame `index` of a `count`-frame sequence: a closed loop that tilts the
// picture up to about 30 degrees while it moves and approaches.
KYRVision::SE3 TrajectoryPose(int index, int count);

// The camera's view of the scene at the pose, with `supersampling` x
// `supersampling` samples per pixel. Pixel (x, y) is centred on the image
// point (x, y), the convention of Camera::project; the camera's lens
// distortion bends the view as Camera::project would.
KYRVision::ImageRGB RenderView(const KYRVision::Camera& camera, const KYRVision::SE3& pose,
                               const PlanarScene& scene, int supersampling);

// One bounded plane of a scene of several, painted like a PlanarScene.
struct ScenePlane {
  KYRVision::SE3 mWorldFromPlane;  // plane point (x, y, 0), metres, to world
  Eigen::Vector2d mHalfSize = Eigen::Vector2d::Constant(0.5);  // the plane spans |x|, |y| up to these, metres
  PlanarScene mScene;
};

struct SceneView {
  KYRVision::ImageRGB mImage;
  // The world point seen at each pixel centre, row-major; NaN where no plane is.
  std::vector<Eigen::Vector3d> mWorldPoints;
};

// The camera's view of several planes at the camera pose (world to camera),
// each pixel showing the nearest plane in front of the camera (plain grey
// where none is), with `supersampling` x `supersampling` samples per pixel
// and the camera's lens distortion as RenderView has them. Pixels whose
// unprojection does not lead back to them (beyond the fold of a strong
// barrel lens) see nothing.
SceneView RenderSceneView(const KYRVision::Camera& camera, const KYRVision::SE3& cameraFromWorld,
                          const std::vector<ScenePlane>& planes, int supersampling);

// Adds Gaussian noise of the given standard deviation, the same for a seed.
void AddSensorNoise(KYRVision::ImageRGB& image, double sigma, std::uint32_t seed);

// Each pixel becomes the mean of the `length` pixels of its row that the
// scene swept past it during the exposure, centred on it (edge pixels repeat).
void HorizontalMotionBlur(KYRVision::ImageRGB& frame, int length);

// The exposure's gain on every channel, saturating at white.
void ApplyGain(KYRVision::ImageRGB& frame, double gain);

}  // namespace KYRSample
