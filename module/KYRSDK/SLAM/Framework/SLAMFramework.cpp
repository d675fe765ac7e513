#include "KYRSDK/SLAM/Framework/SLAMFramework.h"

#include <mutex>

#include "KYRSDK/SLAM/Framework/MapperNode.h"
#include "KYRSDK/SLAM/Framework/TrackerNode.h"
#include "KYRVision/Core/Profiling.h"

namespace KYRSDK {
namespace SLAM {
namespace {

// The holder itself is never destroyed, so the accessor stays usable from
// other objects' destructors at exit; the framework it holds is destroyed at
// exit by the release below.
struct InstanceHolder {
  std::mutex mMutex;
  std::unique_ptr<SLAMFramework> mFramework;
};

InstanceHolder& Holder() {
  static auto* holder = new InstanceHolder();
  return *holder;
}

struct ExitRelease {
  ~ExitRelease() { SLAMFramework::getInstance(SLAMConfig(), true); }
};

}  // namespace

SLAMFramework* SLAMFramework::getInstance(const SLAMConfig& config, bool reset) {
  static ExitRelease exitRelease;
  InstanceHolder& holder = Holder();
  std::unique_ptr<SLAMFramework> dropped;  // destroyed after the lock is released
  std::lock_guard<std::mutex> lock(holder.mMutex);
  if (reset) {
    dropped = std::move(holder.mFramework);
    return nullptr;
  }
  if (!holder.mFramework) holder.mFramework = std::make_unique<SLAMFramework>(config);
  return holder.mFramework.get();
}

SLAMFramework::SLAMFramework(const SLAMConfig& config)
    : mConfig(config), mFrameState(std::make_shared<SLAMFrameState>()) {}

SLAMFramework::~SLAMFramework() {
  dropNodes();
  mFrameState.reset();
}

void SLAMFramework::dropNodes() {
  // Joining ends the mapper thread before the node, or anything it reads, goes.
  if (mMapperNode) mMapperNode->join();
  mMapperNode.reset();
  mTrackerNode.reset();
  mNodes.clear();
  mEdges.clear();
  mExecutionOrder.clear();
  mRoot = nullptr;
}

bool SLAMFramework::initialize() {
  KYR_PROFILE_SCOPE("initialize");
  if (!mConfig.mTrackEnabled.mValue) return false;
  dropNodes();

  mTrackerNode = std::make_unique<TrackerNode>("SLAM Tracker Node", false, mConfig);
  mTrackerNode->setFrameState(mFrameState.get());
  mTrackerNode->initialize();

  mMapperNode = std::make_unique<MapperNode>("SLAM Mapper Node", mConfig.mConfigMapperRunOnBackground.mValue,
                                             &mFrameState->mMapMutex, mConfig);
  mMapperNode->setFrameState(mFrameState.get());
  mMapperNode->initialize();

  addNode(mMapperNode.get());
  addNode(mTrackerNode.get());
  connectNodes(mTrackerNode.get(), mMapperNode.get());
  mRoot = mTrackerNode.get();
  mExecutionOrder = computeExecutionOrder();
  mInitialized = true;
  return true;
}

void SLAMFramework::run() {
  KYR_PROFILE_SCOPE("run");
  // A stop ends the node threads, yet the object tracker accepts frames
  // again afterwards: without a fresh mapper thread a lost map would never be
  // relocalised and a generated map never grow.
  if (mState == kStopped) {
    for (BaseNode* node : mExecutionOrder) node->restart();
    mState = 0;
  }
  for (BaseNode* node : mExecutionOrder) {
    if (!node->isEnabled() || !node->hasNewInput()) continue;
    if (node->isThreaded())
      node->tryWake();
    else
      node->process();
  }
}

void SLAMFramework::stop() {
  KYR_PROFILE_SCOPE("stop");
  for (BaseNode* node : mExecutionOrder)
    if (node->isThreaded()) node->stop();
  mState = kStopped;
}

}  // namespace SLAM
}  // namespace KYRSDK
