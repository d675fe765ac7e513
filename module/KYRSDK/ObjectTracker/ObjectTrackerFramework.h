#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "HALVORN/Types.h"
#include "KYRSDK/ObjectTracker/Framework/FrameDataBuffer.h"
#include "KYRSDK/ObjectTracker/Framework/FrameRecord.h"
#include "KYRSDK/ObjectTracker/Framework/Framework.h"
#include "KYRSDK/ObjectTracker/Framework/TargetFrameState.h"
#include "KYRSDK/ObjectTracker/Framework/TargetResult.h"
#include "KYRSDK/ObjectTracker/Framework/TrackerNodeData.h"
#include "KYRSDK/ObjectTracker/MapPointSample.h"
#include "KYRVision/Geometry/SmoothingMethod.h"
#include "KYRVision/Image/Image.h"

namespace KYRSDK {

class CameraNode;
class DetectorNode;
class DetectorSinkNode;
class FrameworkConfig;
class MapTargetDetectableData;
class PoseSinkNode;
class Relocator;
class SLAMNode;
class TrackerNode;
namespace SLAM {
class Map;
}
}  // namespace KYRSDK
namespace KYRVision {
class MeshModel;
}
namespace KYRSDK {

// Merged results of one frame, by target name.
using TargetResultMap = std::unordered_map<std::string, TargetResult>;

// The object tracker: loads the targets, builds the node graph (camera,
// detector, tracker and, with map targets, SLAM node, plus the optional
// sinks), runs one pass per frame, merges and smooths the per-target results
// and answers the map queries. Every operation runs on the caller's thread;
// only the detector node may work on a thread of its own.
class ObjectTrackerFramework : public Framework {
 public:
  // The process-wide framework, created with `config` on first use and
  // deleted at process exit while still held. With forget the accessor lets
  // go of its framework without deleting it (its owner does) and returns null.
  static ObjectTrackerFramework* getInstance(const FrameworkConfig& config, bool forget = false);

  // The configuration is read, never written, and must outlive the framework.
  explicit ObjectTrackerFramework(const FrameworkConfig& config);
  // Stops the graph, writes the sink tables of the sinks that exist, lets the
  // accessors forget this framework and the SLAM framework, and deletes the
  // nodes (joining node threads).
  ~ObjectTrackerFramework() override;

  // Needs the camera in the frame state. Loads the targets, creates the nodes,
  // the relocator and the smoothers behind their switches, and builds the
  // graph. A repeated call first drops everything an earlier call built.
  bool initialize() override;

  // Stamps the record with the next frame key (the first frame gets id 0),
  // keeps it in the frame buffer and returns its frame id.
  std::int64_t pushFrame(FrameRecord& record);
  // One pass over the graph for the current frame, then the merge of its
  // results. The first pass after stop() restarts the node threads it ended.
  void run() override;
  // Whether the camera node published the current frame. It does not for a
  // frame too small for the configured pyramid, in which nothing is tracked.
  bool currentFrameHasCameraRecord() const;
  // The merged results of the current frame, else of the frame before it,
  // else nothing.
  TargetResultMap getTrackingResults() const;

  // Stops the SLAM framework and the node threads; state becomes Stopped.
  void stop();
  // Deletes the camera, detector and tracker nodes and the sinks and forgets
  // the graph; the state becomes Idle. Node threads are stopped first, so
  // deleting a node waits at most for the frame it is working on. The SLAM
  // node, the relocator, the smoothers and the initialised flag are kept;
  // the frame state and the results start afresh, the new state holding the
  // camera and the loaded targets, which the kept pieces refer to.
  // initialize() builds a new graph.
  void reset();

  // Saves the SLAM node's current map as the map target named by
  // "Config.MapTargetCreator.TargetName" in "Config.MapTargetCreator.OutputPath".
  // The map is copied under the SLAM map mutex and written after releasing
  // it, so the mapper is not held up by the disk. False when there is no map
  // to save, its version was saved already, or the write failed.
  bool runMapTargetCreator();
  // Writes the map as a map target unless this framework already saved this
  // map version; a version counts as saved only after a successful write.
  // The caller guards the map while this runs.
  bool saveMapTarget(const SLAM::Map& map, const std::string& targetName, const std::string& outputFolder);
  // A map target holding a copy of the map, axis size 0.1 and version 0.
  std::unique_ptr<MapTargetDetectableData> makeMapTargetData(const SLAM::Map& map, const std::string& targetName) const;
  // Version counter of the named SLAM map; 0 without a SLAM map.
  std::uint64_t getMapVersion(const std::string& mapName) const;
  // Points of the named SLAM map whose id counter is a multiple of step, in
  // the map's table order. Empty without a map or for a step below 1.
  std::vector<MapPointSample> getMapPoints(const std::string& mapName, std::int64_t step) const;

