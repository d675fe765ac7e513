#pragma once

#include <Eigen/Geometry>
#include <cmath>
#include <random>
#include <vector>

#include "KYRSDK/SLAM/Common/Map.h"

// A map for bundle adjustment with known truth: keyframes on an arc of radius
// 3 looking at points in the cube [-1, 1]^3, observed exactly on the
// normalised image plane, then perturbed. Keyframe i (ids 1..K) sees the
// points j with j % (K - 1) <= i, so the two newest see them all and older
// ones fewer, and every point has at least two views;
// a few extra points are seen only by the first two keyframes. The first two
// keyframes, the extra points and the constant points keep their true values.
namespace KYRTest {

struct BundleSceneShape {
  int keyframes = 6;
  int points = 120;
  int extraPoints = 10;
  int constantPoints = 6;         // the first ones
  double poseNoiseDegrees = 0.5;  // rotation of the perturbed keyframes
  double poseNoise = 0.02;        // translation of the perturbed keyframes
  double pointNoise = 0.03;
  double outlierFraction = 0.03;  // observations moved by 30 px at fx 500
};

struct BundleScene {
  KYRSDK::SLAM::Map map;
  std::vector<KYRSDK::MapElementId> keyframeIds;  // oldest first
  std::vector<KYRVision::SE3> truePoses;          // world-to-camera, by keyframe index
  KYRSDK::SLAM::MapElementTable<Eigen::Vector3d> truePoints;
  KYRSDK::SLAM::MapElementIdSet outliers;  // observation ids
};

inline KYRVision::SE3 LookAt(const Eigen::Vector3d& centre, const Eigen::Vector3d& target) {
  const Eigen::Vector3d z = (target - centre).normalized();
  const Eigen::Vector3d x = Eigen::Vector3d::UnitY().cross(z).normalized();
  Eigen::Matrix3d cameraToWorld;
  cameraToWorld << x, z.cross(x), z;
  return KYRVision::SE3(cameraToWorld, centre).inverse();
}

inline Eigen::Vector2d ProjectNormalised(const KYRVision::SE3& worldToCamera, const Eigen::Vector3d& point) {
  const Eigen::Vector3d p = worldToCamera * point;
  return p.head<2>() / p.z();
}

inline BundleScene MakeBundleScene(const BundleSceneShape& shape, unsigned seed = 3) {
  using KYRSDK::MapElementId;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  const auto randomVector = [&] { return Eigen::Vector3d(unit(rng), unit(rng), unit(rng)); };

  BundleScene scene;
  KYRSDK::SLAM::Map& map = scene.map;
  for (int i = 0; i < shape.keyframes; ++i) {
    const double angle = (-20.0 + 40.0 * i / std::max(1, shape.keyframes - 1)) * M_PI / 180.0;
    const KYRVision::SE3 truth = LookAt(Eigen::Vector3d(3.0 * std::sin(angle), 0.3 * unit(rng), -3.0 * std::cos(angle)),
                                        Eigen::Vector3d::Zero());
    KYRVision::SE3 pose = truth;
    if (i >= 2) {
      const Eigen::Vector3d axis = randomVector().normalized();
      pose.mSO3 = Eigen::Quaterniond(Eigen::AngleAxisd(shape.poseNoiseDegrees * M_PI / 180.0, axis)) * pose.mSO3;
      pose.mTranslation += shape.poseNoise * randomVector().normalized();
    }
    scene.truePoses.push_back(truth);
    scene.keyframeIds.push_back(map.addKeyframe(pose, nullptr));
  }

  const auto addPoint = [&](const Eigen::Vector3d& truth, bool constant, bool perturb) {
    const Eigen::Vector3d start = perturb ? Eigen::Vector3d(truth + shape.pointNoise * randomVector()) : truth;
    const MapElementId id = map.addMapPoint(start, constant);
    scene.truePoints[id] = truth;
    return id;
  };
  const auto observe = [&](int keyframe, const MapElementId& point, const Eigen::Vector3d& truth) {
    Eigen::Vector2d normalised = ProjectNormalised(scene.truePoses[keyframe], truth);
    const bool outlier = chance(rng) < shape.outlierFraction;
    if (outlier) {
      normalised += Eigen::Vector2d(normal(rng), normal(rng)).normalized() * (30.0 / 500.0);
    }
    const MapElementId id = map.addObservation(scene.keyframeIds[keyframe], point,
                                               normalised * 500.0 + Eigen::Vector2d(320, 240), normalised);
    if (outlier) {
      scene.outliers.insert(id);
    }
  };
  for (int j = 0; j < shape.points; ++j) {
    const Eigen::Vector3d truth = randomVector();
    const MapElementId id = addPoint(truth, j < shape.constantPoints, j >= shape.constantPoints);
    for (int i = j % std::max(1, shape.keyframes - 1); i < shape.keyframes; ++i) {
      observe(i, id, truth);
    }
  }
  for (int j = 0; j < shape.extraPoints && shape.keyframes >= 2; ++j) {
    const Eigen::Vector3d truth = randomVector();
    const MapElementId id = addPoint(truth, false, false);
    observe(0, id, truth);
    observe(1, id, truth);
  }
  return scene;
}

}  // namespace KYRTest
