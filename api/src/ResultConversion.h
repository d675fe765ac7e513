#pragma once

#include <string>
#include <unordered_map>

#include "HALVORN/Types.h"
#include "KYRSDK/ObjectTracker/Framework/TargetResult.h"
#include "KYRSDK/ObjectTracker/MapPointSample.h"
#include "KYRVision/Geometry/SE3.h"

namespace HALVORN {

// The interface's axes are the core's with y and z flipped (F = diag(1, -1, -1)):
// translations leave as F t, rotations as F R F (F R for CAD targets).
void convertPose(const KYRVision::SE3& pose, std::int32_t targetType, TrackingResult& result);

// A map point leaves on the same axes as a translation: (x, -y, -z).
Point3D convertMapPoint(const KYRSDK::MapPointSample& sample);

std::unordered_map<std::string, TrackingResult> convertTrackingResults(
    const std::unordered_map<std::string, KYRSDK::TargetResult>& results);

}  // namespace HALVORN
