#pragma once

#include "KYRSDK/ObjectTracker/Framework/FrameKey.h"

namespace KYRSDK {

// Whether a tracker takes over a detection, given the frame of its last
// search of the target (and whether it kept the target there) and the
// detection it last started from. Age alone does not matter: the tracker
// checks every start (and searches a late image-target pose at its coarse
// level), so a stale pose that no longer fits is lost. But a detection older
// than the tracker's own result says nothing new, and one already started
// from would only repeat that start.
inline bool TakesOverDetection(const FrameKey& detection, const FrameKey& lastSearch, bool keptThere,
                               const FrameKey& startedFrom) {
  if (detection == startedFrom) return false;
  if (lastSearch.mFrameId == FrameKey::kNoFrame) return true;
  return detection.mFrameId > lastSearch.mFrameId || (detection.mFrameId == lastSearch.mFrameId && !keptThere);
}

}  // namespace KYRSDK