  // A debug picture of the current frame: the grey image in colour with the
  // frame id, each target's outline, axes and marked points with its status
  // lines, the SLAM map statistics and, with "Detect.Relocator.Visualize",
  // the relocator's state. Clipped to the image whatever the poses. Nothing
  // in the library calls it.
  KYRVision::ImageRGB drawDebugOverlay(const KYRVision::ImageGray& image) const;

  // Starts recording on the camera node when it is not recording (its
  // result), stops it otherwise (true).
  bool toggleRecording();
  bool isRecording() const;
  // Writes the tables of the sink nodes that exist.
  void saveSinkTables();
  // The mesh of the only CAD target, read from its model file unless its
  // object model keeps one (the mesh read here is not kept). Null without
  // loaded targets, or with no CAD target or more than one.
  std::shared_ptr<KYRVision::MeshModel> getCADMeshModel() const;

  HALVORN::FrameworkState getState() const { return mState.load(); }
  void setState(HALVORN::FrameworkState state) { mState.store(state); }
  bool isInitialized() const { return mInitialized; }
  // Shared with every node; the caller puts the camera into it before initialize().
  const std::shared_ptr<TargetFrameState>& getFrameState() const { return mFrameState; }
  const FrameworkConfig& getConfig() const { return *mConfig; }

  CameraNode* getCameraNode() const { return mCameraNode.get(); }
  DetectorNode* getDetectorNode() const { return mDetectorNode.get(); }
  TrackerNode* getTrackerNode() const { return mTrackerNode.get(); }
  SLAMNode* getSLAMNode() const { return mSLAMNode.get(); }
  DetectorSinkNode* getDetectorSinkNode() const { return mDetectorSink.get(); }
  PoseSinkNode* getPoseSinkNode() const { return mPoseSink.get(); }
  const std::shared_ptr<Relocator>& getRelocator() const { return mRelocator; }
  // The target's pose smoother, or null.
  const KYRVision::SmoothingMethod* getSmoother(const std::string& targetName) const;

  // The steps of initialize().
  bool loadTargets();
  bool createCameraNode();
  bool createDetectorNode();
  bool createTrackerNode();
  bool createSLAMNode();
  void createRelocator();
  void createPoseSmoothers();
  // The pairs (criteria[i], coefficients[i]) replace the table when both
  // lists have the same length; otherwise the table is kept.
  static void pairCriteria(const std::vector<double>& criteria, const std::vector<double>& coefficients,
                           KYRVision::SmoothingParameters::CoefficientTable& table);

  // The steps of a pass's merge.
  void collectResults();
  void mergeTrackerResults(TargetResultMap& results, const FrameKey& currentKey, const TrackerNodeData& trackerOutput) const;

 protected:
  // Writes the map-target files; the one place map saving touches the disk.
  virtual bool writeMapTargetFiles(const std::string& outputFolder, const MapTargetDetectableData& target);

 private:
  // A map target holding a copy of the map, or null when this framework saved that map version already.
  std::unique_ptr<MapTargetDetectableData> copyUnsavedMap(const SLAM::Map& map, const std::string& targetName) const;
  // Writes the copy; its map version counts as saved once the write succeeds.
  bool writeUnsavedMap(const std::string& outputFolder, const MapTargetDetectableData& target);
  bool mapTargetsInUse() const;
  // Every node this framework created (null where none), in or out of the graph.
  std::array<BaseNode*, 6> ownedNodes() const;
  void buildGraph();
  // Stops and joins every node thread, then deletes the nodes and forgets
  // the graph; the relocator and the smoothers go too.
  void dropGraph();
  void stopNodes();
  void restartStoppedNodes();
  void applySummary(TargetResult& result, const std::string& name) const;

  // Atomic: the result query reads it on a viewer's thread while the first frame sets it.
  std::atomic<HALVORN::FrameworkState> mState{HALVORN::FrameworkState::Idle};
  std::shared_ptr<TargetFrameState> mFrameState;
  std::unique_ptr<CameraNode> mCameraNode;
  std::unique_ptr<DetectorNode> mDetectorNode;
  std::unique_ptr<PoseSinkNode> mPoseSink;
  std::unique_ptr<DetectorSinkNode> mDetectorSink;
  std::unique_ptr<TrackerNode> mTrackerNode;
  std::unique_ptr<SLAMNode> mSLAMNode;
  const FrameworkConfig* mConfig;  // not owned
  FrameDataBuffer<TargetResultMap> mResults;
  // The pass's working copies, kept across passes for their storage.
  TargetResultMap mCollectedResults;
  DetectorNodeData mCollectedDetections;
  TrackerNodeData mCollectedTracking;
  std::shared_ptr<Relocator> mRelocator;
  std::unique_ptr<std::unordered_map<std::string, std::unique_ptr<KYRVision::SmoothingMethod>>> mSmoothers;
  bool mInitialized = false;
  // Set by stop(): the next pass restarts the node threads.
  bool mNodesStopped = false;
  // The map version this framework saved last; 0 saves nothing of a new map.
  std::uint64_t mLastSavedMapVersion = 0;
};

}  // namespace KYRSDK
