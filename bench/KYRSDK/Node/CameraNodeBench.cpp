#include <benchmark/benchmark.h>

#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Node/CameraNode.h"
#include "KYRVision/Image/ColorConversion.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "KYRVision/Image/Resize.h"
#include "support/TestSupport.h"

// The camera node's cost per frame (pyramid of the configured 4 levels and
// the push into the camera buffer) at the two frame sizes, on the photograph.

namespace {

void CameraNodeFrame(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  const auto photo = KYRVision::ReadImage<KYRVision::PixelRGB>(KYRTest::PhotoPath());
  KYRSDK::FrameRecord record;
  record.mColorImage.create(width, height);
  KYRVision::ResizeBilinear(photo, record.mColorImage);
  KYRVision::ConvertRGBToGray(record.mColorImage, record.mGrayImage);

  KYRSDK::FrameworkConfig config;
  KYRSDK::TargetFrameState frameState;
  KYRSDK::CameraNode node("CameraNode", false, &config);
  node.setFrameState(&frameState);
  node.initialize();

  std::int64_t id = 0;
  for (auto _ : state) {
    const KYRSDK::FrameKey key(id++);
    frameState.mCurrentKey.store(key);
    frameState.mFrames.push(key, record);
    node.process();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * width * height);
}
BENCHMARK(CameraNodeFrame)->Args({640, 480})->Args({1280, 960})->Unit(benchmark::kMicrosecond);

}  // namespace
