#include "KYRSDK/SLAM/Framework/SLAMFrameState.h"

namespace KYRSDK {
namespace SLAM {

void QueueKeyframeRequest(KeyframeRequestQueue& queue, const std::string& mapName, const FrameKey& key) {
  // Equal keys keep their insertion order, so the first of the range is the oldest.
  if (queue.count(mapName) >= kMaxKeyframeRequestsPerMap) queue.erase(queue.lower_bound(mapName));
  queue.emplace(mapName, key);
}

}  // namespace SLAM
}  // namespace KYRSDK
