#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "HALVORN/Types.h"
#include "KYRSDK/ObjectTracker/Framework/TargetSummary.h"
#include "KYRSDK/ObjectTracker/Target/CADTargetDetectableData.h"
#include "KYRSDK/ObjectTracker/Target/ImageTargetDetectableData.h"
#include "KYRSDK/ObjectTracker/Target/MapTargetDetectableData.h"
#include "KYRSDK/ObjectTracker/Target/QRCodeTargetDetectableData.h"
#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"

namespace KYRSDK {

class FrameworkConfig;

// The entry of a CAD target that the detector's CAD step walks.
struct CADTargetModelRecord {
  std::int32_t mType = static_cast<std::int32_t>(HALVORN::TargetType::CAD);
  std::string mName = "Default";
  std::shared_ptr<KYRVision::ObjectModel> mObjectModel;  // shared with the target
  KYRVision::ObjectModelParameters mParameters;  // a copy of the target's
};

// The loaded targets of one session, by type, each keyed by the name it was
// requested under (its folder name), with their tracking models and summaries.
// Filled on the initialising thread, then read without locks by the nodes:
// the tables never change after loading and their elements never move, so
// nodes may keep pointers to targets and models for the manager's lifetime.
// Only the list of switched-off targets changes while frames run; it has its
// own lock.
class TargetManager {
 public:
  template <typename T>
  using Table = std::unordered_map<std::string, std::unique_ptr<T>>;
  using InformationTable = std::unordered_map<std::string, HALVORN::TargetInformation>;

  // The configuration is read, not owned; it must outlive the manager.
  explicit TargetManager(const FrameworkConfig& config);
  TargetManager(const TargetManager&) = delete;
  TargetManager& operator=(const TargetManager&) = delete;

  // Each loads the target folder dataPath/"TRACK_" + name and keeps the target
  // (with its tracking model and summary) under the name. False when it cannot
  // be loaded, and then nothing of it is kept. A name loaded before keeps its
  // first target and the add still succeeds.
  bool addImageTarget(const std::string& name, const std::string& dataPath);
  bool addQRCodeTarget(const std::string& name, const std::string& dataPath);
  bool addMapTarget(const std::string& name, const std::string& dataPath);
  // Keeps a CAD target under any valid name, with its mesh's bounding box and
  // a model record. True also when the mesh cannot be read (the box then
  // stays at +FLT_MAX / -FLT_MAX).
  bool addCADTarget(const std::string& name, const std::string& dataPath);

  // Every loaded target described for the caller, keyed by name.
  InformationTable getTargetInformation() const;
  // Switches the named targets off (mEnabled false) and on again. An entry
  // whose type does not match a loaded target of that name changes nothing.
  bool setTargetInformation(const InformationTable& entries);
  HALVORN::TargetInformation toTargetInformation(const Target& target) const;
  // True when the caller switched the target off; the nodes leave such targets out.
  bool isTargetActive(const std::string& name) const;

  const Table<ImageTargetDetectableData>& imageTargets() const { return mImageTargets; }
  const Table<ImageTargetTrackingModel>& imageTrackingModels() const { return mImageTrackingModels; }
  const Table<QRCodeTargetDetectableData>& qrCodeTargets() const { return mQRCodeTargets; }
  const Table<QRCodeTargetTrackingModel>& qrCodeTrackingModels() const { return mQRCodeTrackingModels; }
  const Table<MapTargetDetectableData>& mapTargets() const { return mMapTargets; }
  const Table<CADTargetDetectableData>& cadTargets() const { return mCADTargets; }
  const std::unordered_map<std::string, TargetSummary>& summaries() const { return mSummaries; }
  const std::unordered_map<std::string, CADTargetModelRecord>& cadModelRecords() const { return mCADModelRecords; }

 private:
  void prepareImageTarget(const ImageTargetDetectableData& target);
  void prepareQRCodeTarget(const QRCodeTargetDetectableData& target);
  TargetSummary makeImageTargetSummary(const std::string& name) const;
  TargetSummary makeQRCodeTargetSummary(const std::string& name) const;
  TargetSummary makeMapTargetSummary(const std::string& name) const;
  void rebuildCADModelRecords();
  bool isLoaded(const std::string& name, std::int32_t type) const;

  std::uint8_t modelLevels() const;
  double modelFactor() const;

  Table<ImageTargetDetectableData> mImageTargets;
  Table<ImageTargetTrackingModel> mImageTrackingModels;
  Table<QRCodeTargetDetectableData> mQRCodeTargets;
  Table<QRCodeTargetTrackingModel> mQRCodeTrackingModels;
  Table<MapTargetDetectableData> mMapTargets;
  std::unordered_map<std::string, TargetSummary> mSummaries;
  const FrameworkConfig* mConfig;
  mutable std::mutex mSwitchedOffMutex;
  std::vector<std::string> mSwitchedOff;
  Table<CADTargetDetectableData> mCADTargets;
  std::unordered_map<std::string, CADTargetModelRecord> mCADModelRecords;
};

}  // namespace KYRSDK
