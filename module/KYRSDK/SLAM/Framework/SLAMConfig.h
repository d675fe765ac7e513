#pragma once

#include "KYRVision/Config/PropertyRegistry.h"

namespace KYRSDK {

// The SLAM side's switches. The SLAM node owns one instance and loads it from
// its property file; the SLAM framework and its nodes keep copies, so a later
// change to the node's instance reaches none of them.
class SLAMConfig {
 public:
  SLAMConfig() = default;
  SLAMConfig(const SLAMConfig& other) : SLAMConfig() { mRegistry.copyValuesFrom(other.mRegistry); }
  SLAMConfig& operator=(const SLAMConfig& other) {
    mRegistry.copyValuesFrom(other.mRegistry);
    return *this;
  }

  KYRVision::PropertyRegistry mRegistry;

  KYRVision::BoolProperty mConfigEnabled{mRegistry, "Config.Enabled", true, "Enable/Disable the SLAM"};
  KYRVision::BoolProperty mTrackEnabled{mRegistry, "Track.Enabled", true, "Enalbe/Disable the Track Node"};
  KYRVision::BoolProperty mConfigInitializeMapFromTarget{mRegistry, "Config.InitializeMapFromTarget", true,
      "Initializes SLAM map from an object target"};
  KYRVision::BoolProperty mConfigMapperRunOnBackground{mRegistry, "Config.Mapper.RunOnBackground", true,
      "All mapper tasks run on the background thread."};
  KYRVision::BoolProperty mConfigMapperCreateKeyframeEnabled{mRegistry, "Config.Mapper.CreateKeyframe.Enabled", true,
      "Enable/Disable adding new keyframe"};
};

}  // namespace KYRSDK
