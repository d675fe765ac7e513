/*
 * Loads image, QR-code, map and CAD targets into per-type tables keyed by name, and keeps
 * read-only views of them for the tracker. Each add reads the target from disk first, then stops
 * if the name is already present. Otherwise it builds the image or QR tracking model from the
 * stored configuration and stores the target. Image, QR and map adds also store a summary box; CAD
 * adds store a model record instead. Callers read targets back as TargetInformation and switch
 * them off or on through a name list guarded by its own mutex, which the information queries
 * consult.
 */
#include "KYRSDK/ObjectTracker/Target/TargetManager.h"

#include <algorithm>

#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Target/ImageTargetFiles.h"
#include "KYRSDK/ObjectTracker/Target/MapTargetFiles.h"
#include "KYRSDK/ObjectTracker/Target/QRCodeTargetFiles.h"
#include "KYRSDK/ObjectTracker/Target/TargetFileNames.h"

namespace KYRSDK {
namespace {

// Widens nothing: copies the three components in x, y, z order into the array that
// TargetInformation uses for its corners.
std::array<double, 3> ToArray(const Eigen::Vector3d& v) { return {v.x(), v.y(), v.z()}; }

}  // namespace

TargetManager::TargetManager(const FrameworkConfig& config) : mConfig(&config) {}

// Only the low 8 bits of the configured level count survive, so a configured 260 gives 4 levels
// and 256 gives 0, which the model constructor then raises to 1.
std::uint8_t TargetManager::modelLevels() const {
  return static_cast<std::uint8_t>(mConfig->mTrackerImageTargetPyramidLevel.mValue & 0xFF);
}

double TargetManager::modelFactor() const { return mConfig->mTrackerImageTargetPyramidDownScale.mValue; }

// The folder is read before the duplicate check, so re-adding a loaded name whose folder has
// become unreadable returns false even though the first target stays. The summary is made after
// the target is stored because makeImageTargetSummary looks it up in mImageTargets.
bool TargetManager::addImageTarget(const std::string& name, const std::string& dataPath) {
  auto target = std::make_unique<ImageTargetDetectableData>();
  if (dataPath.empty() || !loadImageTarget(dataPath, name, *target)) return false;
  if (mImageTargets.count(name)) return true;
  prepareImageTarget(*target);
  mImageTargets.emplace(name, std::move(target));
  mSummaries.emplace(name, makeImageTargetSummary(name));
  return true;
}

// The model is keyed by the name fillImageTrackingModel copies from the target, not by the name
// passed to addImageTarget.
void TargetManager::prepareImageTarget(const ImageTargetDetectableData& target) {
  auto model = std::make_unique<ImageTargetTrackingModel>(modelLevels(), modelFactor());
  fillImageTrackingModel(*model, target);
  mImageTrackingModels.emplace(model->mName, std::move(model));
}

// With no stored target of that name the corners stay at their defaults. Otherwise the box spans
// the target's left-top and right-bottom object points on the z = 0 plane.
TargetSummary TargetManager::makeImageTargetSummary(const std::string& name) const {
  TargetSummary summary;
  summary.mName = name;
  summary.mType = static_cast<std::int32_t>(HALVORN::TargetType::Image);
  const auto it = mImageTargets.find(name);
  if (it != mImageTargets.end()) {
    const ImageTargetDetectableData& target = *it->second;
    summary.mMinCorner = Eigen::Vector3f(float(target.mTargetLeftTopObjPoint.x()), float(target.mTargetLeftTopObjPoint.y()), 0);
    summary.mMaxCorner =
        Eigen::Vector3f(float(target.mTargetRightBottomObjPoint.x()), float(target.mTargetRightBottomObjPoint.y()), 0);
  }
  return summary;
}

// Follows the same order as addImageTarget: load, duplicate check, tracking model, store, then
// summary.
bool TargetManager::addQRCodeTarget(const std::string& name, const std::string& dataPath) {
  auto target = std::make_unique<QRCodeTargetDetectableData>();
  if (dataPath.empty() || !loadQRCodeTarget(dataPath, name, *target)) return false;
  if (mQRCodeTargets.count(name)) return true;
  prepareQRCodeTarget(*target);
  mQRCodeTargets.emplace(name, std::move(target));
  mSummaries.emplace(name, makeQRCodeTargetSummary(name));
  return true;
}

void TargetManager::prepareQRCodeTarget(const QRCodeTargetDetectableData& target) {
  auto model = std::make_unique<QRCodeTargetTrackingModel>(modelLevels(), modelFactor());
  fillQRCodeTrackingModel(*model, target);
  mQRCodeTrackingModels.emplace(model->mName, std::move(model));
}

TargetSummary TargetManager::makeQRCodeTargetSummary(const std::string& name) const {
  // The box of every QR-code target follows the configured symbol length,
  // not the target's own printed size.
  const float s = static_cast<float>(0.5 * mConfig->mDetectQRCodePhysicalLength.mValue);
  // For example, a configured length of 0.1 gives s = 0.05 and a box from (-0.05, -0.05, 0) to
  // (0.05, 0.05, 0).
  TargetSummary summary;
  summary.mName = name;
  summary.mType = static_cast<std::int32_t>(HALVORN::TargetType::QRCode);
  summary.mMinCorner = Eigen::Vector3f(-s, -s, 0);
  summary.mMaxCorner = Eigen::Vector3f(s, s, 0);
  return summary;
}

// Map targets get no tracking model. Both name fields are overwritten with the requested name,
// whatever the file stored.
bool TargetManager::addMapTarget(const std::string& name, const std::string& dataPath) {
  auto target = std::make_unique<MapTargetDetectableData>();
  if (dataPath.empty() || !readMapTarget(dataPath, name, *target)) return false;
  if (mMapTargets.count(name)) return true;
  target->mName = name;
  target->mTargetName = name;
  mMapTargets.emplace(name, std::move(target));
  mSummaries.emplace(name, makeMapTargetSummary(name));
  return true;
}

// The box is a square centred on the origin with half-side mAxisSize. For example, an axis size of
// 2 gives corners (-2, -2, 0) and (2, 2, 0).
TargetSummary TargetManager::makeMapTargetSummary(const std::string& name) const {
  TargetSummary summary;
  summary.mName = name;
  summary.mType = static_cast<std::int32_t>(HALVORN::TargetType::Map);
  const auto it = mMapTargets.find(name);
  if (it != mMapTargets.end()) {
    const float a = static_cast<float>(it->second->mAxisSize);
    summary.mMinCorner = Eigen::Vector3f(-a, -a, 0);
    summary.mMaxCorner = Eigen::Vector3f(a, a, 0);
  }
  return summary;
}

// Only the name is checked, so an empty dataPath is still accepted. A duplicate name keeps its
// first target, but the records are rebuilt either way.
bool TargetManager::addCADTarget(const std::string& name, const std::string& dataPath) {
  if (!IsValidTargetName(name)) return false;
  if (!mCADTargets.count(name)) {
    auto target = std::make_unique<CADTargetDetectableData>(dataPath, name, std::string(),
                                                            KYRVision::ObjectModelParameters());
    target->mName = name;
    mCADTargets.emplace(name, std::move(target));
  }
  rebuildCADModelRecords();
  return true;
}

// Adds a record only for targets that lack one, so existing records are never replaced. The
// record's object model pointer is shared with the target, while the parameters are assigned into
// the record.
void TargetManager::rebuildCADModelRecords() {
  for (const auto& [name, target] : mCADTargets) {
    if (mCADModelRecords.count(name)) continue;
    CADTargetModelRecord record;
    record.mName = name;
    record.mObjectModel = target->mObjectModel;
    record.mParameters = target->mModelParameters;
    mCADModelRecords.emplace(name, std::move(record));
  }
}

// The dynamic type picks the box. Image targets use their corner object points. QR targets use
// half their printed size, unlike the summary, which uses the configured length. CAD targets use
// their mesh bounds widened to double. For any other type, min and max keep their defaults.
HALVORN::TargetInformation TargetManager::toTargetInformation(const Target& target) const {
  HALVORN::TargetInformation info;
  info.mName = target.mName;
  info.mType = target.getType();
  if (const auto* image = dynamic_cast<const ImageTargetDetectableData*>(&target)) {
    info.mMin = {image->mTargetLeftTopObjPoint.x(), image->mTargetLeftTopObjPoint.y(), 0.0};
    info.mMax = {image->mTargetRightBottomObjPoint.x(), image->mTargetRightBottomObjPoint.y(), 0.0};
  } else if (const auto* qr = dynamic_cast<const QRCodeTargetDetectableData*>(&target)) {
    const Eigen::Vector2d half = 0.5 * qr->mPrintedSize;
    info.mMin = {-half.x(), -half.y(), 0.0};
    info.mMax = {half.x(), half.y(), 0.0};
  } else if (const auto* cad = dynamic_cast<const CADTargetDetectableData*>(&target)) {
    info.mMin = ToArray(cad->mBoundsMin.cast<double>());
    info.mMax = ToArray(cad->mBoundsMax.cast<double>());
  } else if (const auto* map = dynamic_cast<const MapTargetDetectableData*>(&target)) {
    // The map bounds are read as min and max pairs per axis: x from entries 0 and 1, y from 2 and
    // 3, z from 4 and 5.
    const std::array<double, 6>& b = map->mBounds;
    info.mMin = {b[0], b[2], b[4]};
    info.mMax = {b[1], b[3], b[5]};
  }
  // mEnabled is true exactly when the name is not on the switched-off list; isTargetActive reports
  // membership of that list.
  info.mEnabled = !isTargetActive(target.mName);
  return info;
}

// Tables are visited in the order image, QR, CAD, map. A name present in more than one table keeps
// the description of the first table that holds it.
TargetManager::InformationTable TargetManager::getTargetInformation() const {
  InformationTable result;
  auto describe = [&](const auto& table) {
    for (const auto& [name, target] : table)
      if (!result.count(name)) result.emplace(name, toTargetInformation(*target));
  };
  describe(mImageTargets);
  describe(mQRCodeTargets);
  describe(mCADTargets);
  describe(mMapTargets);
  return result;
}

// A type value outside the four listed kinds matches nothing.
bool TargetManager::isLoaded(const std::string& name, std::int32_t type) const {
  switch (static_cast<HALVORN::TargetType>(type)) {
    case HALVORN::TargetType::Image: return mImageTargets.count(name) > 0;
    case HALVORN::TargetType::QRCode: return mQRCodeTargets.count(name) > 0;
    case HALVORN::TargetType::CAD: return mCADTargets.count(name) > 0;
    case HALVORN::TargetType::Map: return mMapTargets.count(name) > 0;
    default: return false;
  }
}

// The whole batch runs under one lock, so a concurrent isTargetActive sees either none or all of
// it. Enabling a name that is not listed and disabling one already listed both change nothing, so
// the list never holds duplicates. The result is true even when every entry is skipped.
bool TargetManager::setTargetInformation(const InformationTable& entries) {
  std::lock_guard<std::mutex> lock(mSwitchedOffMutex);
  for (const auto& [name, info] : entries) {
    if (!isLoaded(name, info.mType)) continue;
    const auto listed = std::find(mSwitchedOff.begin(), mSwitchedOff.end(), name);
    if (!info.mEnabled && listed == mSwitchedOff.end())
      mSwitchedOff.push_back(name);
    else if (info.mEnabled && listed != mSwitchedOff.end())
      mSwitchedOff.erase(listed);
  }
  return true;
}

bool TargetManager::isTargetActive(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mSwitchedOffMutex);
  return std::find(mSwitchedOff.begin(), mSwitchedOff.end(), name) != mSwitchedOff.end();
}

}  // namespace KYRSDK
