/*
 * Times the QR code detector's stages on grey 640 x 480 frames that are rendered once and shared:
 * the contour quad search on a thresholded image, the marker candidate search, grouping candidates
 * into codes, a whole search, and a full detection with decoding. Each benchmark builds its
 * detector from the shared target and camera outside the timed loop. Each reports the count from
 * its last iteration (quads, candidates, codes, found) as a counter, so a timing can be checked
 * against what the frame holds. BM_FindTargets pads its candidate list with shifted copies to
 * reach a chosen size.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "KYRVision/Image/IO/ImageFile.h"
#include "KYRVision/Image/PixelOps.h"
#include "KYRVision/Image/Resize.h"
#include "QRCode/QRCodeFixtures.h"
#include "support/TestSupport.h"

namespace {

using KYRSDK::QRCodeDetectorImpl;
using KYRSDK::QRMarkerCandidate;

// Frames rendered once for all benchmarks, 640 x 480.
struct Frames {
  // The one target whose symbol is placed in both code frames and which every detector here
  // registers.
  std::shared_ptr<KYRSDK::QRCodeTargetDetectableData> target = KYRTest::LoadedQRTarget(31);
  KYRVision::Camera camera = KYRTest::QRTestCamera();
  KYRVision::ImageGray oneCode;    // a code 25 degrees away, 5 px modules, on the photograph
  KYRVision::ImageGray threeCodes;
  KYRVision::ImageGray photograph;  // busy texture and no code

  // The rendering and the photo read run in this constructor, so their cost falls on the first
  // call of SharedFrames and not on any timed loop.
  Frames() {
    oneCode = KYRTest::RenderQRFrame(
        camera, {KYRTest::PlaceQRSymbol(*target, KYRTest::QRPoseAt(camera, {330, 250}, 5.0, 25, 30))}, 0.6, 2.0);
    // All three symbols use the same scale argument (4.5) and differ only in position and angles,
    // so the three codes are alike apart from pose.
    threeCodes = KYRTest::RenderQRFrame(
        camera,
        {KYRTest::PlaceQRSymbol(*target, KYRTest::QRPoseAt(camera, {165, 125}, 4.5, 10, 0)),
         KYRTest::PlaceQRSymbol(*target, KYRTest::QRPoseAt(camera, {475, 120}, 4.5, -15, 80)),
         KYRTest::PlaceQRSymbol(*target, KYRTest::QRPoseAt(camera, {170, 360}, 4.5, 20, 200))},
        0.6, 2.0);
    const KYRVision::ImageGray photo = KYRVision::ReadImage<KYRVision::PixelGray>(KYRTest::PhotoPath());
    // The destination is allocated at 640 x 480 first, so the photograph ends up the same size as
    // the rendered frames.
    photograph = KYRVision::ImageGray(640, 480);
    KYRVision::ResizeImage(photo, photograph);
  }
};

// A function-local static, so it is built once on the first call, and every later benchmark reuses
// the same frames.
const Frames& SharedFrames() {
  static const Frames frames;
  return frames;
}

// A fixed threshold of 127, independent of the detector's own threshold parameters.
KYRVision::ImageGray Binary(const KYRVision::ImageGray& frame) {
  KYRVision::ImageGray binary(frame.width(), frame.height());
  KYRVision::ThresholdBinary(frame, binary, 127);
  return binary;
}

void BM_FindQuads(benchmark::State& state, const KYRVision::ImageGray& binary) {
  std::size_t quads = 0;
  for (auto _ : state) {
    // The finder is constructed inside the loop, so its construction at the image size is timed
    // along with findQuads.
    KYRSDK::QRContourFinder finder(KYRSDK::QRContourFinderParameters(), binary.width(), binary.height());
    quads = std::size_t(finder.findQuads(binary));
    benchmark::DoNotOptimize(quads);
  }
  state.counters["quads"] = double(quads);
}
// An all-white frame gives a baseline with nothing to trace.
BENCHMARK_CAPTURE(BM_FindQuads, empty, KYRVision::ImageGray(640, 480, KYRVision::PixelGray{{255}}))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FindQuads, oneCode, Binary(SharedFrames().oneCode))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FindQuads, busyTexture, Binary(SharedFrames().photograph))->Unit(benchmark::kMicrosecond);

void BM_SearchMarkerCandidates(benchmark::State& state) {
  const Frames& frames = SharedFrames();
  QRCodeDetectorImpl detector = KYRTest::MakeQRDetector(*frames.target, frames.camera);
  const KYRVision::ImageGray binary = Binary(frames.oneCode);
  std::size_t candidates = 0;
  for (auto _ : state) candidates = detector.searchMarkerCandidates(binary).size();
  state.counters["candidates"] = double(candidates);
}
BENCHMARK(BM_SearchMarkerCandidates)->Unit(benchmark::kMicrosecond);

// Candidates of one code (3), of three codes (9 and more), and of three
// codes among copies of their markers moved about the frame (30).
void BM_FindTargets(benchmark::State& state) {
  const Frames& frames = SharedFrames();
  QRCodeDetectorImpl detector = KYRTest::MakeQRDetector(*frames.target, frames.camera);
  const int wanted = int(state.range(0));
  std::vector<QRMarkerCandidate> candidates;
  // Run once outside the loop to collect real candidates: Arg 3 takes them from oneCode, any other
  // Arg from threeCodes.
  detector.binaryThreshold(wanted == 3 ? frames.oneCode : frames.threeCodes, detector.binaryImage, candidates);
  // A fixed seed, so every run appends the same copies.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> shift(-200.0, 200.0);
  // Copies candidates in list order, including copies already appended, and moves corners and
  // centre by one offset drawn in [-200, 200) per axis, so each copy keeps its shape. For example,
  // 9 real candidates and Arg 30 add 21 copies.
  for (std::size_t i = 0; candidates.size() < std::size_t(wanted); ++i) {
    QRMarkerCandidate copy = candidates[i];
    const Eigen::Vector2d offset(shift(rng), shift(rng));
    for (Eigen::Vector2d& corner : copy.corners) corner += offset;
    copy.centre += offset;
    candidates.push_back(copy);
  }
  // Trims the list when the real candidates already outnumber the Arg, so the list holds exactly
  // that many.
  candidates.resize(std::size_t(std::max(wanted, 3)));
  std::size_t codes = 0;
  for (auto _ : state) {
    // findTargets takes a non-const list, so each iteration works on a fresh copy, and that copy
    // is part of the timed cost.
    std::vector<QRMarkerCandidate> working = candidates;
    codes = detector.findTargets(working).size();
  }
  state.counters["candidates"] = double(candidates.size());
  state.counters["codes"] = double(codes);
}
BENCHMARK(BM_FindTargets)->Arg(3)->Arg(9)->Arg(30)->Unit(benchmark::kMicrosecond);

// Thresholding, marker search and code finding on a whole frame.
void BM_WholeSearch(benchmark::State& state, bool withCode) {
  const Frames& frames = SharedFrames();
  QRCodeDetectorImpl detector = KYRTest::MakeQRDetector(*frames.target, frames.camera);
  const KYRVision::ImageGray& frame = withCode ? frames.oneCode : frames.photograph;
  std::size_t codes = 0;
  for (auto _ : state) {
    // A fresh vector each iteration, so candidates from earlier iterations never pile up.
    std::vector<QRMarkerCandidate> candidates;
    detector.binaryThreshold(frame, detector.binaryImage, candidates);
    codes = detector.findTargets(candidates).size();
  }
  state.counters["codes"] = double(codes);
}
BENCHMARK_CAPTURE(BM_WholeSearch, withCode, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_WholeSearch, withoutCode, false)->Unit(benchmark::kMicrosecond);

// Further symbols registered beside the benchmark's target, so that decoding
// compares each code with up to 20 names.
const std::vector<std::shared_ptr<KYRSDK::QRCodeTargetDetectableData>>& OtherTargets() {
  // Built once on first use: 19 targets from seeds 100 to 118, which with the benchmark's own
  // target make the 20 names.
  static const auto others = [] {
    std::vector<std::shared_ptr<KYRSDK::QRCodeTargetDetectableData>> targets;
    for (std::uint32_t seed = 100; seed < 119; ++seed) targets.push_back(KYRTest::LoadedQRTarget(seed));
    return targets;
  }();
  return others;
}

// The whole detection of a frame as the detector node runs it: copy, search,
// decode. Args: codes in the frame (0, 1, 3) and names looked for (1, 20).
void BM_Detect(benchmark::State& state) {
  const Frames& frames = SharedFrames();
  const int codes = int(state.range(0));
  const int names = int(state.range(1));
  // Configured by hand rather than through MakeQRDetector: camera, three thresholds and the named
  // targets.
  QRCodeDetectorImpl detector;
  detector.camera = std::make_shared<KYRVision::Camera>(frames.camera);
  detector.parameters.thresholds = {127, 177, 77};
  detector.addTarget("target", frames.target.get());
  QRCodeDetectorImpl::Names wanted{"target"};
  // Adds names - 1 other targets, so Arg 20 registers all 19 from OtherTargets.
  for (int i = 0; i + 1 < names; ++i) {
    const std::string name = "other" + std::to_string(i);
    detector.addTarget(name, OtherTargets()[std::size_t(i)].get());
    wanted.insert(name);
  }
  // Any code count other than 0 or 1 selects the three-code frame.
  const KYRVision::ImageGray& frame =
      codes == 0 ? frames.photograph : codes == 1 ? frames.oneCode : frames.threeCodes;
  bool found = false;
  // Every iteration passes the same frame key, and found keeps only the last iteration's result.
  for (auto _ : state) found = detector.detect(frame, {}, wanted, KYRSDK::FrameKey(1));
  state.counters["found"] = double(found);
}
BENCHMARK(BM_Detect)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({3, 1})
    ->Args({1, 20})
    ->Args({3, 20})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
