/*
 * Copies the image-tracker settings from the framework configuration into the tracker parameters.
 * Per-level arrays take only as many leading values as both sides hold.
 */
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerConfig.h"

#include <algorithm>

#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerParameters.h"

namespace KYRSDK {
namespace {

// Copies the first values of a configured array, at most as many as the field holds.
template <typename Field, typename Values>
void CopyPrefix(Field& field, const Values& values) {
  // Example: a three-entry field given five configured values takes the first three; given two,
  // its third entry keeps its previous value.
  const std::size_t count = std::min(field.size(), values.size());
  for (std::size_t i = 0; i < count; ++i) field[i] = static_cast<typename Field::value_type>(values[i]);
}

}  // namespace

void ApplyImageTrackerConfig(const FrameworkConfig& config, ImageTargetTrackerParameters& parameters) {
  CopyPrefix(parameters.mSearchRadius, config.mTrackerImageTargetNCCSearchRange.mValue);
  CopyPrefix(parameters.mMaxPoints, config.mTrackerImageTargetMaxPointsToTrack.mValue);
  CopyPrefix(parameters.mMinInliers, config.mTrackerImageTargetMinInliersForGoodTrack.mValue);
  parameters.mNCCThreshold = config.mTrackerImageTargetNCCMinThreshold.mValue;
  parameters.mMaxRMSEInPixel = config.mTrackerImageTargetMaxRMSEInPixel.mValue;
  parameters.mUseUnprojectionTable = config.mTrackerImageTargetUseLensDistortionLookup.mValue;
  parameters.mMotionPrediction = config.mTrackerImageTargetMotionPredictionEnabled.mValue;
}

}  // namespace KYRSDK
