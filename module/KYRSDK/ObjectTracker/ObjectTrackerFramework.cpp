/*
 * Builds, runs and tears down a graph of nodes: a camera node feeding a detector and a tracker,
 * plus optional SLAM and CSV sink nodes. initialize creates them in a fixed order, and dropGraph
 * joins and destroys them. Each run pass processes or wakes the enabled nodes in the computed
 * execution order. collectResults then merges detector and tracker outputs for the current frame
 * key, smooths poses per target and pushes the map into mResults, which getTrackingResults reads.
 * All nodes share mFrameState, which carries the camera, the target manager and per-frame outputs.
 * One process-wide instance is handed out under a mutex, and SLAM maps can be copied and written
 * out, skipping a version already saved.
 */
#include "KYRSDK/ObjectTracker/ObjectTrackerFramework.h"

#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Detector/Relocator/Relocator.h"
#include "KYRSDK/ObjectTracker/Framework/TargetTypeCodes.h"
#include "KYRSDK/ObjectTracker/Node/CameraNode.h"
#include "KYRSDK/ObjectTracker/Node/DetectorNode.h"
#include "KYRSDK/ObjectTracker/Node/DetectorSinkNode.h"
#include "KYRSDK/ObjectTracker/Node/PoseSinkNode.h"
#include "KYRSDK/ObjectTracker/Node/SLAMNode.h"
#include "KYRSDK/ObjectTracker/Node/TrackerNode.h"
#include "KYRSDK/ObjectTracker/Target/MapTargetFiles.h"
#include "KYRSDK/ObjectTracker/Target/TargetManager.h"
#include "KYRSDK/ObjectTracker/Target/TargetTypeDetection.h"
#include "KYRSDK/SLAM/Common/Map.h"
#include "KYRSDK/SLAM/Framework/SLAMFramework.h"
#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Core/Profiling.h"

