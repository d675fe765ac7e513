#pragma once

#include <Eigen/Core>
#include <vector>

#include "KYRSDK/ObjectTracker/Target/MapElementId.h"
#include "KYRVision/Feature/BinaryDescriptor.h"

namespace KYRSDK {
namespace SLAM {

// Where something seen in a source keyframe was found in a target keyframe.
// A failed search leaves every id none and the score 0 (the pixels are then
// meaningless); callers test mScore > 0.
struct MapPointMatch {
  MapElementId mMapPointId;  // set by matchAll only
  MapElementId mSourceKeyframeId;
  MapElementId mTargetKeyframeId;
  Eigen::Vector2d mSourcePixel = Eigen::Vector2d::Zero();  // level 0, as given
  Eigen::Vector2d mTargetPixel = Eigen::Vector2d::Zero();  // level 0, whole pixels
  double mScore = 0.0;                                     // normalised cross-correlation
  std::vector<KYRVision::BinaryDescriptor> mDescriptors;   // filled by the keyframe creator
};

}  // namespace SLAM
}  // namespace KYRSDK
