#pragma once

#include <string>

#include "KYRSDK/ObjectTracker/Target/ImageTargetDetectableData.h"
#include "KYRVision/Image/Image.h"

namespace KYRSample {

// A grey picture prepared as an image target `width` metres wide: keypoints
// with descriptors from FastCornerDetector on five levels of the picture
// (factor 0.75, each level smoothed against aliasing and detected on its
// own; mPos in picture pixels, mPosRes in the level's pixels, level 0
// first). Object coordinates are metres on the target plane, origin at the
// picture's centre, x to the right and y down, z = 0: the plane coordinates
// of PlanarScene. The target camera (focal length = picture width, principal
// point at the centre pixel) and the plane mapping give
// object point = (unproject(mPos) - mTargetCenter) * mFactorFromImageToPhysics.
// An empty picture gives a target without keypoints.
KYRSDK::ImageTargetDetectableData MakeImageTarget(const std::string& name, const KYRVision::ImageGray& picture,
                                                  double width);

}  // namespace KYRSample
