/*
 * Times the estimation steps on synthetic data: homography RANSAC run progressively and plainly,
 * PnP RANSAC, pose refinement from a slightly disturbed start, and one homography warp of a
 * template. Each benchmark builds its problem once, before the timed loop, from an mt19937 with a
 * fixed seed, so every run sees the same data. The loop only calls the estimator and passes the
 * result to DoNotOptimize. The counters read the estimator's state after the loop, so they
 * describe the last run only.
 */
#include <benchmark/benchmark.h>

#include <random>

#include "KYRVision/Estimator/EsmTemplate.h"
#include "KYRVision/Estimator/HomographyEstimator.h"
#include "KYRVision/Estimator/PnPEstimator.h"
#include "KYRVision/Estimator/PoseRefiner.h"
#include "KYRVision/Estimator/Ransac.h"
#include "module/KYRVision/Estimator/SyntheticProblems.h"
#include "support/TestSupport.h"

namespace {

using namespace KYRVision;

// 500 matches, half of them outliers, ordered like descriptor distances;
// the image-target detector's settings.
void BM_HomographyRansacProgressive(benchmark::State& state) {
  std::mt19937 rng(1);
  auto problem = KYRTest::MakePlaneProblem<HomographyEstimator::Correspondences>(KYRTest::RandomPlaneView(rng), 500,
                                                                                 0.5, 0.5 / 500, rng);
  // Must come before the runs, because runProgressive takes the data in this order; this is why
  // the problem is not const here, unlike in the other benchmarks.
  KYRTest::SortLikeMatcher(problem, rng);
  Ransac<HomographyEstimator> ransac;
  // Seeded once, before the loop, so the sampling of the whole benchmark repeats from one program
  // run to the next.
  ransac.seed(1);
  // Six times the 0.5 / 500 passed to MakePlaneProblem.
  ransac.parameters.threshold = 3.0 / 500;
  ransac.parameters.normalize = false;
  ransac.parameters.minIterations = 100;
  ransac.parameters.maxIterations = 300;
  // With 500 matches this is 500 / 30 + 1 = 16 + 1 = 17, by integer division.
  ransac.parameters.poolCount = problem.data.size() / 30 + 1;
  for (auto _ : state) benchmark::DoNotOptimize(ransac.runProgressive(problem.data));
  state.counters["iterations"] = double(ransac.iterations);
}
BENCHMARK(BM_HomographyRansacProgressive)->Unit(benchmark::kMicrosecond);

// Seed 2 gives a different plane view from the progressive case, and the matches are left in
// generator order, with no sorting.
void BM_HomographyRansacPlain(benchmark::State& state) {
  std::mt19937 rng(2);
  const auto problem = KYRTest::MakePlaneProblem<HomographyEstimator::Correspondences>(
      KYRTest::RandomPlaneView(rng), 500, 0.5, 0.5 / 500, rng);
  Ransac<HomographyEstimator> ransac;
  ransac.seed(1);
  ransac.parameters.threshold = 3.0 / 500;
  for (auto _ : state) benchmark::DoNotOptimize(ransac.run(problem.data));
  state.counters["iterations"] = double(ransac.iterations);
}
BENCHMARK(BM_HomographyRansacPlain)->Unit(benchmark::kMicrosecond);

// 500 map points against frame corners, 30% outliers; the relocaliser's settings.
void BM_PnPRansac(benchmark::State& state) {
  std::mt19937 rng(3);
  const auto problem = KYRTest::MakePnPProblem<PnPEstimator::Correspondences>(
      KYRTest::RandomRotation(rng, 0.5), Eigen::Vector3d(0.1, -0.2, 0.3), 500, 0.3, 0.5 / 500, rng);
  Ransac<PnPEstimator> ransac;
  ransac.seed(1);
  // Eight times the 0.5 / 500 passed to MakePnPProblem; only the iteration cap is set, with no
  // minimum.
  ransac.parameters.threshold = 4.0 / 500;
  ransac.parameters.maxIterations = 300;
  for (auto _ : state) benchmark::DoNotOptimize(ransac.run(problem.data));
  state.counters["iterations"] = double(ransac.iterations);
}
BENCHMARK(BM_PnPRansac)->Unit(benchmark::kMicrosecond);

void BM_PoseRefinement100(benchmark::State& state) {
  std::mt19937 rng(4);
  const Eigen::Matrix3d R = KYRTest::RandomRotation(rng, 0.5);
  const Eigen::Vector3d t(0.1, 0.0, 0.2);
  const auto problem =
      KYRTest::MakePnPProblem<PnPEstimator::Correspondences>(R, t, 100, 0.1, 1.0 / 500, rng);
  // The start rotation is 0.02 rad (about 1.15 degrees) about Y, applied on the left of the true
  // R, and the translation is off by 0.01 in x.
  const SE3 start(Eigen::Quaterniond(Eigen::AngleAxisd(0.02, Eigen::Vector3d::UnitY()) * R), t + Eigen::Vector3d(0.01, 0, 0));
  PoseRefiner refiner;
  for (auto _ : state) {
    refiner.refine(problem.data.first, problem.data.second, start);
    // The result is read from the refiner's pose member, so DoNotOptimize keeps refine from being
    // dropped.
    benchmark::DoNotOptimize(refiner.pose);
  }
  // This is the step count of the last refine, because the refiner and its workspace are reused
  // across iterations.
  state.counters["steps"] = double(refiner.workspace.iteration);
}
BENCHMARK(BM_PoseRefinement100)->Unit(benchmark::kMicrosecond);

void BM_TemplateWarpHomography160x120(benchmark::State& state) {
  const ImageGray frame = KYRTest::RandomImage<PixelGray>(640, 480, 5);
  EsmTemplate esm;
  esm.setTemplate(frame.roi(200, 150, 160, 120), 80, 60);
  Eigen::Matrix3d M;
  // The comma initialiser fills the matrix row by row: the translation (203.5, 148.2) is close to
  // the ROI corner (200, 150), so the warp lands near where the template was cut, with small shear
  // and perspective terms.
  M << 1.02, 0.05, 203.5, -0.04, 0.98, 148.2, 0.00002, -0.00001, 1;
  for (auto _ : state) benchmark::DoNotOptimize(esm.warpHomography(esm.warpedImage, frame, M));
}
BENCHMARK(BM_TemplateWarpHomography160x120)->Unit(benchmark::kMicrosecond);

}  // namespace
