#include "KYRSDK/ObjectTracker/Tracker/CAD/CADTargetTrackerImpl.h"

namespace KYRSDK {

// The setters rebuild the inverse radial series and leave the table out.
CADTargetTrackerImpl::CADTargetTrackerImpl(const KYRVision::Camera& camera)
    : mCamera(camera.width(), camera.height(), camera.fx(), camera.fy(), camera.cx(), camera.cy(),
              camera.distortion()) {}

}  // namespace KYRSDK
