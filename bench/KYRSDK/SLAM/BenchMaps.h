#pragma once

#include <cmath>
#include <memory>
#include <random>

#include "KYRSDK/SLAM/Common/Map.h"
#include "KYRVision/Image/ImagePyramid.h"

// Maps shaped like the mapper's: keyframes on a ring of radius 2 m looking at
// the origin, each with 640 x 480 grey images in a 4-level pyramid, its
// corners, and the map points it created, each seen from it and the next
// keyframe. The pyramid is shared between keyframes to keep set-up short;
// the files still hold one image per keyframe.
namespace KYRBench {

struct MapShape {
  int keyframes = 50;
  int keypointsPerKeyframe = 300;
  int pointsPerKeyframe = 100;
};

inline std::shared_ptr<const KYRVision::ImagePyramid> TexturedPyramid() {
  KYRVision::ImageGray image(640, 480);
  std::mt19937 rng(7);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) image.at(x, y)[0] = std::uint8_t((x * 3 + y * 5 + (rng() & 31)) & 255);
  auto pyramid = std::make_shared<KYRVision::ImagePyramid>(4, 0.5);
  pyramid->build(image);
  return pyramid;
}

inline KYRVision::SE3 LookAtOrigin(const Eigen::Vector3d& centre) {
  const Eigen::Vector3d z = -centre.normalized();
  const Eigen::Vector3d x = Eigen::Vector3d::UnitY().cross(z).normalized();
  Eigen::Matrix3d cameraToWorld;
  cameraToWorld << x, z.cross(x), z;
  return KYRVision::SE3(cameraToWorld, centre).inverse();
}

inline KYRSDK::SLAM::Map MakeBenchMap(const MapShape& shape) {
  static const auto pyramid = TexturedPyramid();
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> unit(-0.5, 0.5);
  KYRVision::BinaryDescriptor descriptor;
  for (auto& byte : descriptor.mBytes) byte = std::uint8_t(rng());

  KYRSDK::SLAM::Map map;
  map.mName = "bench";
  std::vector<KYRSDK::MapElementId> keyframes;
  for (int k = 0; k < shape.keyframes; ++k) {
    const double angle = 6.283185307179586 * k / shape.keyframes;
    const KYRSDK::MapElementId id =
        map.addKeyframe(LookAtOrigin(Eigen::Vector3d(2 * std::sin(angle), 0.0, -2 * std::cos(angle))), pyramid);
    auto& keypoints = map.mKeyframes.at(id).mKeypoints;
    keypoints.resize(shape.keypointsPerKeyframe);
    for (auto& keypoint : keypoints) {
      keypoint.mPos = Eigen::Vector2d(640 * (unit(rng) + 0.5), 480 * (unit(rng) + 0.5));
      keypoint.mDescriptors = {descriptor};
    }
    keyframes.push_back(id);
  }
  for (std::size_t k = 0; k < keyframes.size(); ++k) {
    for (int i = 0; i < shape.pointsPerKeyframe; ++i) {
      const KYRSDK::MapElementId point = map.addMapPoint(Eigen::Vector3d(unit(rng), unit(rng), unit(rng)), false);
      KYRSDK::SLAM::MapPoint stored = map.mMapPoints.at(point);
      for (std::size_t seen : {k, (k + 1) % keyframes.size()}) {
        const KYRSDK::MapElementId observation =
            map.addObservation(keyframes[seen], point, Eigen::Vector2d(320, 240), Eigen::Vector2d(0, 0));
        map.mObservations.at(observation).mDescriptors = {descriptor};
        if (seen == k) {
          stored.mReferenceKfId = keyframes[seen];
          stored.mReferenceObs = observation;
        }
      }
      map.updateMapPoint(stored);
    }
  }
  return map;
}

}  // namespace KYRBench
