#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "KYRSDK/ObjectTracker/Framework/DetectorNodeData.h"
#include "KYRSDK/ObjectTracker/Framework/FrameKey.h"
#include "KYRSDK/ObjectTracker/Framework/ProcessNode.h"
#include "KYRSDK/ObjectTracker/Framework/TargetFrameState.h"
#include "KYRSDK/ObjectTracker/Framework/TrackerNodeData.h"

namespace KYRSDK {

class CADTargetTracker;
class FrameworkConfig;
class ImageTargetTrackerImpl;
class QRCodeTrackerImpl;
class Relocator;

// Follows found targets from frame to frame on the caller's thread: those
// the previous frame tracked plus detections newer than what the tracker last
// made of them, each detection once. Publishes one TrackerNodeData per new
// frame, tracked on that frame's camera record only: a frame without one
// (too small for the pyramid) has every target lost.
class TrackerNode : public ProcessNode<TargetFrameState> {
 public:
  TrackerNode(std::string name, bool threaded, const FrameworkConfig* config);
  ~TrackerNode() override;

  // Creates the image-target tracker over the frame state's camera (replacing
  // any previous one), registers every loaded image target, then copies the
  // tracker keys of the configuration. False without a camera.
  bool initialize();
  // True once per new frame key.
  bool hasNewInput() override;
  void process() override;

  void setRelocator(std::shared_ptr<Relocator> relocator) { mRelocator = std::move(relocator); }
  const std::shared_ptr<Relocator>& getRelocator() const { return mRelocator; }
  // Null before initialize().
  const ImageTargetTrackerImpl* imageTracker() const { return mImageTracker.get(); }

  // Rewrites `names` to the image targets to track: those tracked in the
  // newest tracker record and those whose detection is started from.
  // Detections to start from also go into newDetections: of any age, once
  // each, and only when newer than the tracker's last search of the target
  // (or of that frame, when it was lost there). Names that stay keep their
  // storage, so steady tracking allocates nothing here.
  void selectImageTargets(std::map<std::string, DetectorTargetResult>& newDetections,
                          std::unordered_set<std::string>& names) const;
  // The same for QR codes.
  void selectQRCodeTargets(std::map<std::string, DetectorTargetResult>& newDetections,
                           std::set<std::string>& names) const;
  // CAD targets tracked in the newest tracker record or detected in the
  // newest detector record, whatever its age.
  void selectCADTargets(std::unordered_map<std::string, DetectorTargetResult>& newDetections,
                        std::unordered_set<std::string>& names) const;

  // Null unless their switches were set at initialisation.
  QRCodeTrackerImpl* qrCodeTracker() const { return mQRCodeTracker.get(); }
  CADTargetTracker* cadTracker() const { return mCADTracker.get(); }
  // Replaces the CAD tracker; the node owns it.
  void setCADTracker(std::unique_ptr<CADTargetTracker> tracker);

 private:
  // takesOver(name, detection key) decides whether a detection is started from.
  template <typename Detections, typename Names, typename TakesOver>
  void selectTargets(std::int32_t type, Detections& newDetections, Names& names, const TakesOver& takesOver) const;
  // Each step tracks on `camera`, the claimed frame's camera record (a
  // default one, without pyramid, when there is none).
  void processImageTarget(const CameraNodeData& camera);
  // Tracks a target taken over from a detection of an older frame through
  // the buffered frames between that one and this.
  void followThroughBufferedFrames(const std::string& name, const FrameKey& detectionKey);
  void processQRCodeTarget(const CameraNodeData& camera);
  void processCADTarget(const CameraNodeData& camera);
  // Writes a lost entry of the given type for each name.
  template <typename Names>
  void writeLostEntries(const Names& names, std::int32_t type);
  // This frame's entry of that target, in storage an earlier frame's entry
  // left (its content is stale: the caller writes every field).
  TrackerTargetResult& entryFor(const std::string& name);

  FrameKey mClaimedKey;
  TrackerNodeData mData;
  // Entries of earlier frames, kept so that point tables reuse their nodes.
  std::map<std::string, TrackerTargetResult> mSpareEntries;
  // Each frame's selected names, rewritten in place.
  std::unordered_set<std::string> mImageNames;
  std::set<std::string> mQRCodeNames;
  std::unordered_set<std::string> mCADNames;
  const FrameworkConfig* mConfig;  // not owned
  std::unique_ptr<ImageTargetTrackerImpl> mImageTracker;
  std::unique_ptr<QRCodeTrackerImpl> mQRCodeTracker;
  std::unique_ptr<CADTargetTracker> mCADTracker;
  std::shared_ptr<Relocator> mRelocator;
};

}  // namespace KYRSDK
