#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "HALVORN/TrackingFramework.h"
#include "ImageTarget/PhotoTarget.h"
#include "InterfacePoses.h"
#include "MapTargetWalk.h"
#include "KYRVision/File/FileSystem.h"
#include "SLAM/SlamScene.h"
#include "support/TestSupport.h"

// Map targets end to end through the exported interface on rendered
// sequences of the SLAM test scene: a map generated from the photograph
// target, saved, reloaded in a fresh framework and tracked. The map's world
// frame is the target's object frame, so errors against the ground truth
// are metric.

namespace {

constexpr const char* kMapName = "Room";
// Translation errors in % of the viewing distance.
// Measured: median 0.12, maximum 0.37 % while generating, 0.10 and 0.22 %
// after reloading.
constexpr double kMedianTranslationPercent = 0.5;
constexpr double kMaxTranslationPercent = 1.0;
// The map's world frame is fixed by the image target's pose in the frame the
// map is built in, 0.55 degrees off on this walk. Measured: median 0.31,
// maximum 0.88 degrees while generating, 0.31 and 0.60 after reloading.
constexpr double kMedianRotationDegrees = 0.5;
constexpr double kMaxRotationDegrees = 1.0;
// Sampled map points off the scene's planes: 95% within 10.3 mm measured.
constexpr double kPlaneDistanceP95Mm = 15.0;
constexpr std::chrono::milliseconds kFramePeriod(33);
constexpr std::chrono::seconds kTakeOverLimit(30);

struct PoseError {
  double percent;  // of the viewing distance
  double degrees;
};

PoseError ErrorOf(const HALVORN::TrackingResult& result, const KYRVision::SE3& truth) {
  const KYRTest::InterfacePoseError error = KYRTest::ErrorInInterfaceAxes(result, truth);
  return {100.0 * error.metres / truth.mTranslation.norm(), error.degrees};
}

struct RunFigures {
  std::vector<double> percent, degrees;
  int frames = 0, tracked = 0;
};

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, std::size_t(q * double(values.size())))];
}

// Distance of each map point to the nearest scene plane, in millimetres.
std::vector<double> PlaneDistancesMm(const std::vector<HALVORN::Point3D>& points) {
  std::vector<double> distances;
  for (const HALVORN::Point3D& point : points) {
    double nearest = 1e9;
    for (const KYRSample::ScenePlane& plane : KYRTest::SlamScenePlanes())
      nearest = std::min(nearest,
                         std::abs((plane.mWorldFromPlane.inverse() * Eigen::Vector3d(point.x, point.y, point.z)).z()));
    distances.push_back(1000.0 * nearest);
  }
  return distances;
}

void Report(const char* name, const RunFigures& f) {
  std::printf(
      "%s: %d/%d tracked; translation %% median %.3f p95 %.3f max %.3f; rotation deg median %.3f p95 %.3f max %.3f\n",
      name, f.tracked, f.frames, Quantile(f.percent, 0.5), Quantile(f.percent, 0.95), Quantile(f.percent, 1.0),
      Quantile(f.degrees, 0.5), Quantile(f.degrees, 0.95), Quantile(f.degrees, 1.0));
}

