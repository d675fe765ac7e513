/*
 * Renders synthetic camera frames of flat, painted scenes and then degrades them like a sensor
 * would. RenderView (one plane at a pose) and RenderSceneView (several bounded planes in a world)
 * each give RenderSamples a function that turns an image point into a plane point. SceneColour
 * then picks the picture, the white border or the mirror-repeated background, depending on where
 * that point lands. TrajectoryPose supplies the per-frame poses of a closed loop. AddSensorNoise,
 * HorizontalMotionBlur and ApplyGain change a finished frame in place.
 */
#include "SampleScene.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "KYRVision/Core/ParallelFor.h"
#include "KYRVision/Image/ColorConversion.h"

namespace KYRSample {
namespace {

constexpr double kPi = 3.14159265358979323846;

double Degrees(double angle) { return angle * kPi / 180.0; }

// Index into a row of n pixels repeated mirror-wise, edge pixels doubled.
int MirrorIndex(int i, int n) {
  const int period = 2 * n;
  int m = i % period;
  // C++ % keeps the sign of i, so negative indices are first shifted into [0, 2n). With n = 4, i =
  // -1 gives 7 and then 0, and i = 4 gives 3: the row reads ...0 | 0 1 2 3 | 3 2 1 0...
  if (m < 0) m += period;
  return m < n ? m : period - 1 - m;
}

// Bilinear sample at (x, y) in pixels, the image repeated mirror-wise.
Eigen::Vector3d SampleBilinear(const KYRVision::ImageRGB& photo, double x, double y) {
  const int x0 = int(std::floor(x));
  const int y0 = int(std::floor(y));
  const double fx = x - x0;
  const double fy = y - y0;
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  for (int dy = 0; dy < 2; ++dy)
    for (int dx = 0; dx < 2; ++dx) {
      // The four weights always sum to 1, since fx and fy lie in [0, 1).
      const double weight = (dx ? fx : 1.0 - fx) * (dy ? fy : 1.0 - fy);
      const auto& pixel = photo.at(MirrorIndex(x0 + dx, photo.width()), MirrorIndex(y0 + dy, photo.height()));
      sum += weight * Eigen::Vector3d(pixel[0], pixel[1], pixel[2]);
    }
  return sum;
}

// Colour of the plane point (x, y) in metres.
Eigen::Vector3d SceneColour(const PlanarScene& scene, double x, double y) {
  const KYRVision::ImageRGB& picture = scene.mPicture;
  const double pixelsPerMetre = picture.width() / scene.mPictureWidth;
  // The picture's centre sits at the plane origin. A 300-pixel symbol 0.1 m wide has 3000 px/m, so
  // x = -0.05 m gives px = 0, its left edge.
  const double px = x * pixelsPerMetre + 0.5 * picture.width();
  const double py = y * pixelsPerMetre + 0.5 * picture.height();
  if (px >= 0.0 && py >= 0.0 && px < picture.width() && py < picture.height()) {
    // Pixel i covers [i, i + 1) here, so its centre is at i + 0.5, while SampleBilinear expects
    // centres on whole numbers.
    if (scene.mSampling == PictureSampling::Bilinear) return SampleBilinear(picture, px - 0.5, py - 0.5);
    // Truncation picks the pixel whose square holds the point, which keeps module edges sharp.
    const auto& pixel = picture.at(int(px), int(py));
    return Eigen::Vector3d(pixel[0], pixel[1], pixel[2]);
  }
  // The comparison is strict, so the outer edge of the border already shows the background.
  if (std::abs(x) < 0.5 * scene.mPictureWidth + scene.mBorderWidth &&
      std::abs(y) < 0.5 * scene.pictureHeight() + scene.mBorderWidth)
    return Eigen::Vector3d::Constant(255.0);

  const KYRVision::ImageRGB& photo = scene.mBackground;
  const double metresPerPixel = scene.mBackgroundWidth / photo.width();
  // The anchor fraction of the photograph lies under the plane origin. For a 1000-pixel photograph
  // 0.6 m wide with anchor x 0.45, the origin samples x = 449.5, the centre of pixel 450 in the
  // picture convention above.
  return SampleBilinear(photo, x / metresPerPixel + scene.mBackgroundAnchor.x() * photo.width() - 0.5,
                        y / metresPerPixel + scene.mBackgroundAnchor.y() * photo.height() - 0.5);
}

// Renders the camera's view with n x n samples per pixel, each coloured by
// `colourAt` (image point in pixels; pixel (x, y) is centred on (x, y)).
template <typename ColourAt>
KYRVision::ImageRGB RenderSamples(const KYRVision::Camera& camera, int supersampling, const ColourAt& colourAt) {
  KYRVision::ImageRGB view(camera.width(), camera.height());
  // A supersampling below 1 renders one sample per pixel.
  const int n = std::max(1, supersampling);
  const double weight = 1.0 / (n * n);
  // Rows run in parallel, and each row writes only its own pixels.
  KYRVision::parallelFor(std::size_t(view.height()), [&](std::size_t row) {
    const int y = int(row);
    for (int x = 0; x < view.width(); ++x) {
      Eigen::Vector3d sum = Eigen::Vector3d::Zero();
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) sum += colourAt(Eigen::Vector2d(x + (i + 0.5) / n - 0.5, y + (j + 0.5) / n - 0.5));
      auto& pixel = view.at(x, y);
      for (int c = 0; c < 3; ++c) pixel[c] = std::uint8_t(std::clamp(std::lround(sum[c] * weight), 0L, 255L));
    }
  });
  return view;
}

// Where a camera ray (x, y, 1) meets one bounded plane.
class PlaneHitTest {
 public:
  PlaneHitTest(const KYRVision::SE3& cameraFromWorld, const ScenePlane& plane) : mHalfSize(plane.mHalfSize) {
    const KYRVision::SE3 cameraFromPlane = cameraFromWorld * plane.mWorldFromPlane;
    const Eigen::Matrix3d rotation = cameraFromPlane.rotationMatrix();
    Eigen::Matrix3d planeToRay;
    // The matrix [r1 r2 t] takes a plane point (x, y, 1) to the camera point, so its inverse takes
    // a ray back to the plane up to scale.
    planeToRay << rotation.col(0), rotation.col(1), cameraFromPlane.mTranslation;
    // A plane through the camera centre is seen edge-on: never hit.
    mValid = std::abs(planeToRay.determinant()) > 1e-12;
    if (mValid) mRayToPlane = planeToRay.inverse();
  }

