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
#include "SLAM/WalkFigures.h"
#include "support/TestSupport.h"

// Map targets end to end through the exported interface on rendered
// sequences of the SLAM test scene: a map generated from the photograph
// target, saved, reloaded in a fresh framework and tracked. The map's world
// frame is the target's object frame, so errors against the ground truth
// are metric.
//
// The mapper runs on its own thread, so how many keyframes the map gets
// depends on the machine's load; the bounds here hold under any load (four
// busy processes per core: rotation up to 1.0 degree, map points 95% within
// 14 mm). The tight accuracy bounds are asserted on the same walks with the
// mapper inline (MapGenerationInline).

namespace {

constexpr const char* kMapName = "Room";
// No pose far off, in % of the viewing distance and degrees; measured on a
// quiet machine at most 0.37 % and 0.88 degrees.
constexpr double kMaxTranslationPercent = 1.0;
constexpr double kMaxRotationDegrees = 2.0;
// Sampled map points off the scene's planes: 95% within 10.3 mm measured.
constexpr double kPlaneDistanceP95Mm = 20.0;
constexpr std::chrono::milliseconds kFramePeriod(33);
constexpr std::chrono::seconds kTakeOverLimit(30);

using KYRTest::Quantile;

void AddError(KYRTest::WalkFigures& figures, const HALVORN::TrackingResult& result, const KYRVision::SE3& truth) {
  const KYRTest::InterfacePoseError error = KYRTest::ErrorInInterfaceAxes(result, truth);
  figures.percent.push_back(100.0 * error.metres / truth.mTranslation.norm());
  figures.degrees.push_back(error.degrees);
}

void ExpectNoPoseFarOff(const KYRTest::WalkFigures& figures) {
  EXPECT_GE(figures.tracked, figures.frames * 9 / 10);
  EXPECT_LT(Quantile(figures.percent, 1.0), kMaxTranslationPercent);
  EXPECT_LT(Quantile(figures.degrees, 1.0), kMaxRotationDegrees);
}

TEST(MapTargetEndToEnd, GeneratedSavedReloadedAndTracked) {
  KYRTest::TempDir data, maps;
  ASSERT_TRUE(KYRTest::WritePhotoTarget(data.path()));
  const std::vector<KYRTest::SlamFrame> walk = KYRTest::RenderSlamWalk(40, 0.0, 1.0 / 40);

  KYRTest::WalkFigures generation;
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
        const KYRTest::InterfacePoseError e =
            KYRTest::ErrorInInterfaceAxes(results.at(KYRTest::kPhotoTargetName), walk[0].mCameraFromWorld);
        std::printf("reference pose: %.3f %%, %.3f deg\n", 100.0 * e.metres / walk[0].mCameraFromWorld.mTranslation.norm(),
                    e.degrees);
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
      AddError(generation, it->second, walk[k].mCameraFromWorld);
    }
    std::vector<double> planeMm;
    for (const HALVORN::Point3D& point : framework.getMapPoints())
      planeMm.push_back(1000.0 * KYRTest::DistanceToSlamScenePlanes({point.x, point.y, point.z}));
    std::printf("map version %llu, %zu points; distance to the planes (mm) median %.2f p95 %.2f max %.2f\n",
                (unsigned long long)framework.getMapVersion(), planeMm.size(), Quantile(planeMm, 0.5),
                Quantile(planeMm, 0.95), Quantile(planeMm, 1.0));
    EXPECT_LT(Quantile(planeMm, 0.95), kPlaneDistanceP95Mm);
    EXPECT_GT(framework.getMapVersion(), 0u);
    EXPECT_TRUE(framework.saveMapTarget());
  }
  KYRTest::PrintWalkFigures("generation", generation);
  ExpectNoPoseFarOff(generation);
  ASSERT_TRUE(KYRVision::IsDirectory(maps.path() + "/TRACK_" + kMapName));

  // A fresh framework with the saved map as its only target, on a walk that
  // starts elsewhere: relocalised, then tracked.
  const std::vector<KYRTest::SlamFrame> second = KYRTest::RenderSlamWalk(30, 0.3, 1.0 / 30);
  KYRTest::WalkFigures tracking;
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
      AddError(tracking, it->second, second[k].mCameraFromWorld);
    }
  }
  KYRTest::PrintWalkFigures("reload", tracking);
  std::printf("relocalised in frame %d\n", firstTracked);
  EXPECT_GE(firstTracked, 0);
  ExpectNoPoseFarOff(tracking);
}

}  // namespace
