#pragma once

#include <memory>
#include <string>

#include "KYRSDK/ObjectTracker/Framework/FrameRecord.h"
#include "KYRSDK/ObjectTracker/Framework/TargetFrameState.h"
#include "KYRVision/Camera/Camera.h"

// Target folders, camera and frames for the tests of the object tracker's
// nodes and framework.
namespace KYRTest {

// Target folders dataPath/TRACK_<name> of each kind. The image target is a
// crop of the test photograph with `keypoints` level-0 keypoints; the map
// target's files exist but hold no readable map.
void WriteImageTargetFolder(const std::string& dataPath, const std::string& name, int keypoints = 6);
void WriteQRCodeTargetFolder(const std::string& dataPath, const std::string& name);
void WriteCADTargetFolder(const std::string& dataPath, const std::string& name);
void WriteMapTargetFolder(const std::string& dataPath, const std::string& name);

// A camera for frames of the test photograph (512 x 600).
std::shared_ptr<KYRVision::Camera> MakePhotoCamera();
// The test photograph as an input frame, in colour and grey.
KYRSDK::FrameRecord MakePhotoFrame();

// Advances the state's frame key as the framework does and returns it.
KYRSDK::FrameKey AdvanceFrame(KYRSDK::TargetFrameState& state);

}  // namespace KYRTest
