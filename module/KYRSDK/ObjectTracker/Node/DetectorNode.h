#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>

#include "KYRSDK/ObjectTracker/Detector/Image/DetectorBinaryImpl.h"
#include "KYRSDK/ObjectTracker/Framework/CameraNodeData.h"
#include "KYRSDK/ObjectTracker/Framework/DetectorNodeData.h"
#include "KYRSDK/ObjectTracker/Framework/FrameKey.h"
#include "KYRSDK/ObjectTracker/Framework/ProcessNode.h"
#include "KYRSDK/ObjectTracker/Framework/TargetFrameState.h"
#include "KYRVision/Geometry/SE3.h"

namespace KYRSDK {

class CADDetector;
class FrameworkConfig;
class QRCodeDetectorImpl;
class Relocator;

// Searches frames for the targets that are not tracked and publishes one
// DetectorNodeData per frame it takes. Threaded, it claims a frame on the
// caller's thread (hasNewInput) and detects on its own thread; while busy it
// refuses new frames, so it skips the frames that arrive meanwhile.
//
// Image targets are found by the owned DetectorBinaryImpl, QR codes by the
// QR-code detector and CAD targets by the CAD detector, each created at
// initialisation when its switch is set.
class DetectorNode : public ProcessNode<TargetFrameState> {
 public:
  DetectorNode(std::string name, bool threaded, const FrameworkConfig* config);
  ~DetectorNode() override;

  // Creates the image-target detector, configures it and registers the
  // loaded image targets in one trained descriptor tree. True when there is
  // something to detect, and always when map targets are tracked.
  bool initalize();
  // Claims the current frame unless the node is busy or took it already, and
  // takes the camera node's record of it, so that the frame is detected
  // however late the node thread gets to it.
  bool hasNewInput() override;
  // Detects in the claimed frame, pushes its record and ends the claim.
  void process() override;
  // Ends a claim whose frame will never be processed (its thread was stopped
  // before it got to the frame). Call only while no process() can run.
  void releaseClaim() { mBusy.store(false); }
  bool isBusy() const { return mBusy.load(); }

  void setRelocator(std::shared_ptr<Relocator> relocator) { mRelocator = std::move(relocator); }
  const std::shared_ptr<Relocator>& getRelocator() const { return mRelocator; }

  // Image targets to search: not switched off, and without a status-3 entry
  // in the newest tracker record (or in `latest`, a copy of it).
  std::unordered_set<std::string> selectImageTargetCandidates() const;
  std::unordered_set<std::string> selectImageTargetCandidates(const TrackerNodeData& latest) const;

  // Copies the detection keys of the configuration into the image-target
  // detector's parameters, and into the QR-code detector's when there is one.
  void applyConfig();
  // Null before initalize.
  const DetectorBinaryImpl* getImageDetector() const { return mImageDetector.get(); }
  // QR codes to search: not switched off, and without an entry or with status 0
  // in the newest tracker record. Tracked codes (status 3) go into
  // trackedPoses instead, their translations in symbol widths.
  std::set<std::string> selectQRCodeCandidates(std::map<std::string, KYRVision::SE3>& trackedPoses) const;
  // CAD targets to search, chosen as QR codes are; tracked poses go into trackedPoses.
  std::set<std::string> selectCADCandidates(std::map<std::string, KYRVision::SE3>& trackedPoses) const;

  // Null unless their switches were set at initialisation.
  QRCodeDetectorImpl* qrCodeDetector() const { return mQRCodeDetector.get(); }
  CADDetector* cadDetector() const { return mCADDetector.get(); }
  // Replaces the CAD detector; the node owns it.
  void setCADDetector(std::unique_ptr<CADDetector> detector);

 private:
  // Restores the lost image targets the relocator can, then detects the
  // others in the claimed frame, and writes their entries.
  void processImageTarget();
  // Writes a found entry for each target the relocator restores in the
  // claimed frame and takes it out of the candidates.
  void restoreImageTargets(std::unordered_set<std::string>& candidates);
  void processQRCode();
  void processCADTarget();
  // Copies the configured QR-code settings into the QR-code detector.
  void applyQRCodeConfig();

  // Written by hasNewInput while the node is idle, read by process after the
  // wake-up. The claim's writes come before process: the wake-up sets its
  // trigger under the node mutex, which the worker takes before it calls
  // process. Process's reads come before the next claim's writes: process
  // clears mBusy last (a release), and a claim starts only after reading it
  // clear (an acquire).
  FrameKey mClaimedKey;
  DetectorNodeData mData;
  CameraNodeData mCameraData;  // the claimed frame's camera record, taken with the claim
  bool mClaimedFrameHeld = false;
  std::atomic<bool> mBusy{false};
  const FrameworkConfig* mConfig;  // not owned
  std::unique_ptr<DetectorBinaryImpl> mImageDetector;
  std::unique_ptr<QRCodeDetectorImpl> mQRCodeDetector;
  std::unique_ptr<CADDetector> mCADDetector;
  std::shared_ptr<Relocator> mRelocator;
};

}  // namespace KYRSDK