  // The plane point and the depth of the hit; false when the ray misses.
  bool hit(const Eigen::Vector3d& ray, Eigen::Vector2d& point, double& depth) const {
    if (!mValid) return false;
    const Eigen::Vector3d plane = mRayToPlane * ray;
    // The negated test also rejects NaN, and a non-positive z means the hit lies behind the
    // camera.
    if (!(plane.z() > 0.0)) return false;
    // The ray is known only up to scale, so dividing by z gives the plane point itself.
    point = plane.head<2>() / plane.z();
    depth = 1.0 / plane.z();  // the camera point is ray / plane.z
    // Point and depth are written even when the hit falls outside the half sizes and false is
    // returned.
    return std::abs(point.x()) <= mHalfSize.x() && std::abs(point.y()) <= mHalfSize.y();
  }

 private:
  Eigen::Matrix3d mRayToPlane = Eigen::Matrix3d::Identity();
  Eigen::Vector2d mHalfSize;
  bool mValid = false;
};

}  // namespace

double PlanarScene::pictureHeight() const {
  // The height follows the picture's aspect: a 300 x 300 picture 0.1 m wide is 0.1 m high. An
  // empty picture gives 0.
  return mPicture.width() > 0 ? mPictureWidth * mPicture.height() / mPicture.width() : 0.0;
}

PlanarScene SymbolScene(const KYRVision::ImageGray& symbol, double width, double quietZoneModules) {
  PlanarScene scene;
  scene.mPicture = KYRVision::ConvertGrayToRGB(symbol);
  scene.mPictureWidth = width;
  // For a 25-module symbol, 4 modules of quiet zone on a 0.1 m symbol make a 0.016 m border.
  scene.mBorderWidth = width * quietZoneModules / 25.0;
  scene.mSampling = PictureSampling::Nearest;
  return scene;
}

