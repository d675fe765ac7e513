#pragma once

#include <memory>

#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Framework/FrameKey.h"
#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerConfig.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Geometry/SE3.h"

namespace KYRTest {

// A tracker over one target, set up as the framework sets one up: the target
// added, then the levels built for pyramid scale 0.5. The parameters are in
// force before either step, which read the prediction switch, the top level
// and the search radii. Camera and model are not owned and must outlive it.
inline std::unique_ptr<KYRSDK::ImageTargetTrackerImpl> MakeImageTracker(
    const KYRVision::Camera& camera, const KYRSDK::ImageTargetTrackingModel& model,
    const KYRSDK::ImageTargetTrackerParameters& parameters = {}) {
  auto tracker = std::make_unique<KYRSDK::ImageTargetTrackerImpl>(&camera);
  tracker->mParameters = parameters;
  tracker->addTarget(&model);
  tracker->initialize(0.5);
  return tracker;
}

// The same, handed the target's pose in frame `key` as a detection hands one over.
inline std::unique_ptr<KYRSDK::ImageTargetTrackerImpl> MakeImageTracker(
    const KYRVision::Camera& camera, const KYRSDK::ImageTargetTrackingModel& model, const KYRSDK::FrameKey& key,
    const KYRVision::SE3& pose, const KYRSDK::ImageTargetTrackerParameters& parameters = {}) {
  auto tracker = MakeImageTracker(camera, model, parameters);
  tracker->setTargetPose(model.mName, key, pose);
  return tracker;
}

// A tracker over one target as the tracker node sets it up: the default
// configuration's keys applied once the levels are built (fewer points at
// the coarser levels than the tracker's own defaults).
inline std::unique_ptr<KYRSDK::ImageTargetTrackerImpl> MakeNodeImageTracker(
    const KYRVision::Camera& camera, const KYRSDK::ImageTargetTrackingModel& model) {
  auto tracker = MakeImageTracker(camera, model);
  KYRSDK::ApplyImageTrackerConfig(KYRSDK::FrameworkConfig(), tracker->mParameters);
  return tracker;
}

// The same, handed the target's pose in frame `key` as a detection hands one over.
inline std::unique_ptr<KYRSDK::ImageTargetTrackerImpl> MakeNodeImageTracker(
    const KYRVision::Camera& camera, const KYRSDK::ImageTargetTrackingModel& model, const KYRSDK::FrameKey& key,
    const KYRVision::SE3& pose) {
  auto tracker = MakeNodeImageTracker(camera, model);
  tracker->setTargetPose(model.mName, key, pose);
  return tracker;
}

}  // namespace KYRTest
