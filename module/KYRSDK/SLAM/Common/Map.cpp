#include "KYRSDK/SLAM/Common/Map.h"

#include "KYRVision/Core/Profiling.h"

namespace KYRSDK {
namespace SLAM {

Map::Map(const Map& other)
    : mIsActive(other.mIsActive), mName(other.mName), mMapPoints(other.mMapPoints), mVersion(other.mVersion.load()) {}

Map& Map::operator=(const Map& other) {
  KYR_PROFILE_SCOPE("SLAM::Map assign operation");
  if (this == &other) return *this;
  mIsActive = other.mIsActive;
  mName = other.mName;
  for (const auto& entry : other.mMapPoints) mMapPoints.insert(entry);
  mVersion.store(other.mVersion.load());
  return *this;
}

}  // namespace SLAM
}  // namespace KYRSDK