KYRVision::SE3 TrajectoryPose(int index, int count) {
  // At index 0 the phase is 0, giving a -20 degree tilt about x and the plane 0.49 m ahead. At a
  // quarter of the count it gives a 25 degree turn about y at (0.05, 0, 0.42), and at half it
  // gives +20 degrees about x at 0.35 m. Index count would repeat index 0, so the loop closes.
  const double phase = 2.0 * kPi * index / count;
  const Eigen::Matrix3d rotation =
      (Eigen::AngleAxisd(Degrees(8.0) * std::sin(2.0 * phase), Eigen::Vector3d::UnitZ()) *
       Eigen::AngleAxisd(Degrees(-20.0) * std::cos(phase), Eigen::Vector3d::UnitX()) *
       Eigen::AngleAxisd(Degrees(25.0) * std::sin(phase), Eigen::Vector3d::UnitY()))
          .toRotationMatrix();
  const Eigen::Vector3d translation(0.05 * std::sin(phase), 0.025 * std::sin(2.0 * phase),
                                    0.42 + 0.07 * std::cos(phase));
  return KYRVision::SE3(Eigen::Quaterniond(rotation).normalized(), translation);
}

KYRVision::ImageRGB RenderView(const KYRVision::Camera& camera, const KYRVision::SE3& pose,
                               const PlanarScene& scene, int supersampling) {
  // Plane point (x, y, 1) to normalised image point: [r1 r2 t]; its inverse
  // takes rays back to the plane, with a positive last component in front.
  Eigen::Matrix3d planeToRay;
  const Eigen::Matrix3d rotation = pose.rotationMatrix();
  planeToRay << rotation.col(0), rotation.col(1), pose.mTranslation;
  // Only the distorted path uses this inverse.
  const Eigen::Matrix3d rayToPlane = planeToRay.inverse();
  // Without distortion pixels go to the plane in one product.
  const Eigen::Matrix3d imageToPlane = (camera.intrinsicMatrix() * planeToRay).inverse();
  // Any nonzero distortion coefficient switches every sample to Camera::unproject.
  const bool distorted = !camera.distortion().isZero();
  return RenderSamples(camera, supersampling, [&](const Eigen::Vector2d& image) {
    const Eigen::Vector3d plane = distorted ? Eigen::Vector3d(rayToPlane * camera.unproject(image).homogeneous())
                                            : Eigen::Vector3d(imageToPlane * image.homogeneous());
    // A ray that misses the plane sees a plain grey.
    return plane.z() > 0.0 ? SceneColour(scene, plane.x() / plane.z(), plane.y() / plane.z())
                           : Eigen::Vector3d::Constant(128.0);
  });
}

SceneView RenderSceneView(const KYRVision::Camera& camera, const KYRVision::SE3& cameraFromWorld,
                          const std::vector<ScenePlane>& planes, int supersampling) {
  std::vector<PlaneHitTest> tests;
  // Each plane's inverse is built once per view, not once per sample.
  for (const ScenePlane& plane : planes) tests.emplace_back(cameraFromWorld, plane);
  const bool distorted = !camera.distortion().isZero();
  const auto nearestHit = [&](const Eigen::Vector2d& image, Eigen::Vector2d& planePoint) -> int {
    const Eigen::Vector3d ray = camera.unproject(image).homogeneous();
    // A strong barrel lens folds over near the image corners: pixels beyond
    // the fold have no ray, and see nothing.
    if (distorted && !((camera.project(ray) - image).squaredNorm() < 1e-12)) return -1;
    int nearest = -1;
    double nearestDepth = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < tests.size(); ++i) {
      Eigen::Vector2d point;
      double depth = 0.0;
      // The strict < keeps the earlier plane when two hits have the same depth.
      if (tests[i].hit(ray, point, depth) && depth < nearestDepth) {
        nearest = int(i);
        nearestDepth = depth;
        planePoint = point;
      }
    }
    return nearest;
  };

  SceneView view;
  view.mImage = RenderSamples(camera, supersampling, [&](const Eigen::Vector2d& image) {
    Eigen::Vector2d point;
    const int plane = nearestHit(image, point);
    return plane >= 0 ? SceneColour(planes[plane].mScene, point.x(), point.y()) : Eigen::Vector3d::Constant(128.0);
  });
  // Pixels where no plane is hit keep NaN.
  view.mWorldPoints.assign(std::size_t(camera.width()) * camera.height(),
                           Eigen::Vector3d::Constant(std::numeric_limits<double>::quiet_NaN()));
  KYRVision::parallelFor(std::size_t(camera.height()), [&](std::size_t row) {
    for (int x = 0; x < camera.width(); ++x) {
      Eigen::Vector2d point;
      // World points are taken only at pixel centres, whatever the supersampling, so the
      // nearest-plane search runs again here.
      const int plane = nearestHit(Eigen::Vector2d(x, double(row)), point);
      if (plane < 0) continue;
      view.mWorldPoints[row * camera.width() + x] =
          planes[plane].mWorldFromPlane * Eigen::Vector3d(point.x(), point.y(), 0.0);
    }
  });
  return view;
}

