/*
 * Renders the three test frames once, on the first call, into a function-local static that every
 * later call returns. It then builds maps whose keyframes sit at those frames' true poses and
 * share their pyramids.
 */
#include "MapperScene.h"

namespace KYRTest {

const MapperScene& GetMapperScene() {
  static const MapperScene scene = [] {
    MapperScene made;
    made.frames.push_back(RenderSlamFrame(SlamScenePose({0.0, 0.0, -1.0})));
    made.frames.push_back(RenderSlamFrame(SlamScenePose({0.05, 0.0, -1.0}, -1.5)));
    made.frames.push_back(RenderSlamFrame(SlamScenePose({-0.04, -0.02, -0.97}, 1.5, 1.0)));
    return made;
  }();
  return scene;
}

KYRSDK::SLAM::Map MakeKeyframeMap() {
  KYRSDK::SLAM::Map map;
  for (const SlamFrame& frame : GetMapperScene().frames) {
    map.addKeyframe(frame.mCameraFromWorld, frame.mPyramid);
  }
  return map;
}

}  // namespace KYRTest
