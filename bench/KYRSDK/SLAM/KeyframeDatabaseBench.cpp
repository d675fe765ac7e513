/*
 * Times the coarse step of relocalisation: a query frame's corner descriptors voting among 10, 100
 * and 500 keyframes in a KeyframeDatabase, and separately the corner detection that produces the
 * query. Keyframes cycle through eight rendered views, each copy with random bits flipped, so many
 * keyframes are near-duplicates. One database is built per keyframe count, lazily and before the
 * timed loop, and then cached in a static map for later runs.
 */
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "ImageTarget/PhotoFrames.h"
#include "KYRSDK/SLAM/Mapper/CornerDetector.h"
#include "KYRSDK/SLAM/Mapper/KeyframeDatabase.h"

// The relocaliser's coarse step: a 640 x 480 frame's corners (2000 over two
// levels) voting among 10, 100 and 500 keyframes. Keyframes are the corners
// of eight rendered views of the photograph scene, each copied with a few
// descriptor bits flipped, so the tree holds descriptors shaped like real
// ones; the query is a ninth view.

namespace {

using KYRSDK::SLAM::CornerDetector;
using KYRSDK::SLAM::KeyframeDatabase;

std::vector<KYRVision::FastCorner> DetectCorners(const KYRVision::SE3& pose) {
  auto pyramid = std::make_shared<KYRVision::ImagePyramid>(4, 0.5);
  pyramid->build(KYRTest::RenderPhotoFrame(pose));
  // Keyframes and query use the same detector settings, so their descriptors are comparable.
  CornerDetector detector(2000, {2, 2}, {640, 480}, 5);
  return detector.run(*pyramid, 2);
}

const std::vector<std::vector<KYRVision::FastCorner>>& SourceViews() {
  static const auto views = [] {
    std::vector<std::vector<KYRVision::FastCorner>> v;
    for (int i = 0; i < 8; ++i)
      v.push_back(DetectCorners(KYRTest::PhotoTargetPose(0.4 + 0.03 * i, -20.0 + 6.0 * i, 8.0 * i - 30.0,
                                                         {0.01 * (i % 3), -0.01 * (i % 2)})));
    return v;
  }();
  return views;
}

KeyframeDatabase& CachedDatabase(int keyframes) {
  static std::map<int, std::unique_ptr<KeyframeDatabase>> databases;
  // operator[] inserts an empty pointer on first use of a count, and the null check below then
  // builds that database exactly once.
  auto& database = databases[keyframes];
  if (!database) {
    database = std::make_unique<KeyframeDatabase>();
    std::mt19937 rng(5);
    for (int k = 0; k < keyframes; ++k) {
      KYRSDK::SLAM::Keyframe keyframe;
      // Keyframe ids start at 1.
      keyframe.mID = KYRSDK::MapElementId{k + 1, 0};
      // Views cycle by k modulo 8: for 500 keyframes, views 0 to 3 are used 63 times and views 4
      // to 7 62 times.
      for (const KYRVision::FastCorner& corner : SourceViews()[std::size_t(k) % SourceViews().size()]) {
        KYRSDK::SLAM::Keypoint keypoint;
        keypoint.mDescriptors = corner.descriptors;
        for (KYRVision::BinaryDescriptor& descriptor : keypoint.mDescriptors)
          for (int flip = 0; flip < 8; ++flip) {
            // Eight draws over bit indices 0 to 255; a bit drawn twice flips back, so a copy
            // differs in up to 8 bits.
            const int bit = int(rng() % 256);
            descriptor.setBit(bit, !descriptor.bit(bit));
          }
        keyframe.mKeypoints.push_back(std::move(keypoint));
      }
      database->addKeyframe(keyframe);
    }
  }
  return *database;
}

void KeyframeDatabaseQuery(benchmark::State& state) {
  KeyframeDatabase& database = CachedDatabase(int(state.range(0)));
  // The query descriptors are flattened across all corners and built once for every keyframe
  // count.
  static const auto queries = [] {
    std::vector<KYRVision::BinaryDescriptor> descriptors;
    for (const KYRVision::FastCorner& corner : DetectCorners(KYRTest::PhotoTargetPose(0.47, 12.0, 5.0, {0.02, 0.01})))
      descriptors.insert(descriptors.end(), corner.descriptors.begin(), corner.descriptors.end());
    return descriptors;
  }();
  std::uint64_t bestVotes = 0;
  for (auto _ : state) {
    const std::vector<srrg_hbst::ImageScore> scores = database.getImageScores(queries, 80);
    // Takes the votes of the first score, or 0 when the database returns no scores.
    bestVotes = scores.empty() ? 0 : scores.front().mVotes;
    benchmark::DoNotOptimize(bestVotes);
  }
  state.counters["queries"] = double(queries.size());
  state.counters["best_votes"] = double(bestVotes);
}
BENCHMARK(KeyframeDatabaseQuery)->Arg(10)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

void RelocalisationCornerDetection(benchmark::State& state) {
  auto pyramid = std::make_shared<KYRVision::ImagePyramid>(4, 0.5);
  // The same pose as the query in KeyframeDatabaseQuery, so this times the detection that produced
  // those queries.
  pyramid->build(KYRTest::RenderPhotoFrame(KYRTest::PhotoTargetPose(0.47, 12.0, 5.0, {0.02, 0.01})));
  CornerDetector detector(2000, {2, 2}, {640, 480}, 5);
  std::size_t corners = 0;
  for (auto _ : state) {
    corners = detector.run(*pyramid, 2).size();
    benchmark::DoNotOptimize(corners);
  }
  state.counters["corners"] = double(corners);
}
BENCHMARK(RelocalisationCornerDetection)->Unit(benchmark::kMillisecond);

}  // namespace
