#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "KYRSDK/ObjectTracker/Framework/CameraNodeData.h"
#include "KYRSDK/ObjectTracker/Framework/ProcessNode.h"
#include "KYRSDK/ObjectTracker/Framework/TargetFrameState.h"
#include "KYRSDK/ObjectTracker/Framework/TrackerNodeData.h"
#include "KYRSDK/SLAM/Framework/SLAMConfig.h"
#include "KYRSDK/SLAM/Framework/SLAMFrameState.h"

namespace KYRSDK {

class FrameworkConfig;

// Brings map targets into the object tracker. It tracks the single loaded
// map target (track-only mode) or generates a map from the single image
// target once that is tracked, drives the process-wide SLAM framework once
// per frame and hands its map results back as tracker entries of type 4.
// Until the node holds its map it does nothing per frame.
class SLAMNode : public ProcessNode<TargetFrameState> {
 public:
  SLAMNode(std::string name, bool threaded, const FrameworkConfig* config);
  ~SLAMNode() override;

  // Loads the SLAM property file, starts the SLAM framework and, in
  // track-only mode, registers the map target's map. False with more than
  // one image target (generation) or map target (tracking), or when the
  // SLAM framework cannot start.
  bool initialize(bool trackOnly);
  void process() override;
  // Builds the generated map once the reference image target is tracked in
  // the current frame. Called with the SLAM map mutex held.
  bool initializeMapFromTarget(const CameraNodeData& cameraData);

  // The object tracker's entry (type 4) for one map's result: status 3 when
  // tracked, the error and inlier count as they are, and the measured points
  // by map-point counter at level 0 (state 4 for an inlier, 1 otherwise).
  static TrackerTargetResult makeMapTargetEntry(const SLAM::MapTrackResult& result, const FrameKey& key);

  static constexpr std::size_t kMaxKnownPoints = 500;
  // Indices of the reference target's keypoints that seed a generated map:
  // all of up to kMaxKnownPoints, otherwise every (n / kMaxKnownPoints)-th
  // from the first, kMaxKnownPoints in all.
  static std::vector<std::size_t> selectKnownPointIndices(std::size_t keypointCount);

  const std::string& getReferenceTargetName() const { return mReferenceTargetName; }
  // Name of the map generated or tracked; empty until one is named.
  const std::string& getMapTargetName() const { return mMapTargetName; }
  bool isMapReady() const { return mMapReady; }
  const SLAMConfig& getSLAMConfig() const { return mSLAMConfig; }

 private:
  std::string mReferenceTargetName;
  std::string mMapTargetName;
  bool mMapReady = false;
  const FrameworkConfig* mConfig;  // not owned
  SLAMConfig mSLAMConfig;
};

}  // namespace KYRSDK
