#include "SampleScene.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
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
  const double px = x * pixelsPerMetre + 0.5 * picture.width();
  const double py = y * pixelsPerMetre + 0.5 * picture.height();
  if (px >= 0.0 && py >= 0.0 && px < picture.width() && py < picture.height()) {
    if (scene.mSampling == PictureSampling::Bilinear) return SampleBilinear(picture, px - 0.5, py - 0.5);
    const auto& pixel = picture.at(int(px), int(py));
    return Eigen::Vector3d(pixel[0], pixel[1], pixel[2]);
  }
  if (std::abs(x) < 0.5 * scene.mPictureWidth + scene.mBorderWidth &&
      std::abs(y) < 0.5 * scene.pictureHeight() + scene.mBorderWidth)
    return Eigen::Vector3d::Constant(255.0);

  const KYRVision::ImageRGB& photo = scene.mBackground;
  const double metresPerPixel = scene.mBackgroundWidth / photo.width();
  return SampleBilinear(photo, x / metresPerPixel + scene.mBackgroundAnchor.x() * photo.width() - 0.5,
                        y / metresPerPixel + scene.mBackgroundAnchor.y() * photo.height() - 0.5);
}

}  // namespace

double PlanarScene::pictureHeight() const {
  return mPicture.width() > 0 ? mPictureWidth * mPicture.height() / mPicture.width() : 0.0;
}

PlanarScene SymbolScene(const KYRVision::ImageGray& symbol, double width, double quietZoneModules) {
  PlanarScene scene;
  scene.mPicture = KYRVision::ConvertGrayToRGB(symbol);
  scene.mPictureWidth = width;
  scene.mBorderWidth = width * quietZoneModules / 25.0;
  scene.mSampling = PictureSampling::Nearest;
  return scene;
}

KYRVision::SE3 TrajectoryPose(int index, int count) {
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
  const Eigen::Matrix3d rayToPlane = planeToRay.inverse();
  // Without distortion pixels go to the plane in one product.
  const Eigen::Matrix3d imageToPlane = (camera.intrinsicMatrix() * planeToRay).inverse();
  const bool distorted = !camera.distortion().isZero();

  KYRVision::ImageRGB view(camera.width(), camera.height());
  const int n = std::max(1, supersampling);
  const double weight = 1.0 / (n * n);
  KYRVision::parallelFor(std::size_t(view.height()), [&](std::size_t row) {
    const int y = int(row);
    for (int x = 0; x < view.width(); ++x) {
      Eigen::Vector3d sum = Eigen::Vector3d::Zero();
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          const Eigen::Vector2d image(x + (i + 0.5) / n - 0.5, y + (j + 0.5) / n - 0.5);
          const Eigen::Vector3d plane = distorted ? Eigen::Vector3d(rayToPlane * camera.unproject(image).homogeneous())
                                                  : Eigen::Vector3d(imageToPlane * image.homogeneous());
          // A ray that misses the plane sees a plain grey.
          sum += plane.z() > 0.0 ? SceneColour(scene, plane.x() / plane.z(), plane.y() / plane.z())
                                 : Eigen::Vector3d::Constant(128.0);
        }
      auto& pixel = view.at(x, y);
      for (int c = 0; c < 3; ++c) pixel[c] = std::uint8_t(std::clamp(std::lround(sum[c] * weight), 0L, 255L));
    }
  });
  return view;
}

void AddSensorNoise(KYRVision::ImageRGB& image, double sigma, std::uint32_t seed) {
  // The sum of four uniform bytes is close enough to a normal distribution
  // for sensor noise, and much cheaper to draw.
  constexpr double kMean = 4 * 255 / 2.0;
  const double standardDeviation = std::sqrt(4 * (256.0 * 256.0 - 1.0) / 12.0);
  std::mt19937 rng(seed);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      for (int c = 0; c < 3; ++c) {
        const std::uint32_t bits = rng();
        const double sum = (bits & 0xff) + (bits >> 8 & 0xff) + (bits >> 16 & 0xff) + (bits >> 24);
        auto& value = image.at(x, y)[c];
        value = std::uint8_t(std::clamp(std::lround(value + sigma * (sum - kMean) / standardDeviation), 0L, 255L));
      }
}

}  // namespace KYRSample
