#pragma once

// The framework configuration's image-tracker keys, as the tracker node and
// the tools that measure the tracker as it runs there apply them.

namespace KYRSDK {

class FrameworkConfig;
struct ImageTargetTrackerParameters;

// Copies the configured search radii, maximum points and minimum inliers
// (the first values, at most one per level), the NCC threshold, the maximum
// RMSE, the unprojection-table flag and motion prediction into `parameters`.
// Called after ImageTargetTrackerImpl::initialize, the matchers keep the
// tracker's own radii and the configured ones only set the border margins.
void ApplyImageTrackerConfig(const FrameworkConfig& config, ImageTargetTrackerParameters& parameters);

}  // namespace KYRSDK