TEST(MapTargetEndToEnd, GeneratedSavedReloadedAndTracked) {
  KYRTest::TempDir data, maps;
  ASSERT_TRUE(KYRTest::WritePhotoTarget(data.path()));
  const std::vector<KYRTest::SlamFrame> walk = KYRTest::RenderSlamWalk(40, 0.0, 1.0 / 40);

  RunFigures generation;
  {
    HALVORN::TrackingFramework framework;
    ASSERT_TRUE(KYRTest::StartMapGeneration(framework, data.path(), kMapName, maps.path()));

    // The first frame until the detection is taken over and the map built.
    const HALVORN::Image<3> first = KYRTest::ToInterfaceImage(walk[0].mImage);
    const auto deadline = std::chrono::steady_clock::now() + kTakeOverLimit;
    std::chrono::milliseconds pause(20);
    bool built = false;
    while (!built && std::chrono::steady_clock::now() < deadline) {
      ASSERT_TRUE(framework.process(first));
      std::this_thread::sleep_for(pause);
      pause = std::min(2 * pause, std::chrono::milliseconds(2000));
      const auto results = framework.getTrackingResult();
      built = results.count(kMapName) != 0;
      if (!built && results.count(KYRTest::kPhotoTargetName) && results.at(KYRTest::kPhotoTargetName).mTracked) {
        const PoseError e = ErrorOf(results.at(KYRTest::kPhotoTargetName), walk[0].mCameraFromWorld);
        std::printf("reference pose: %.3f %%, %.3f deg\n", e.percent, e.degrees);
      }
    }
    for (std::size_t k = 1; k < walk.size(); ++k) {
      ASSERT_TRUE(framework.process(KYRTest::ToInterfaceImage(walk[k].mImage)));
      std::this_thread::sleep_for(kFramePeriod);
      const auto results = framework.getTrackingResult();
      ++generation.frames;
      const auto it = results.find(kMapName);
      if (it == results.end() || !it->second.mTracked) continue;
      EXPECT_EQ(it->second.mType, 4);
      ++generation.tracked;
      const PoseError error = ErrorOf(it->second, walk[k].mCameraFromWorld);
      generation.percent.push_back(error.percent);
      generation.degrees.push_back(error.degrees);
    }
    const std::vector<double> planeMm = PlaneDistancesMm(framework.getMapPoints());
    std::printf("map version %llu, %zu points; distance to the planes (mm) median %.2f p95 %.2f max %.2f\n",
                (unsigned long long)framework.getMapVersion(), planeMm.size(), Quantile(planeMm, 0.5),
                Quantile(planeMm, 0.95), Quantile(planeMm, 1.0));
    EXPECT_LT(Quantile(planeMm, 0.95), kPlaneDistanceP95Mm);
    EXPECT_GT(framework.getMapVersion(), 0u);
    EXPECT_TRUE(framework.saveMapTarget());
  }
  Report("generation", generation);
  EXPECT_GE(generation.tracked, generation.frames * 9 / 10);
  EXPECT_LT(Quantile(generation.percent, 0.5), kMedianTranslationPercent);
  EXPECT_LT(Quantile(generation.percent, 1.0), kMaxTranslationPercent);
  EXPECT_LT(Quantile(generation.degrees, 0.5), kMedianRotationDegrees);
  EXPECT_LT(Quantile(generation.degrees, 1.0), kMaxRotationDegrees);
  ASSERT_TRUE(KYRVision::IsDirectory(maps.path() + "/TRACK_" + kMapName));

  // A fresh framework with the saved map as its only target, on a walk that
  // starts elsewhere: relocalised within 10 frames, then tracked.
  const std::vector<KYRTest::SlamFrame> second = KYRTest::RenderSlamWalk(30, 0.3, 1.0 / 30);
  RunFigures tracking;
  int firstTracked = -1;
  {
    HALVORN::TrackingFramework framework;
    ASSERT_TRUE(KYRTest::StartMapTracking(framework, maps.path(), kMapName));
    for (std::size_t k = 0; k < second.size(); ++k) {
      ASSERT_TRUE(framework.process(KYRTest::ToInterfaceImage(second[k].mImage)));
      std::this_thread::sleep_for(kFramePeriod);
      const auto results = framework.getTrackingResult();
      const auto it = results.find(kMapName);
      const bool tracked = it != results.end() && it->second.mTracked;
      if (tracked && firstTracked < 0) firstTracked = int(k);
      if (firstTracked < 0) continue;
      ++tracking.frames;
      if (!tracked) continue;
      ++tracking.tracked;
      const PoseError error = ErrorOf(it->second, second[k].mCameraFromWorld);
      tracking.percent.push_back(error.percent);
      tracking.degrees.push_back(error.degrees);
    }
  }
  Report("reload", tracking);
  std::printf("relocalised in frame %d\n", firstTracked);
  EXPECT_GE(firstTracked, 0);
  EXPECT_LT(firstTracked, 10);
  EXPECT_GE(tracking.tracked, tracking.frames * 9 / 10);
  EXPECT_LT(Quantile(tracking.percent, 0.5), kMedianTranslationPercent);
  EXPECT_LT(Quantile(tracking.percent, 1.0), kMaxTranslationPercent);
  EXPECT_LT(Quantile(tracking.degrees, 0.5), kMedianRotationDegrees);
  EXPECT_LT(Quantile(tracking.degrees, 1.0), kMaxRotationDegrees);
}

}  // namespace
