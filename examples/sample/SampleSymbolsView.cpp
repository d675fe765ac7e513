/*
 * Composites several planar pictures into one camera view, and blurs colour images.
 * RenderSymbolsView renders each placed scene over the whole frame with RenderView. It then copies
 * a later scene's pixels over the result, but only where SeesPicture finds that the pixel's
 * back-projected ray hits that scene's plane inside the picture or its border. A later entry
 * therefore covers earlier ones. BlurImage applies a normalised Gaussian as two separable passes.
 * The horizontal pass writes floats, so the vertical pass reads values that have not been rounded.
 */
#include "SampleSymbolsView.h"

#include <algorithm>
#include <cmath>

#include "KYRVision/Core/ParallelFor.h"

namespace KYRSample {
namespace {

// Whether the ray through the pixel meets the symbol's plane, in front of the
// camera, on the picture or its white border.
bool SeesPicture(const KYRVision::Camera& camera, const PlacedSymbol& symbol, int x, int y) {
  // Unprojecting gives normalised coordinates, so the ray direction is (x, y, 1) in the camera
  // frame.
  const Eigen::Vector2d normalised = camera.unproject(Eigen::Vector2d(x, y));
  const Eigen::Vector3d ray(normalised.x(), normalised.y(), 1.0);
  const Eigen::Matrix3d rotation = symbol.pose.rotationMatrix();
  // The plane's third axis expressed in the camera frame; the plane passes through the pose
  // translation.
  const Eigen::Vector3d normal = rotation.col(2);
  const double denominator = normal.dot(ray);
  // A ray parallel to the plane never meets it.
  if (denominator == 0.0) return false;
  // Solves normal . (depth * ray) = normal . translation for the ray's scale along (x, y, 1).
  const double depth = normal.dot(symbol.pose.mTranslation) / denominator;
  // Written negated so that a NaN depth is rejected too, along with hits behind the camera.
  if (!(depth > 0.0)) return false;
  // Moves the hit into the plane's own frame, with the picture centred on the origin, so the
  // bounds below are half sizes.
  const Eigen::Vector3d onPlane = rotation.transpose() * (depth * ray - symbol.pose.mTranslation);
  const PlanarScene& scene = symbol.scene;
  // For a picture 0.2 wide with a 0.01 border, a hit counts when abs(x) < 0.11.
  return std::abs(onPlane.x()) < 0.5 * scene.mPictureWidth + scene.mBorderWidth &&
         std::abs(onPlane.y()) < 0.5 * scene.pictureHeight() + scene.mBorderWidth;
}

}  // namespace

KYRVision::ImageRGB RenderSymbolsView(const KYRVision::Camera& camera, const std::vector<PlacedSymbol>& symbols,
                                      int supersampling) {
  // No symbols gives a default-constructed image.
  if (symbols.empty()) return KYRVision::ImageRGB();
  KYRVision::ImageRGB view = RenderView(camera, symbols[0].pose, symbols[0].scene, supersampling);
  for (std::size_t k = 1; k < symbols.size(); ++k) {
    const KYRVision::ImageRGB layer = RenderView(camera, symbols[k].pose, symbols[k].scene, supersampling);
    // Rows are independent: each task writes only its own row of view and only reads layer.
    KYRVision::parallelFor(std::size_t(view.height()), [&](std::size_t row) {
      const int y = int(row);
      for (int x = 0; x < view.width(); ++x)
        if (SeesPicture(camera, symbols[k], x, y)) view.at(x, y) = layer.at(x, y);
    });
  }
  return view;
}

void BlurImage(KYRVision::ImageRGB& image, double sigma) {
  // The negated test also returns early for a NaN sigma.
  if (!(sigma > 0.0) || image.empty()) return;
  // Sigma 0.5 gives radius ceil(1.5) = 2 and five taps; sigma 0.2 still gives radius 1.
  const int radius = std::max(1, int(std::ceil(3.0 * sigma)));
  std::vector<double> taps(2 * radius + 1);
  double sum = 0.0;
  // Raw weights first; dividing by their sum below makes the taps add to 1, so flat areas keep
  // their value.
  for (int i = -radius; i <= radius; ++i) sum += taps[i + radius] = std::exp(-0.5 * i * i / (sigma * sigma));
  for (double& tap : taps) tap /= sum;

  const int width = image.width(), height = image.height();
  auto mirror = [](int i, int n) {
    while (i < 0 || i >= n) i = i < 0 ? -i - 1 : 2 * n - 1 - i;
    return i;
  };
  // Horizontal pass into a float buffer, vertical pass back into the image.
  std::vector<float> horizontal(std::size_t(width) * height * 3);
  KYRVision::parallelFor(std::size_t(height), [&](std::size_t row) {
    const int y = int(row);
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        double value = 0.0;
        for (int i = -radius; i <= radius; ++i) value += taps[i + radius] * image.at(mirror(x + i, width), y)[c];
        horizontal[(std::size_t(y) * width + x) * 3 + c] = float(value);
      }
  });
  KYRVision::parallelFor(std::size_t(height), [&](std::size_t row) {
    const int y = int(row);
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        double value = 0.0;
        for (int i = -radius; i <= radius; ++i)
          value += taps[i + radius] * horizontal[(std::size_t(mirror(y + i, height)) * width + x) * 3 + c];
        // Rounded to nearest and clamped, since the float sum can land just outside 0 to 255.
        image.at(x, y)[c] = std::uint8_t(std::clamp(std::lround(value), 0L, 255L));
      }
  });
}

}  // namespace KYRSample
