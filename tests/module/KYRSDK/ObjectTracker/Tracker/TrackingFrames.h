#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "KYRSDK/ObjectTracker/Target/ImageTargetDetectableData.h"
#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "KYRVision/Image/ImagePyramid.h"

namespace KYRTest {

// A target's tracking model as the target manager builds it: four levels at factor 0.5.
inline std::unique_ptr<KYRSDK::ImageTargetTrackingModel> TrackingModel(
    const KYRSDK::ImageTargetDetectableData& target) {
  auto model = std::make_unique<KYRSDK::ImageTargetTrackingModel>(4, 0.5);
  KYRSDK::fillImageTrackingModel(*model, target);
  return model;
}

// A frame's pyramid as the framework builds it: four levels at factor 0.5.
inline KYRVision::ImagePyramid FramePyramid(const KYRVision::ImageGray& frame) {
  KYRVision::ImagePyramid pyramid(4, 0.5);
  EXPECT_TRUE(pyramid.build(frame));
  return pyramid;
}

}  // namespace KYRTest
