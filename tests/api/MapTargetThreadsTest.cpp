#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HALVORN/TrackingFramework.h"
#include "ImageTarget/PhotoTarget.h"
#include "InterfacePoses.h"
#include "KYRVision/File/FileSystem.h"
#include "MapTargetWalk.h"
#include "SLAM/SlamScene.h"
#include "support/TestSupport.h"

// The threads behind a map target, through the exported interface and
// short enough for the thread sanitizer: generation with the mapper on its
// own thread, saving, reloading and relocalisation, while another thread
// reads results, map points and the map version. Accuracy is the end-to-end
// suite's concern; this one checks that the threads do their work and that
// what the reader sees is whole.

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kMapName = "Room";
// Far above any expected wait, so a slow sanitizer run on a busy machine still passes.
constexpr std::chrono::seconds kWaitLimit(60);
constexpr std::chrono::milliseconds kFirstPause(20);
constexpr std::chrono::milliseconds kLongestPause(2000);
constexpr int kRelocalisationFrames = 10;

// Whether the latest frame's results have the map tracked.
bool MapTracked(const HALVORN::TrackingFramework& framework) {
  const auto results = framework.getTrackingResult();
  const auto it = results.find(kMapName);
  return it != results.end() && it->second.mTracked;
}

bool IsRotation(const std::array<double, 9>& r) {
  Eigen::Matrix3d m;
  for (int i = 0; i < 9; ++i) m(i / 3, i % 3) = r[i];
  return m.allFinite() && (m.transpose() * m - Eigen::Matrix3d::Identity()).norm() < 1e-6 &&
         std::abs(m.determinant() - 1.0) < 1e-6;
}

// Reads the results, the map points and the map version on its own thread
// for as long as it lives, and counts what would show a torn or stale read.
class ResultReader {
 public:
  explicit ResultReader(const HALVORN::TrackingFramework& framework)
      : mFramework(framework), mThread([this] { run(); }) {}
  ~ResultReader() { stopAndCount(); }

  // Waits until the reader has finished a whole read begun after the call.
  // Relaxed on purpose: the counter must not order the reader's calls
  // against the frames, or the thread sanitizer could no longer see a
  // missing lock.
  bool waitForRead() const {
    const int before = mReads.load(std::memory_order_relaxed);
    const auto deadline = Clock::now() + kWaitLimit;
    while (mReads.load(std::memory_order_relaxed) < before + 2)
      if (Clock::now() > deadline) return false;
      else std::this_thread::yield();
    return true;
  }

  // Read by the test's thread after the reader has ended.
  struct Counts {
    int trackedMapResults = 0;
    int badMapResults = 0;  // wrong type, a pose that is no pose, or a frame id going back
    int versionDrops = 0;
    int badPoints = 0;
    std::size_t mostPoints = 0;
    std::uint64_t lastVersion = 0;
  };
  Counts stopAndCount() {
    mRunning = false;
    if (mThread.joinable()) mThread.join();
    return mCounts;
  }

 private:
  void run() {
    std::int64_t lastFrameId = -1;
    while (mRunning.load(std::memory_order_relaxed)) {
      const auto results = mFramework.getTrackingResult();
      const auto map = results.find(kMapName);
      if (map != results.end()) {
        const HALVORN::TrackingResult& r = map->second;
        const bool finite =
            std::all_of(r.mPosition.begin(), r.mPosition.end(), [](double v) { return std::isfinite(v); });
        if (r.mType != int(HALVORN::TargetType::Map) || r.mFrameId < lastFrameId ||
            (r.mTracked && (!finite || !IsRotation(r.mRotation))))
          ++mCounts.badMapResults;
        lastFrameId = std::max(lastFrameId, r.mFrameId);
        if (r.mTracked) ++mCounts.trackedMapResults;
      }
      const std::vector<HALVORN::Point3D> points = mFramework.getMapPoints();
      for (const HALVORN::Point3D& p : points)
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) ++mCounts.badPoints;
      mCounts.mostPoints = std::max(mCounts.mostPoints, points.size());
      const std::uint64_t version = mFramework.getMapVersion();
      if (version < mCounts.lastVersion) ++mCounts.versionDrops;
      mCounts.lastVersion = std::max(mCounts.lastVersion, version);
      mReads.fetch_add(1, std::memory_order_relaxed);
      // The sanitizer run may have two cores for all the threads.
      std::this_thread::yield();
    }
  }

  const HALVORN::TrackingFramework& mFramework;
  std::atomic<bool> mRunning{true};
  std::atomic<int> mReads{0};
  Counts mCounts;  // the reader thread's own until it ends
  std::thread mThread;
};

// Polls `done` until it holds or the limit passes; nothing is processed meanwhile.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Processes the frame until `done` holds, polling between frames with
// pauses that double: the detector and the mapper work on their own
// threads, and a mapper busy when a frame arrives misses that frame's
// wake-up, so the same view is given again. After each frame the reader
// completes a read, so reads and frames interleave. The number of frames
// processed, or 0 when `done` never held within the limit.
int ProcessUntil(HALVORN::TrackingFramework& framework, const ResultReader& reader, const HALVORN::Image<3>& image,
                 const std::function<bool()>& done, int maxFrames = 1000) {
  const auto deadline = Clock::now() + kWaitLimit;
  std::chrono::milliseconds pause = kFirstPause;
  for (int frames = 1; frames <= maxFrames && Clock::now() < deadline; ++frames) {
    if (!framework.process(image) || !reader.waitForRead()) return 0;
    if (WaitFor(done, pause)) return frames;
    pause = std::min(2 * pause, kLongestPause);
  }
  return 0;
}

