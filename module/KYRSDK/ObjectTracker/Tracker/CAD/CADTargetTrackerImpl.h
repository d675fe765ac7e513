#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "KYRSDK/ObjectTracker/Framework/CADCandidatePose.h"
#include "KYRSDK/ObjectTracker/Framework/FrameKey.h"
#include "KYRVision/Camera/Camera.h"

namespace KYRVision {
class ImagePyramid;
}

namespace KYRSDK {

struct CADTargetModelRecord;

// A CAD target's tracking state after the frame it was last updated in.
struct CADTrackingState {
  FrameKey mKey;
  bool mTracked = false;
  Eigen::Quaternionf mRotation = Eigen::Quaternionf::Identity();  // object to camera
  Eigen::Vector3f mTranslation = Eigen::Vector3f::Zero();
};

// What the tracker node needs of a CAD tracker, so that another tracker (or
// a test's) can stand in.
class CADTargetTracker {
 public:
  using States = std::unordered_map<std::string, CADTrackingState>;

  virtual ~CADTargetTracker() = default;
  virtual void initialize() = 0;
  virtual void addTarget(const CADTargetModelRecord& target) = 0;
  // Detected poses of a target, best first; an empty list for a target tracked on.
  virtual void setTargetCandidates(const std::string& name, const FrameKey& key,
                                   const std::vector<CADCandidatePose>& candidates) = 0;
  // Tracks the named targets in the frame of `key`; a null pyramid (the frame
  // has no camera record) tracks none there.
  virtual void track(const KYRVision::ImagePyramid* pyramid, const FrameKey& key,
                     const std::unordered_set<std::string>& names) = 0;
  // States by target name; a state of an older frame tells nothing about this one.
  virtual const States& states() const = 0;
};

// The CAD tracker of this platform: it keeps its own copy of the camera but
// tracks nothing, so its state table stays empty.
class CADTargetTrackerImpl : public CADTargetTracker {
 public:
  explicit CADTargetTrackerImpl(const KYRVision::Camera& camera);

  void initialize() override {}
  void addTarget(const CADTargetModelRecord&) override {}
  void setTargetCandidates(const std::string&, const FrameKey&, const std::vector<CADCandidatePose>&) override {}
  void track(const KYRVision::ImagePyramid*, const FrameKey&, const std::unordered_set<std::string>&) override {}
  const States& states() const override { return mStates; }

 private:
  KYRVision::Camera mCamera;  // without its unprojection table
  FrameKey mKey;
  States mStates;
};

}  // namespace KYRSDK
