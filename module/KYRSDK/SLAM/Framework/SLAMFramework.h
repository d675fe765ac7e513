#pragma once

#include <cstdint>
#include <memory>

#include "KYRSDK/ObjectTracker/Framework/Framework.h"
#include "KYRSDK/SLAM/Framework/SLAMConfig.h"
#include "KYRSDK/SLAM/Framework/SLAMFrameState.h"

namespace KYRSDK {
namespace SLAM {

class MapperNode;
class TrackerNode;

// The SLAM side's own graph: the SLAM tracker node, then the mapper node (on
// its own thread by default), sharing one SLAMFrameState.
class SLAMFramework : public Framework {
 public:
  static constexpr std::int32_t kStopped = 3;

  // The process-wide SLAM framework, built from a copy of `config` when there
  // is none. With reset the accessor destroys its framework and returns null;
  // the next call builds a new one. A framework still held at exit is
  // destroyed then.
  static SLAMFramework* getInstance(const SLAMConfig& config, bool reset = false);

  explicit SLAMFramework(const SLAMConfig& config);
  // Stops the node threads first, so they never run against freed members.
  ~SLAMFramework() override;

  // Builds the two nodes (replacing earlier ones) and the graph; false, with
  // nothing built, when "Track.Enabled" is off.
  bool initialize() override;
  // Processes the unthreaded nodes; wakes a threaded node only when it is
  // idle, so a busy mapper skips the frame. The first run after a stop
  // restarts the node threads (state 0).
  void run() override;
  // Ends the node threads (a step in progress finishes first); state 3 until the next run.
  void stop();

  std::int32_t getState() const { return mState; }
  bool isInitialized() const { return mInitialized; }
  const SLAMConfig& getConfig() const { return mConfig; }
  const std::shared_ptr<SLAMFrameState>& getFrameState() const { return mFrameState; }
  TrackerNode* getTrackerNode() const { return mTrackerNode.get(); }
  MapperNode* getMapperNode() const { return mMapperNode.get(); }

 private:
  void dropNodes();

  std::int32_t mState = 0;
  bool mInitialized = false;
  SLAMConfig mConfig;
  std::unique_ptr<TrackerNode> mTrackerNode;
  std::unique_ptr<MapperNode> mMapperNode;
  std::shared_ptr<SLAMFrameState> mFrameState;
};

}  // namespace SLAM
}  // namespace KYRSDK
