/*
 * Turns a grey picture into an image target by filling in the target's plane size and corners, a
 * pinhole camera whose focal length equals the picture width, and keypoints. The keypoints come
 * from FAST corners on five ever smaller copies of the picture, each copy made by ScaledImage.
 * Every corner is mapped back to picture pixels through the real size ratio of its level, and then
 * to metres on the plane through the target camera.
 */
#include "SampleImageTarget.h"

#include <cmath>

#include "KYRVision/Feature/FastCornerDetector.h"
#include "KYRVision/Image/Filters.h"
#include "KYRVision/Image/Resize.h"

namespace KYRSample {
namespace {

constexpr int kLevels = 5;
constexpr double kLevelFactor = 0.75;
// Corner budgets per level: finer levels hold more detail.
constexpr int kLevelBudgets[kLevels] = {1500, 1000, 800, 600, 400};

// The picture as a camera would see it at `scale`: smoothed against
// aliasing, then resampled.
KYRVision::ImageGray ScaledImage(const KYRVision::ImageGray& image, double scale) {
  if (scale == 1.0) return image;
  KYRVision::ImageGray smoothed = image.clone();
  // The blur grows as the level shrinks: at scale 0.75 the sigma is 0.5 * sqrt(1.778 - 1) ≈ 0.44,
  // and at level 4 (scale ≈ 0.316) it is ≈ 1.5.
  KYRVision::GaussianBlur(image, smoothed, 7, false, nullptr, false, 0.5 * std::sqrt(1.0 / (scale * scale) - 1.0));
  // The size is truncated, so a 641-pixel row at 0.75 becomes 480 pixels, not 480.75.
  KYRVision::ImageGray scaled(int(image.width() * scale), int(image.height() * scale));
  KYRVision::ResizeImage(smoothed, scaled);
  return scaled;
}

}  // namespace

KYRSDK::ImageTargetDetectableData MakeImageTarget(const std::string& name, const KYRVision::ImageGray& picture,
                                                  double width) {
  KYRSDK::ImageTargetDetectableData target;
  target.mName = name;
  target.mStoredName = name;
  // An empty picture returns a target with only its names set: no images, no keypoints and no
  // geometry.
  if (picture.empty()) return target;
  target.mImages.push_back(picture);

  const double metresPerPixel = width / picture.width();
  const double height = metresPerPixel * picture.height();
  const double focalLength = picture.width();
  target.mTargetPhysicalSize = Eigen::Vector3d(width, height, 0.0);
  target.mTargetLeftTopObjPoint = Eigen::Vector2d(-width / 2, -height / 2);
  target.mTargetRightBottomObjPoint = Eigen::Vector2d(width / 2, height / 2);
  // Pixel centres are whole numbers, so the picture's centre is at (w - 1) / 2.
  target.mCamera = KYRVision::Camera(picture.width(), picture.height(), focalLength, focalLength,
                                     0.5 * (picture.width() - 1), 0.5 * (picture.height() - 1));
  target.mTargetCenter = Eigen::Vector2d::Zero();
  // metresPerPixel * focalLength is just the width in metres. For a 640-pixel picture 0.18 m wide,
  // pixel x 639.5 unprojects to (639.5 - 319.5) / 640 = 0.5, and 0.5 * 0.18 gives 0.09 m, the
  // right edge.
  target.mFactorFromImageToPhysics = Eigen::Vector2d::Constant(metresPerPixel * focalLength);

  double scale = 1.0;
  for (int level = 0; level < kLevels; ++level, scale *= kLevelFactor) {
    const KYRVision::ImageGray image = ScaledImage(picture, scale);
    // This uses the real level size rather than the scale, because truncation makes the two
    // differ.
    const Eigen::Vector2d levelToPicture(double(picture.width()) / image.width(),
                                         double(picture.height()) / image.height());
    KYRVision::FastCornerDetector detector;
    // A level whose detector fails to configure, initialise or detect adds no keypoints, and the
    // remaining levels still run.
    if (!detector.configure(4, 4, kLevelBudgets[level], 3) || !detector.initialize(image.width(), image.height()) ||
        !detector.detect(image, 1, false, nullptr, kLevelFactor))
      continue;
    for (const KYRVision::FastCorner& corner : detector.corners) {
      // Only corners with descriptors become keypoints, and each keypoint keeps just the first of
      // them.
      if (corner.descriptors.empty()) continue;
      KYRSDK::ImageTargetKeypoint keypoint;
      keypoint.mLevel = level;
      keypoint.mPosRes = Eigen::Vector2d(corner.x, corner.y);
      // The resizer maps level pixel x to x * (source width / level width).
      keypoint.mPos = keypoint.mPosRes.cwiseProduct(levelToPicture);
      const Eigen::Vector2d normalised = target.mCamera.unproject(keypoint.mPos);
      keypoint.mObjPos = (normalised - target.mTargetCenter).cwiseProduct(target.mFactorFromImageToPhysics);
      keypoint.mScore = float(corner.score);
      keypoint.mDescriptor = corner.descriptors.front();
      target.mKeypoints.push_back(keypoint);
    }
  }
  // Both scores are fixed at 1 and are not measured.
  target.mTrackabilityScore = 1.0f;
  target.mDetectabilityScore = 1.0f;
  return target;
}

}  // namespace KYRSample