struct Walks {
  // Views 6.9 degrees apart: each one turns far enough to become a keyframe.
  std::vector<KYRTest::SlamFrame> generation = KYRTest::RenderSlamWalk(3, -1.0 / 8, 1.0 / 8);
  // Turned beyond the last generation view, none of them repeated; the
  // first is held until relocalised.
  std::vector<KYRTest::SlamFrame> reload = KYRTest::RenderSlamWalk(3, 0.2, 1.0 / 30);
};

const Walks& RenderedWalks() {
  static const Walks walks;
  return walks;
}

TEST(MapTargetThreads, GeneratedSavedAndRelocalisedWhileReadFromAnotherThread) {
  const Walks& walks = RenderedWalks();
  KYRTest::TempDir data, maps;
  ASSERT_TRUE(KYRTest::WritePhotoTarget(data.path()));

  {
    HALVORN::TrackingFramework framework;
    ASSERT_TRUE(KYRTest::StartMapGeneration(framework, data.path(), kMapName, maps.path()));
    ResultReader reader(framework);

    // The photograph is detected on the detector's thread, taken over by the
    // tracker and the map built from it.
    const auto mapBuilt = [&] {
      const auto results = framework.getTrackingResult();
      return results.count(kMapName) != 0;
    };
    ASSERT_GT(ProcessUntil(framework, reader, KYRTest::ToInterfaceImage(walks.generation[0].mImage), mapBuilt), 0)
        << "no map built from the photograph";

    // Every later view turns far enough to be queued as a keyframe, which
    // the mapper's thread adds, raising the version.
    for (std::size_t k = 1; k < walks.generation.size(); ++k) {
      SCOPED_TRACE("view " + std::to_string(k));
      const std::uint64_t before = framework.getMapVersion();
      const auto keyframeAdded = [&] { return framework.getMapVersion() > before; };
      const HALVORN::Image<3> view = KYRTest::ToInterfaceImage(walks.generation[k].mImage);
      ASSERT_GT(ProcessUntil(framework, reader, view, keyframeAdded), 0) << "no keyframe added";
      EXPECT_TRUE(MapTracked(framework));
    }
    // Two keyframes and the bundle adjustment of the three the map now holds.
    EXPECT_TRUE(WaitFor([&] { return framework.getMapVersion() >= 3; }, kWaitLimit))
        << "version " << framework.getMapVersion();
    EXPECT_FALSE(framework.getMapPoints().empty());
    EXPECT_TRUE(framework.saveMapTarget());

    const ResultReader::Counts counts = reader.stopAndCount();
    EXPECT_GT(counts.trackedMapResults, 0);
    EXPECT_GT(counts.mostPoints, 0u);
    EXPECT_GT(counts.lastVersion, 0u);
    EXPECT_EQ(counts.badMapResults, 0);
    EXPECT_EQ(counts.versionDrops, 0);
    EXPECT_EQ(counts.badPoints, 0);
  }
  ASSERT_TRUE(KYRVision::IsDirectory(maps.path() + "/TRACK_" + kMapName));

  // A fresh framework with only the saved map: the held first view is
  // relocalised on the mapper's thread, then the walk is tracked.
  HALVORN::TrackingFramework framework;
  ASSERT_TRUE(KYRTest::StartMapTracking(framework, maps.path(), kMapName));
  const std::uint64_t loadedVersion = framework.getMapVersion();
  EXPECT_GT(loadedVersion, 0u);
  ResultReader reader(framework);

  const int framesToRelocalise = ProcessUntil(framework, reader, KYRTest::ToInterfaceImage(walks.reload[0].mImage),
                                              [&] { return MapTracked(framework); }, kRelocalisationFrames);
  EXPECT_GT(framesToRelocalise, 0) << "not relocalised within " << kRelocalisationFrames << " frames";
  std::printf("relocalised in frame %d of the held view\n", framesToRelocalise);
  for (std::size_t k = 1; k < walks.reload.size(); ++k) {
    ASSERT_TRUE(framework.process(KYRTest::ToInterfaceImage(walks.reload[k].mImage)));
    ASSERT_TRUE(reader.waitForRead());
    EXPECT_TRUE(MapTracked(framework)) << "view " << k;
  }
  // A loaded map is tracked, never extended.
  EXPECT_EQ(framework.getMapVersion(), loadedVersion);

  const ResultReader::Counts counts = reader.stopAndCount();
  EXPECT_GT(counts.trackedMapResults, 0);
  EXPECT_EQ(counts.lastVersion, loadedVersion);
  EXPECT_EQ(counts.badMapResults, 0);
  EXPECT_EQ(counts.versionDrops, 0);
  EXPECT_EQ(counts.badPoints, 0);
}

}  // namespace