namespace KYRSDK {
namespace {


// The holder is never destroyed, so the accessor stays usable from other
// objects' destructors at exit; a framework still held then is deleted by
// the release below.
struct InstanceHolder {
  // Guards mFramework in every accessor below.
  std::mutex mMutex;
  ObjectTrackerFramework* mFramework = nullptr;
};

InstanceHolder& Holder() {
  static auto* holder = new InstanceHolder();
  return *holder;
}

// The pointer is swapped out under the lock and deleted after it: the framework's destructor calls
// ForgetInstance, which takes the same non-recursive mutex.
struct ExitRelease {
  ~ExitRelease() {
    ObjectTrackerFramework* framework = nullptr;
    {
      std::lock_guard<std::mutex> lock(Holder().mMutex);
      std::swap(framework, Holder().mFramework);
    }
    delete framework;
  }
};

// A framework being destroyed lets the accessor go of it, and only of it.
void ForgetInstance(const ObjectTrackerFramework* framework) {
  std::lock_guard<std::mutex> lock(Holder().mMutex);
  // The comparison keeps a framework being destroyed from clearing a newer instance.
  if (Holder().mFramework == framework) Holder().mFramework = nullptr;
}

std::unique_ptr<KYRVision::SmoothingMethod> MakeSmoother(const std::string& method,
                                                         const KYRVision::SmoothingParameters& parameters) {
  // An unrecognised method name gives nullptr, and then no target gets a smoother.
  if (method == "AEMA") return std::make_unique<KYRVision::SmoothingMethodAEMA>(parameters);
  if (method == "EMA") return std::make_unique<KYRVision::SmoothingMethodEMA>(parameters);
  if (method == "MA") return std::make_unique<KYRVision::SmoothingMethodMA>(parameters);
  return nullptr;
}

}  // namespace

// With forget set, the holder lets go without deleting and the caller owns the framework. The
// config is used only when the first instance is made; later calls return that instance whatever
// config they pass.
ObjectTrackerFramework* ObjectTrackerFramework::getInstance(const FrameworkConfig& config, bool forget) {
  // Constructed on the first call, so its destructor runs at exit.
  static ExitRelease exitRelease;
  InstanceHolder& holder = Holder();
  std::lock_guard<std::mutex> lock(holder.mMutex);
  if (forget) {
    holder.mFramework = nullptr;
    return nullptr;
  }
  if (!holder.mFramework) holder.mFramework = new ObjectTrackerFramework(config);
  return holder.mFramework;
}

// Only the config's address is kept, so the config must outlive the framework.
ObjectTrackerFramework::ObjectTrackerFramework(const FrameworkConfig& config)
    : mFrameState(std::make_shared<TargetFrameState>()), mConfig(&config) {}

// Threads stop first; the sink tables are saved while their nodes still exist; the accessor
// forgets this instance before the graph goes.
ObjectTrackerFramework::~ObjectTrackerFramework() {
  stop();
  saveSinkTables();
  ForgetInstance(this);
  dropGraph();
  mFrameState.reset();
}

bool ObjectTrackerFramework::mapTargetsInUse() const {
  return mConfig->mConfigMapTargetCreatorEnabled.mValue || mConfig->mConfigMapTargetTrackerEnabled.mValue;
}

// Any failure returns early with mInitialized false. A camera with nonzero fx must be set
// beforehand. The relocator needs the targets and the tracker and detector nodes, so it is created
// after them. The tracker's result is not checked.
bool ObjectTrackerFramework::initialize() {
  KYR_PROFILE_SCOPE("initialize");
  dropGraph();
  mInitialized = false;
  if (!mFrameState->mCamera || mFrameState->mCamera->fx() == 0.0) return false;
  if (!loadTargets()) return false;
  if (!createCameraNode()) return false;
  if (!createDetectorNode()) return false;
  createTrackerNode();
  // SLAM is built only when the map creator or the map tracker is on.
  if (mapTargetsInUse() && !createSLAMNode()) return false;
  createRelocator();
  createPoseSmoothers();
  buildGraph();
  mInitialized = true;
  return true;
}

bool ObjectTrackerFramework::loadTargets() {
  // The nodes read the target manager; they go before it is replaced.
  dropGraph();
  auto manager = std::make_shared<TargetManager>(*mConfig);
  mFrameState->mTargetManager = manager;

  std::map<std::string, bool> loaded;
  // A name listed twice becomes one entry and is loaded once.
  for (const std::string& name : mConfig->mConfigTargetNames.mValue) loaded.emplace(name, false);
  const std::string& dataPath = mConfig->mConfigTargetPath.mValue;
  // Each kind is tried, when switched on, for the names no earlier kind loaded.
  auto loadKind = [&](bool enabled, std::int32_t type, bool (TargetManager::*add)(const std::string&, const std::string&)) {
    if (!enabled) return;
    for (auto& [name, done] : loaded)
      if (!done && detectTargetType(dataPath, name) == type) done = ((*manager).*add)(name, dataPath);
  };
  loadKind(mConfig->mDetectImageTargetEnabled.mValue, kImageTargetType, &TargetManager::addImageTarget);
  loadKind(mConfig->mDetectQRCodeEnabled.mValue, kQRCodeTargetType, &TargetManager::addQRCodeTarget);
  loadKind(mConfig->mDetectCADTargetEnabled.mValue, kCADTargetType, &TargetManager::addCADTarget);
  loadKind(mConfig->mConfigMapTargetTrackerEnabled.mValue, kMapTargetType, &TargetManager::addMapTarget);

  // Every configured name must have loaded: one whose kind is off, undetected or failed to add
  // fails the whole load. An empty list passes.
  for (const auto& entry : loaded)
    if (!entry.second) return false;
  return true;
}

bool ObjectTrackerFramework::createCameraNode() {
  mCameraNode = std::make_unique<CameraNode>("CameraNode", false, mConfig);
  mCameraNode->setFrameState(mFrameState.get());

  constexpr std::int32_t kImageSequence = 1, kLive = 0;
  constexpr std::int32_t kVGA = 0, kP360 = 4;
  if (mConfig->mConfigSequencePlayMode.mValue == "ImageSeq") {
    const std::string& resolution = mConfig->mConfigSequenceImageResolution.mValue;
    // Any other resolution fails camera creation.
    if (resolution != "VGA" && resolution != "P360") return false;
    mCameraNode->setSource(kImageSequence, resolution == "VGA" ? kVGA : kP360);
  } else {
    // Live input always uses the P360 code.
    mCameraNode->setSource(kLive, kP360);
  }

  // Recording starts here only when both the recorder and the start-from-begin switches are on.
  if (mConfig->mRecorderEnabled.mValue && mConfig->mRecorderStartFromBegin.mValue) mCameraNode->startRecording();
  return mCameraNode->initialize();
}

bool ObjectTrackerFramework::createDetectorNode() {
  mDetectorNode = std::make_unique<DetectorNode>("DetectorNode", mConfig->mDetectThreadedMode.mValue, mConfig);
  mDetectorNode->setFrameState(mFrameState.get());
  // The detector joins the graph only after it initialises.
  if (!mDetectorNode->initalize()) return false;
  addNode(mDetectorNode.get());

  if (mConfig->mDetectSinkNodeEnabled.mValue) {
    mDetectorSink = std::make_unique<DetectorSinkNode>("DetectorSinkNode", false, mConfig);
    mDetectorSink->setFrameState(mFrameState.get());
    // The file name is appended directly, so the debug output path needs its own trailing
    // separator.
    mDetectorSink->setTablePath(mConfig->mConfigDebugOutputPath.mValue + "detector_sink_data.csv");
    addNode(mDetectorSink.get());
  }
  return true;
}

bool ObjectTrackerFramework::createTrackerNode() {
  mTrackerNode = std::make_unique<TrackerNode>("TrackerNode", false, mConfig);
  mTrackerNode->setFrameState(mFrameState.get());
  mTrackerNode->initialize();

  if (mConfig->mTrackerSinkNodeEnabled.mValue) {
    mPoseSink = std::make_unique<PoseSinkNode>("PoseSinkNode", false, mConfig);
    mPoseSink->setFrameState(mFrameState.get());
    mPoseSink->setTablePath(mConfig->mConfigDebugOutputPath.mValue + "pose_sink_data.csv");
    // The tracker itself is added in buildGraph; only its sink is added here.
    addNode(mPoseSink.get());
  }

  // Switched off, the node stays in the graph and every pass skips it.
  if (!mConfig->mTrackerImageTargetEnabled.mValue && !mConfig->mTrackerQRCodeTargetEnabled.mValue &&
      !mConfig->mTrackerCADTargetEnabled.mValue)
    mTrackerNode->setEnabled(false);
  return true;
}

bool ObjectTrackerFramework::createSLAMNode() {
  mSLAMNode = std::make_unique<SLAMNode>("SLAMNode", false, mConfig);
  mSLAMNode->setFrameState(mFrameState.get());
  // The argument is true exactly when the map creator is off.
  return mSLAMNode->initialize(!mConfig->mConfigMapTargetCreatorEnabled.mValue);
}

void ObjectTrackerFramework::createRelocator() {
  if (!mConfig->mDetectRelocatorEnabled.mValue) return;
  auto relocator = std::make_shared<Relocator>(MakeRelocatorParameters());
  // Dereferences the target manager, tracker and detector, so targets must be loaded and both
  // nodes created first. Both nodes and this framework share the one relocator.
  relocator->initialize(mFrameState->mTargetManager->imageTrackingModels(), mFrameState->mCamera, 0.5);
  mTrackerNode->setRelocator(relocator);
  mDetectorNode->setRelocator(relocator);
  mRelocator = std::move(relocator);
}

void ObjectTrackerFramework::pairCriteria(const std::vector<double>& criteria, const std::vector<double>& coefficients,
                                          KYRVision::SmoothingParameters::CoefficientTable& table) {
  // Lists of different lengths leave the table as it was, not cleared.
  if (criteria.size() != coefficients.size()) return;
  table.clear();
  for (std::size_t i = 0; i < criteria.size(); ++i) table.emplace_back(criteria[i], coefficients[i]);
}

void ObjectTrackerFramework::createPoseSmoothers() {
  if (!mConfig->mTrackerPoseSmootherEnabled.mValue) return;
  KYRVision::SmoothingParameters parameters;
  parameters.mWindowSizeMA = mConfig->mTrackerPoseSmootherWindowSizeMA.mValue;
  parameters.mCoeffEMA = mConfig->mTrackerPoseSmootherCoeffEMA.mValue;
  parameters.mDiffWindowSizeAEMA = mConfig->mTrackerPoseSmootherDiffWindowSizeAEMA.mValue;
  std::vector<double> rotationCriteria;  // configured in degrees
  for (const double degrees : mConfig->mTrackerPoseSmootherRotCriteria.mValue)
    rotationCriteria.push_back(M_PI * degrees / 180.0);
  pairCriteria(rotationCriteria, mConfig->mTrackerPoseSmootherRotCoeffs.mValue, parameters.mRotationTable);
  pairCriteria(mConfig->mTrackerPoseSmootherTransCriteria.mValue, mConfig->mTrackerPoseSmootherTransCoeffs.mValue,
               parameters.mTranslationTable);

  // Map targets get no smoother.
  mSmoothers = std::make_unique<std::unordered_map<std::string, std::unique_ptr<KYRVision::SmoothingMethod>>>();
  const std::string& method = mConfig->mTrackerPoseSmootherMethod.mValue;
  const TargetManager& manager = *mFrameState->mTargetManager;
  auto addSmoother = [&](const std::string& name) {
    // A name in more than one list keeps the smoother made last.
    if (auto smoother = MakeSmoother(method, parameters)) (*mSmoothers)[name] = std::move(smoother);
  };
  for (const auto& entry : manager.imageTrackingModels()) addSmoother(entry.first);
  for (const auto& entry : manager.qrCodeTrackingModels()) addSmoother(entry.first);
  for (const auto& entry : manager.cadModelRecords()) addSmoother(entry.first);
}

// The detector and sinks were added when created; here the camera and tracker join, then the
// edges.
void ObjectTrackerFramework::buildGraph() {
  addNode(mCameraNode.get());
  addNode(mTrackerNode.get());
  connectNodes(mCameraNode.get(), mDetectorNode.get());
  // A threaded detector lags behind; the tracker then hangs from the camera.
  connectNodes(mConfig->mDetectThreadedMode.mValue ? static_cast<BaseNode*>(mCameraNode.get()) : mDetectorNode.get(),
               mTrackerNode.get());
  if (mapTargetsInUse()) {
    addNode(mSLAMNode.get());
    connectNodes(mTrackerNode.get(), mSLAMNode.get());
  }
  if (mPoseSink) connectNodes(mTrackerNode.get(), mPoseSink.get());
  if (mDetectorSink) connectNodes(mDetectorNode.get(), mDetectorSink.get());
  // The execution order is computed only after every node and edge is in place.
  mRoot = mCameraNode.get();
  mExecutionOrder = computeExecutionOrder();
}

// Fixed order; nodes not created appear as null.
std::array<BaseNode*, 6> ObjectTrackerFramework::ownedNodes() const {
  return {mCameraNode.get(), mDetectorNode.get(), mTrackerNode.get(), mSLAMNode.get(), mDetectorSink.get(),
          mPoseSink.get()};
}

void ObjectTrackerFramework::dropGraph() {
  // Every node thread ends before any node, or what it reads, goes.
  for (BaseNode* node : ownedNodes())
    if (node) node->join();
  // The SLAM framework was started for this graph; the next one starts afresh.
  if (mSLAMNode) SLAM::SLAMFramework::getInstance(mSLAMNode->getSLAMConfig(), true);

  // mNodesStopped is cleared so the next run does not restart nodes of the dropped graph.
  mSmoothers.reset();
  mRelocator.reset();
  mSLAMNode.reset();
  mTrackerNode.reset();
  mDetectorSink.reset();
  mPoseSink.reset();
  mDetectorNode.reset();
  mCameraNode.reset();
  mNodes.clear();
  mEdges.clear();
  mExecutionOrder.clear();
  mRoot = nullptr;
  mNodesStopped = false;
}

// The flag is kept and the id raised by one: after id 41 the record is stored and returned under
// 42.
std::int64_t ObjectTrackerFramework::pushFrame(FrameRecord& record) {
  const FrameKey previous = mFrameState->mCurrentKey.load();
  mFrameState->mCurrentKey.store(FrameKey(previous.mFrameId + 1, previous.mFlag));
  record.mKey = mFrameState->mCurrentKey.load();
  mFrameState->mFrames.push(mFrameState->mCurrentKey.load(), record);
  return previous.mFrameId + 1;
}

void ObjectTrackerFramework::restartStoppedNodes() {
  // Set only by stopNodes, so a run after stop restarts every node once.
  if (!mNodesStopped) return;
  mNodesStopped = false;
  for (BaseNode* node : ownedNodes())
    if (node) node->restart();
  // A frame claimed before the stop was never processed by the old thread.
  if (mDetectorNode) mDetectorNode->releaseClaim();
}

void ObjectTrackerFramework::run() {
  KYR_PROFILE_SCOPE("run");
  restartStoppedNodes();
  for (BaseNode* node : mExecutionOrder) {
    // Threaded nodes are woken, not processed inline; disabled nodes and nodes with no new input
    // are skipped.
    if (!node->isEnabled() || !node->hasNewInput()) continue;
    if (!node->isThreaded()) {
      node->process();
    } else if (!node->wake() && node == mDetectorNode.get()) {
      // No thread will take the frame: the claim must not outlive it.
      mDetectorNode->releaseClaim();
    }
  }
  collectResults();

  // Once SLAM holds its map, the camera and SLAM nodes alone produce results.
  if (mapTargetsInUse() && mSLAMNode && mSLAMNode->isMapReady()) {
    if (mTrackerNode) mTrackerNode->setEnabled(false);
    if (mDetectorNode) mDetectorNode->setEnabled(false);
  }
}

bool ObjectTrackerFramework::currentFrameHasCameraRecord() const {
  return mFrameState->mCameraOutput.contains(mFrameState->mCurrentKey.load().mFrameId);
}

void ObjectTrackerFramework::applySummary(TargetResult& result, const std::string& name) const {
  const TargetManager* manager = mFrameState->mTargetManager.get();
  if (!manager) return;
  const auto it = manager->summaries().find(name);
  // An unknown name leaves the summary as it was.
  if (it != manager->summaries().end()) result.mSummary = it->second;
}

void ObjectTrackerFramework::collectResults() {
  const FrameKey key = mFrameState->mCurrentKey.load();
  // Built in the last frame's map, so that point tables keep their nodes: its
  // results go back to defaults, and those this frame writes none of go.
  TargetResultMap& results = mCollectedResults;
  for (auto& entry : results) ResetKeepingPoints(entry.second);

  DetectorNodeData& detected = mCollectedDetections;
  // Detector entries go in first; tracker entries for the same names overwrite them below.
  if (mFrameState->mDetectorOutput.find(key.mFrameId, detected)) {
    for (const auto& [name, entry] : detected.mEntries) {
      TargetResult& result = results[name];
      result.mName = name;
      result.mType = entry.mTargetType;
      result.mStatus = entry.mStatus;
      result.mPose = entry.mPose;
      result.mPoints = entry.mPoints;
      result.mKey = key;
      applySummary(result, name);
    }
  }

  TrackerNodeData& tracked = mCollectedTracking;
  if (mFrameState->mTrackerOutput.find(key.mFrameId, tracked)) {
    // Smoothing changes this copy only; the frame state keeps the tracker's poses.
    if (mSmoothers) {
      for (auto& [name, entry] : tracked.mEntries) {
        const auto smoother = mSmoothers->find(name);
        // Map targets and names without a smoother pass through unfiltered.
        if (smoother == mSmoothers->end() || entry.mTargetType == kMapTargetType) continue;
        // A lost target resets its smoother, if active, instead of filtering.
        if (entry.mStatus != kTargetNotFound)
          entry.mPose = smoother->second->filter(entry.mPose);
        else if (smoother->second->isActive())
          smoother->second->reset();
      }
    }
    mergeTrackerResults(results, key, tracked);
  }
  // Entries stamped with another frame id were not written this frame and are erased.
  for (auto entry = results.begin(); entry != results.end();)
    entry = entry->second.mKey.mFrameId == key.mFrameId ? std::next(entry) : results.erase(entry);
  // Handed on; the map gets an old frame's results back for the next pass.
  mResults.push(mFrameState->mCurrentKey.load(), std::move(results));
}

void ObjectTrackerFramework::mergeTrackerResults(TargetResultMap& results, const FrameKey& currentKey,
                                                 const TrackerNodeData& trackerOutput) const {
  // Field by field over the detector's result, a lost status included.
  for (const auto& [name, entry] : trackerOutput.mEntries) {
    TargetResult& result = results[name];
    result.mType = entry.mTargetType;
    result.mKey = currentKey;
    result.mName = name;
    result.mStatus = entry.mStatus;
    result.mPose = entry.mPose;
    result.mPoints = entry.mPoints;
    applySummary(result, name);
  }
}

TargetResultMap ObjectTrackerFramework::getTrackingResults() const {
  const FrameKey key = mFrameState->mCurrentKey.load();
  TargetResultMap results;
  // Falls back to the previous id: if frame 42 has not been collected yet, frame 41's results are
  // returned, and an empty map if neither exists.
  if (!mResults.find(key.mFrameId, results)) mResults.find(key.mFrameId - 1, results);
  return results;
}

void ObjectTrackerFramework::stopNodes() {
  for (BaseNode* node : ownedNodes())
    if (node && node->isThreaded()) node->stop();
  mNodesStopped = true;
}

void ObjectTrackerFramework::stop() {
  if (mSLAMNode) SLAM::SLAMFramework::getInstance(mSLAMNode->getSLAMConfig())->stop();
  stopNodes();
  mState = HALVORN::FrameworkState::Stopped;
}

// Does nothing before a graph exists. The SLAM node, relocator and smoothers survive, while the
// other nodes are destroyed, so run does nothing until initialize rebuilds the graph.
void ObjectTrackerFramework::reset() {
  if (mNodes.empty()) return;
  stopNodes();
  mCameraNode.reset();
  mDetectorNode.reset();
  mTrackerNode.reset();
  mDetectorSink.reset();
  mPoseSink.reset();
  mNodes.clear();
  mEdges.clear();
  mExecutionOrder.clear();
  mRoot = nullptr;
  mNodesStopped = false;
  mState = HALVORN::FrameworkState::Idle;

  // Frame ids start again from 0: results of the old ids must not answer for the new frames.
  mResults.clear();
  auto frameState = std::make_shared<TargetFrameState>();
  frameState->mCamera = mFrameState->mCamera;
  frameState->mTargetManager = mFrameState->mTargetManager;
  mFrameState = std::move(frameState);
  // The kept SLAM node is pointed at the new frame state; the old one is released when no one else
  // holds it.
  if (mSLAMNode) mSLAMNode->setFrameState(mFrameState.get());
}

void ObjectTrackerFramework::saveSinkTables() {
  if (mPoseSink) mPoseSink->save();
  if (mDetectorSink) mDetectorSink->save();
}

std::shared_ptr<KYRVision::MeshModel> ObjectTrackerFramework::getCADMeshModel() const {
  const TargetManager* manager = mFrameState ? mFrameState->mTargetManager.get() : nullptr;
  // Only a single CAD target yields a mesh; none or several give nullptr.
  if (!manager || manager->cadTargets().size() != 1) return nullptr;
  const std::shared_ptr<KYRVision::ObjectModel>& model = manager->cadTargets().begin()->second->mObjectModel;
  return model ? model->getMeshModel(false) : nullptr;
}

bool ObjectTrackerFramework::toggleRecording() {
  if (!mCameraNode) return false;
  // Starting reports its own result; stopping always counts as success.
  if (!mCameraNode->isRecording()) return mCameraNode->startRecording();
  mCameraNode->stopRecording();
  return true;
}

bool ObjectTrackerFramework::isRecording() const { return mCameraNode && mCameraNode->isRecording(); }

const KYRVision::SmoothingMethod* ObjectTrackerFramework::getSmoother(const std::string& targetName) const {
  if (!mSmoothers) return nullptr;
  const auto it = mSmoothers->find(targetName);
  return it == mSmoothers->end() ? nullptr : it->second.get();
}

bool ObjectTrackerFramework::runMapTargetCreator() {
  KYR_PROFILE_SCOPE("runMapTargetCreator");
  if (!mSLAMNode) return false;
  // Works when the creator is on, or once SLAM has a map ready.
  if (!mConfig->mConfigMapTargetCreatorEnabled.mValue && !mSLAMNode->isMapReady()) return false;
  const std::string& mapName = mSLAMNode->getMapTargetName();
  if (mapName.empty()) return false;

  SLAM::SLAMFrameState& slamState = *SLAM::SLAMFramework::getInstance(mSLAMNode->getSLAMConfig())->getFrameState();
  std::unique_ptr<MapTargetDetectableData> target;
  {
    // The map is copied under the lock, and the files are written after it is released.
    std::lock_guard<std::mutex> lock(slamState.mMapMutex);
    const auto it = slamState.mMaps.find(mapName);
    if (it == slamState.mMaps.end() || !it->second) return false;
    // nullptr when the map's version equals the last saved one, so an unchanged map returns false.
    target = copyUnsavedMap(*it->second, mConfig->mConfigMapTargetCreatorTargetName.mValue);
  }
  return target && writeUnsavedMap(mConfig->mConfigMapTargetCreatorOutputPath.mValue, *target);
}

bool ObjectTrackerFramework::saveMapTarget(const SLAM::Map& map, const std::string& targetName,
                                           const std::string& outputFolder) {
  const std::unique_ptr<MapTargetDetectableData> target = copyUnsavedMap(map, targetName);
  return target && writeUnsavedMap(outputFolder, *target);
}

std::unique_ptr<MapTargetDetectableData> ObjectTrackerFramework::copyUnsavedMap(const SLAM::Map& map,
                                                                                const std::string& targetName) const {
  if (map.mVersion.load() == mLastSavedMapVersion) return nullptr;
  return makeMapTargetData(map, targetName);
}

bool ObjectTrackerFramework::writeUnsavedMap(const std::string& outputFolder, const MapTargetDetectableData& target) {
  // Only a written version counts as saved, so a failed write is tried again.
  if (!writeMapTargetFiles(outputFolder, target)) return false;
  // The copied map keeps the SLAM map's version, so that is the version recorded here.
  mLastSavedMapVersion = target.mMap->mVersion.load();
  return true;
}

std::unique_ptr<MapTargetDetectableData> ObjectTrackerFramework::makeMapTargetData(const SLAM::Map& map,
                                                                                   const std::string& targetName) const {
  auto target = std::make_unique<MapTargetDetectableData>();
  target->mTargetName = targetName;
  target->mAxisSize = 0.1;
  // Only the target's own version is 0; the copied map keeps its version.
  target->mVersion.store(0);
  target->mMap = std::make_shared<SLAM::Map>();
  *target->mMap = map;
  return target;
}

bool ObjectTrackerFramework::writeMapTargetFiles(const std::string& outputFolder, const MapTargetDetectableData& target) {
  return writeMapTarget(outputFolder, target);
}

std::uint64_t ObjectTrackerFramework::getMapVersion(const std::string& mapName) const {
  // 0 stands for no SLAM node, no map target name or no such map.
  if (!mSLAMNode || mSLAMNode->getMapTargetName().empty()) return 0;
  SLAM::SLAMFrameState& slamState = *SLAM::SLAMFramework::getInstance(mSLAMNode->getSLAMConfig())->getFrameState();
  std::lock_guard<std::mutex> lock(slamState.mMapMutex);
  const auto it = slamState.mMaps.find(mapName);
  return it == slamState.mMaps.end() || !it->second ? 0 : it->second->mVersion.load();
}

std::vector<MapPointSample> ObjectTrackerFramework::getMapPoints(const std::string& mapName, std::int64_t step) const {
  KYR_PROFILE_SCOPE("getMapPoints");
  std::vector<MapPointSample> samples;
  // A step below 1 returns nothing, which also rules out a modulo by zero. Sampling goes by id:
  // step 3 keeps ids 0, 3, 6 and so on.
  if (step < 1 || !mSLAMNode || mSLAMNode->getMapTargetName().empty()) return samples;
  SLAM::SLAMFrameState& slamState = *SLAM::SLAMFramework::getInstance(mSLAMNode->getSLAMConfig())->getFrameState();
  std::lock_guard<std::mutex> lock(slamState.mMapMutex);
  const auto it = slamState.mMaps.find(mapName);
  if (it == slamState.mMaps.end() || !it->second) return samples;
  for (const auto& entry : it->second->mMapPoints) {
    const SLAM::MapPoint& point = entry.second;
    if (point.mID.mId % step == 0) samples.push_back({point.mID.mId, point.mPos.x(), point.mPos.y(), point.mPos.z()});
  }
  return samples;
}

}  // namespace KYRSDK
