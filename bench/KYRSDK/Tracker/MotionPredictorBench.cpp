#include <benchmark/benchmark.h>

#include "KYRSDK/ObjectTracker/Tracker/ImageMotionPredictor.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "module/KYRVision/Feature/WarpedPhoto.h"
#include "support/TestSupport.h"

namespace {

using namespace KYRSDK;
using KYRVision::ImageGray;
using KYRVision::ImagePyramid;
using KYRVision::SE3;

// The photograph as the previous frame and a copy moved by 8 pixels and
// 2 degrees as the current one, seen by a camera 0.6 m in front of it.
struct PredictionFixture {
  KYRVision::Camera camera{512, 600, 600.0, 600.0, 256.0, 300.0};
  ImagePyramid previous{3, 0.5};
  ImagePyramid current{3, 0.5};
  SE3 pose{Eigen::Quaterniond::Identity(), Eigen::Vector3d(0, 0, 0.6)};
  std::vector<Eigen::Vector3d> corners{{-0.2, -0.25, 0}, {0.2, -0.25, 0}, {0.2, 0.25, 0}, {-0.2, 0.25, 0}};

  PredictionFixture() {
    const ImageGray photo = KYRVision::ReadImage<KYRVision::PixelGray>(KYRTest::PhotoPath());
    previous.build(photo);
    Eigen::Matrix3d shift = Eigen::Matrix3d::Identity();
    shift(0, 2) = 8.0;
    current.build(KYRTest::WarpImage(photo, shift * KYRTest::WarpAboutCentre(512, 600, 2.0, 1.0)));
  }
};

const PredictionFixture& Fixture() {
  static const PredictionFixture fixture;
  return fixture;
}

// Aligns the 40 x 30 level-2 template; the stop error is lowered so that
// the iteration limit decides, and the numbers of alignments (one for each
// place where the brightness was measured) and of updates are reported.
void BM_MotionPredictorEstimate(benchmark::State& state) {
  const PredictionFixture& f = Fixture();
  MotionPredictorParameters parameters;
  parameters.mStopError = 0.0;
  ImageMotionPredictor predictor(&f.camera, parameters);
  predictor.addTarget("photo");
  predictor.updateTargetTemplate(f.previous, "photo", f.pose, f.corners, FrameKey(1));
  for (auto _ : state) benchmark::DoNotOptimize(predictor.estimate(f.current, "photo", f.pose, FrameKey(2), false));
  state.counters["updates"] = double(predictor.findTarget("photo")->mUpdates);
  state.counters["alignments"] = double(predictor.findTarget("photo")->mAlignments);
}
BENCHMARK(BM_MotionPredictorEstimate)->Unit(benchmark::kMicrosecond);

void BM_MotionPredictorUpdateTemplate(benchmark::State& state) {
  const PredictionFixture& f = Fixture();
  ImageMotionPredictor predictor(&f.camera);
  predictor.addTarget("photo");
  std::int64_t frame = 1;
  for (auto _ : state) predictor.updateTargetTemplate(f.previous, "photo", f.pose, f.corners, FrameKey(frame++));
}
BENCHMARK(BM_MotionPredictorUpdateTemplate)->Unit(benchmark::kMicrosecond);

}  // namespace
