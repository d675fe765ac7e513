#pragma once

#include <map>
#include <string>

#include "KYRSDK/ObjectTracker/Framework/FrameKey.h"
#include "KYRSDK/ObjectTracker/Framework/TrackerNodeData.h"
#include "KYRVision/Image/Image.h"

namespace KYRSDK {

// One frame the relocator remembers: its key as the tracker node gave it, a
// small blurred picture of it, and the tracker's results of the targets
// tracked in it (status 3 only), with their full point maps.
struct RelocatorBufferedFrame {
  FrameKey mKey;
  KYRVision::ImageGray mThumbnail;                      // owns its pixels
  std::map<std::string, TrackerTargetResult> mResults;  // by target name
};

}  // namespace KYRSDK
