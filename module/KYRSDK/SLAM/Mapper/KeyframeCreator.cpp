/*
 * Builds keyframes for a map and draws them for debugging. createFromFrame detects corners with a
 * detector made lazily for the first pyramid's size. It adds the keyframe and its keypoints under
 * the map mutex, then records observations and triangulates new map points.
 * createAndAddFromKnownPoints seeds a new, still private map: one keyframe plus a constant map
 * point and observation for each visible known point. appendDescriptor computes one descriptor per
 * pixel for callers; the busy flag brackets createFromFrame only.
 */
#include "KYRSDK/SLAM/Mapper/KeyframeCreator.h"

#include <cassert>

#include "KYRSDK/SLAM/Mapper/PixelRounding.h"
#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Feature/RotatedBriefPattern.h"
#include "KYRVision/Image/ColorConversion.h"
#include "KYRVision/Image/Draw/ColorPalette.h"
#include "KYRVision/Image/ImagePyramid.h"

namespace KYRSDK {
namespace SLAM {
namespace {

// Number of pyramid levels the detector searches for each frame.
constexpr int kDetectionLevels = 2;
// Known points have no FAST response, so their keypoints get this fixed score.
constexpr double kKnownPointScore = 1.0;

// A 7 x 7 cross centred on the rounded position, when it fits inside the image.
void DrawCross(KYRVision::ImageRGB& image, const Eigen::Vector2d& position, const KYRVision::PixelRGB& colour) {
  std::int32_t u = 0, v = 0;
  // The cross reaches 3 pixels from its centre, so u must lie in 4..width-5. For width 640 that is
  // 4..635, and the arms then span 1..638.
  if (!RoundToPixel(position.x(), u) || !RoundToPixel(position.y(), v) || u <= 3 || u >= image.width() - 4 || v <= 3 ||
      v >= image.height() - 4) {
    return;
  }
  for (int d = -3; d <= 3; ++d) {
    image.at(u, v + d) = colour;
    image.at(u + d, v) = colour;
  }
}

}  // namespace

KeyframeCreator::KeyframeCreator(const KYRVision::Camera* camera, std::mutex* mapMutex)
    : mMatcher(camera),
      mCamera(camera),
      mMapMutex(mapMutex),
      mDescriptorPattern(std::make_unique<const KYRVision::RotatedBriefPattern>(false)) {
  assert(camera != nullptr && mapMutex != nullptr);
  // At most 3 refinement iterations, rays at least 1 degree apart, camera centres at least 0.01
  // map units apart (sqrt of 1e-4), and a step of 1e-7 counts as converged.
  mTriangulationParameters.maxIterations = 3;
  mTriangulationParameters.minAngleDeg = 1.0;
  mTriangulationParameters.minBaselineSq = 1e-4;
  mTriangulationParameters.convergenceThreshold = 1e-7;
}

KeyframeCreator::~KeyframeCreator() = default;

const std::vector<KYRVision::FastCorner>& KeyframeCreator::detectCorners(const KYRVision::ImagePyramid& pyramid) {
  KYR_PROFILE_SCOPE("detectCorners");
  const KYRVision::ImageGray& image = pyramid.getImage(0);
  // Built once, sized to this first pyramid's level 0; later pyramids never re-initialise it.
  if (!mDetector) {
    mDetector = std::make_unique<KYRVision::FastCornerDetector>();
    mDetector->configure(kGridColumns, kGridRows, static_cast<std::int64_t>(kMaxCorners), kMinCornerDistance);
    mDetector->initialize(image.width(), image.height());
  }
  mDetector->detect(image, kDetectionLevels, false, nullptr, pyramid.getDownSamplingFactor());
  return mDetector->corners;
}

void KeyframeCreator::appendKeypoints(Keyframe& keyframe, const std::vector<KYRVision::FastCorner>& corners) {
  keyframe.mKeypoints.reserve(keyframe.mKeypoints.size() + corners.size());
  for (const KYRVision::FastCorner& corner : corners) {
    Keypoint keypoint;
    keypoint.mPos = Eigen::Vector2d(corner.x, corner.y);
    keypoint.mScore = corner.score;
    keypoint.mDescriptors = corner.descriptors;
    keyframe.mKeypoints.push_back(std::move(keypoint));
  }
}

bool KeyframeCreator::createFromFrame(Map& map, const SLAMFrameInput& input, const MapTrackResult& track) {
  KYR_PROFILE_SCOPE("createFromFrame");
  if (!input.mPyramid || input.mPyramid->getNumLevels() == 0) {
    return false;
  }
  // Set only after the pyramid check, so a rejected frame never reports busy. It stays set through
  // detection, insertion, observations and new points.
  mBusy.exchange(true);
  const std::vector<KYRVision::FastCorner>& corners = detectCorners(*input.mPyramid);
  const Keyframe* keyframe = nullptr;
  {
    // The tracker reads the keyframe table under the mutex on another thread.
    std::lock_guard<std::mutex> lock(*mMapMutex);
    const MapElementId id = map.addKeyframe(track.mPose, input.mPyramid);
    Keyframe& added = map.mKeyframes.at(id);
    appendKeypoints(added, corners);
    keyframe = &added;
  }
  // Observations come first: addNewMapPointsFast needs the observation mask that addObservation
  // rebuilds, and does nothing without one.
  addObservation(map, *keyframe, track);
  addNewMapPointsFast(map, *keyframe);
  mBusy.exchange(false);
  return true;
}

MapElementId KeyframeCreator::createAndAddFromKnownPoints(Map& map, const SLAMFrameInput& input,
                                                          const KYRVision::SE3& worldToCamera,
                                                          const std::vector<KnownPoint>& points) {
  KYR_PROFILE_SCOPE("createAndAddFromKnownPoints");
  if (!input.mPyramid || input.mPyramid->getNumLevels() == 0) {
    return MapElementId();
  }
  // No lock is taken because no other thread can see this map yet.
  const MapElementId keyframeId = map.addKeyframe(worldToCamera, input.mPyramid);
  Keyframe& keyframe = map.mKeyframes.at(keyframeId);
  appendKeypoints(keyframe, detectCorners(*input.mPyramid));

  const KYRVision::ImageGray& image = input.mPyramid->getImage(0);
  for (const KnownPoint& known : points) {
    const Eigen::Vector3d pointInCamera = worldToCamera * known.mPosition;
    if (pointInCamera.z() < 0.0) {
      continue;
    }
    // A point at depth 0 projects to no finite pixel and fails the rounding.
    const Eigen::Vector2d pixel = mCamera->project(pointInCamera);
    std::int32_t u = 0, v = 0;
    // The rounded pixel must fall inside level 0. For a 640 x 480 image that means u in 0..639 and
    // v in 0..479.
    if (!RoundToPixel(pixel.x(), u) || !RoundToPixel(pixel.y(), v) || u < 0 || v < 0 || u >= image.width() ||
        v >= image.height()) {
      continue;
    }
    // The point's reference keyframe and observation are this keyframe and its new observation.
    // The observation stores the known descriptors instead of computing new ones.
    const MapElementId pointId = map.addMapPoint(known.mPosition, true);
    const MapElementId observationId = map.addObservation(keyframeId, pointId, pixel, mCamera->unproject(pixel));
    MapPoint& point = map.mMapPoints.at(pointId);
    point.mReferenceKfId = keyframeId;
    point.mReferenceObs = observationId;
    map.mObservations.at(observationId).mDescriptors = known.mDescriptors;

    // A keypoint at the projected pixel is flagged as an observation, unlike the detected corners
    // appended through appendKeypoints, which never set the flag.
    Keypoint keypoint;
    keypoint.mPos = pixel;
    keypoint.mScore = kKnownPointScore;
    keypoint.mIsObservation = true;
    keypoint.mDescriptors = known.mDescriptors;
    keyframe.mKeypoints.push_back(std::move(keypoint));
  }
  return keyframeId;
}

bool KeyframeCreator::appendDescriptor(const Keyframe& keyframe, const KYRVision::RotatedBriefPattern& pattern, int x,
                                       int y, std::vector<KYRVision::BinaryDescriptor>& descriptors) {
  if (!keyframe.mImagePyramid || keyframe.mImagePyramid->getNumLevels() == 0) {
    return false;
  }
  const KYRVision::ImageGray& image = keyframe.mImagePyramid->getImage(0);
  KYRVision::BinaryDescriptor descriptor;
  // Without a rotation table the descriptor is computed at the exact orientation; otherwise the
  // table is used. On failure the list is left as it was.
  const bool computed = pattern.rotatedPatterns.empty() ? pattern.compute(image, x, y, descriptor)
                                                        : pattern.computeFromTable(image, x, y, descriptor);
  if (computed) {
    descriptors.push_back(descriptor);
  }
  return computed;
}

KYRVision::ImageRGB KeyframeCreator::drawKeyframe(const Map& map, const Keyframe& keyframe) const {
  if (!keyframe.mImagePyramid || keyframe.mImagePyramid->getNumLevels() == 0) {
    return KYRVision::ImageRGB();
  }
  // Keypoints are drawn first and observations after, so a red cross covers a cyan one at the same
  // pixel.
  KYRVision::ImageRGB image = KYRVision::ConvertGrayToRGB(keyframe.mImagePyramid->getImage(0));
  for (const Keypoint& keypoint : keyframe.mKeypoints) {
    DrawCross(image, keypoint.mPos, KYRVision::ColorPalette::Cyan.mRGB);
  }
  // A keyframe with no entry in the observation index gets only the keypoint crosses.
  const auto observationIds = map.mKeyframeObservations.find(keyframe.mID);
  if (observationIds != map.mKeyframeObservations.end()) {
    for (const MapElementId& id : observationIds->second) {
      // Maps read from files may name observations they lack.
      const auto observation = map.mObservations.find(id);
      if (observation != map.mObservations.end()) {
        DrawCross(image, observation->second.mPosInImage, KYRVision::ColorPalette::Red.mRGB);
      }
    }
  }
  return image;
}

}  // namespace SLAM
}  // namespace KYRSDK