void HorizontalMotionBlur(KYRVision::ImageRGB& frame, int length) {
  // With a length of 5 the window spans -2..2. With 4 it spans -1..2, so even lengths lean to the
  // right.
  const int width = frame.width(), first = -(length - 1) / 2;
  std::vector<int> sums(std::size_t(width) * 3);
  for (int y = 0; y < frame.height(); ++y) {
    KYRVision::PixelRGB* row = frame.row(y);
    std::fill(sums.begin(), sums.end(), 0);
    for (int x = 0; x < width; ++x)
      for (int k = first; k < first + length; ++k) {
        // Neighbours beyond the row's ends are clamped, which repeats the edge pixels.
        const KYRVision::PixelRGB& swept = row[std::clamp(x + k, 0, width - 1)];
        for (int c = 0; c < 3; ++c) sums[std::size_t(3 * x + c)] += swept[c];
      }
    // All sums of a row are complete before any pixel of it is written, so no blurred pixel is
    // swept again.
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) row[x][c] = std::uint8_t((sums[std::size_t(3 * x + c)] + length / 2) / length);
  }
}

void ApplyGain(KYRVision::ImageRGB& frame, double gain) {
  for (int y = 0; y < frame.height(); ++y)
    for (int x = 0; x < frame.width(); ++x)
      for (int c = 0; c < 3; ++c) {
        auto& value = frame.at(x, y)[c];
        // The product is rounded and then clamped, so a gain above 1 saturates at 255 and a
        // negative gain gives 0.
        value = std::uint8_t(std::clamp(std::lround(gain * value), 0L, 255L));
      }
}

void AddSensorNoise(KYRVision::ImageRGB& image, double sigma, std::uint32_t seed) {
  // The sum of four uniform bytes is close enough to a normal distribution
  // for sensor noise, and much cheaper to draw.
  constexpr double kMean = 4 * 255 / 2.0;
  // One uniform byte has variance (256² - 1) / 12, and four of them give a mean of 510 and a
  // standard deviation of about 147.8.
  const double standardDeviation = std::sqrt(4 * (256.0 * 256.0 - 1.0) / 12.0);
  // The mt19937 sequence and the fixed loop order make the noise repeat exactly for the same seed.
  std::mt19937 rng(seed);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      for (int c = 0; c < 3; ++c) {
        const std::uint32_t bits = rng();
        // Each 32-bit draw is split into its four bytes, so each channel sample costs one draw.
        const double sum = (bits & 0xff) + (bits >> 8 & 0xff) + (bits >> 16 & 0xff) + (bits >> 24);
        auto& value = image.at(x, y)[c];
        // The sum is scaled to unit deviation and then by sigma; with sigma 2 the largest possible
        // offset is about ±6.9.
        value = std::uint8_t(std::clamp(std::lround(value + sigma * (sum - kMean) / standardDeviation), 0L, 255L));
      }
}

}  // namespace KYRSample
