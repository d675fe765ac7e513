// The image-target tracker's accuracy on a population of random hand-held
// sequences of the photograph target (TrackerAccuracyPopulation.h): how
// often it follows the target, loses it in view, or follows it wrongly, by
// the path each frame started from. Run by hand:
//
//   bench_KYRSDK_ImageTargetTrackerAccuracy [--sequences N] [--seed S] [--threads T]
//                                           [--csv FILE] [--only SEQ]
//
// The tracker is set up and fed as the tracker node does it: the framework
// configuration's defaults applied after initialize; frame 0 starts from a
// detection of frame 0; after a frame lost with at least half the target in
// view, the target is reset and the next frame gets that frame's detection
// handed in. A lost target is not tracked again until then: those frames
// count as lost, not asked for. The tables do not depend on the thread count.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ImageTarget/PhotoFrames.h"
#include "ImageTarget/PhotoTarget.h"
#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerConfig.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "KYRVision/Image/ImagePyramid.h"
#include "TrackerAccuracyMeasures.h"
#include "TrackerAccuracyPopulation.h"
#include "TrackerAccuracyProgram.h"
#include "TrackerAccuracyReport.h"
#include "support/TrackingScene.h"

namespace KYRBench {
namespace {

using Clock = AccuracyClock;

constexpr std::uint32_t kDefaultSeed = 20240611;
constexpr int kDefaultSequences = 256;
constexpr double kNoiseSigma = 2.0;  // grey levels

struct Scene {
  std::unique_ptr<KYRSDK::ImageTargetTrackingModel> model;
  KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  KYRSDK::FrameworkConfig config;  // the defaults the product runs with
};

// The model as the target manager builds it: four levels at factor 0.5.
Scene MakeScene() {
  Scene scene;
  scene.model = std::make_unique<KYRSDK::ImageTargetTrackingModel>(4, 0.5);
  KYRSDK::fillImageTrackingModel(*scene.model, KYRTest::PhotoTarget());
  return scene;
}

KYRVision::ImagePyramid RenderPyramid(const AccuracyFrameTruth& truth) {
  KYRTest::PhotoFrameOptions options;
  options.blurSigma = truth.blurSigma;
  options.noiseSigma = kNoiseSigma;
  options.seed = truth.noiseSeed;
  options.motionBlurPixels = truth.motionBlurPixels;
  options.gain = truth.gain;
  KYRVision::ImagePyramid pyramid(4, 0.5);
  if (!pyramid.build(KYRTest::RenderPhotoFrame(truth.cameraFromTarget, options))) {
    std::fprintf(stderr, "the frame pyramid could not be built\n");
    std::exit(1);
  }
  return pyramid;
}

// The frame's result from the target's state; null when the tracker was not
// asked for the target: lost, start kNone.
AccuracyFrameResult Measure(const Scene& scene, const KYRSDK::ImageTargetTrackerImpl& tracker,
                            const KYRSDK::TargetRuntimeData* asked, const AccuracyFrameTruth& truth) {
  AccuracyFrameResult result;
  result.shareInView = KYRTest::ShareInView(scene.camera, truth.cameraFromTarget, *scene.model);
  if (!asked) return result;
  const KYRSDK::TargetRuntimeData& state = *asked;
  result.start = state.mStart;
  result.tracked = state.mLevelTracked[0];
  result.refusedSupport = state.mRefusedSupport;
  if (!result.tracked) return result;
  result.rotationDegrees = KYRTest::RotationErrorDegrees(state.mPose, truth.cameraFromTarget);
  result.translationShare = KYRTest::RelativeTranslationError(state.mPose, truth.cameraFromTarget);
  result.inliers = int(state.mInlierCount[0]);
  const FrameSupport support = MeasureSupport(tracker, state);
  result.support = support.share;
  result.candidatesInView = support.points;
  result.rmsePixels = state.mRMSE[0] * scene.camera.fx();
  result.nccFailures = int(state.mCounters[0].mNCCFailures);
  return result;
}

// The detection handed in before frame k, if any: that of frame 0 for it,
// that of frame k - 1 when the target was lost there while a detector would
// have found it. Handed in as TrackerNode::processImageTarget does: a target
// not followed at level 0 is reset first, as point states left from before
// the loss would sink the frame. Its rotation error, or a negative value for none.
double HandIn(KYRSDK::ImageTargetTrackerImpl& tracker, const std::string& name, const AccuracySequence& sequence,
              const std::vector<AccuracyFrameResult>& results, int k) {
  if (k > 0) {
    const AccuracyFrameResult& last = results[std::size_t(k - 1)];
    if (last.tracked || last.shareInView < kMostlyInView) return -1.0;
  }
  const int detectedFrame = std::max(k - 1, 0);
  const AccuracyFrameTruth& detected = sequence.frames[std::size_t(detectedFrame)];
  const KYRSDK::TargetRuntimeData* state = tracker.findTarget(name);
  if (state && !state->mLevelTracked[0]) tracker.resetTarget(name);
  tracker.setTargetPose(name, KYRSDK::FrameKey(detectedFrame), detected.detected);
  return detected.detectedDegrees;
}

void PrintFrameLine(int k, const AccuracyFrameTruth& truth, double handedInDegrees, const AccuracyFrameResult& r) {
  std::printf("%2d tilt %4.1f speed %4.1f blur %d+%.2f gain %.2f in view %.2f | ", k, truth.tiltDegrees,
              truth.speedPixels, truth.motionBlurPixels, truth.blurSigma, truth.gain, r.shareInView);
  if (handedInDegrees >= 0.0)
    std::printf("handed in %5.2f deg | ", handedInDegrees);
  else
    std::printf("%-18s | ", "");
  std::printf("%-18s ", StartName(r.start));
  if (r.tracked)
    std::printf("tracked %6.2f deg %5.2f %% %3d inliers support %.2f (%d in view)%s", r.rotationDegrees,
                100.0 * r.translationShare, r.inliers, r.support, r.candidatesInView, IsWrong(r) ? " WRONG" : "");
  else
    std::printf("%s", r.start == KYRSDK::TrackingStart::kNone ? "lost, not asked" : "lost");
  if (r.refusedSupport > 0.0) std::printf(" | refused support %.2f", r.refusedSupport);
  std::printf("\n");
}

struct SequenceRun {
  std::vector<AccuracyFrameResult> frames;
  double renderSeconds = 0.0;
  double trackSeconds = 0.0;
};

SequenceRun RunSequence(const Scene& scene, std::uint32_t seed, bool verbose) {
  const AccuracySequence sequence = DrawAccuracySequence(seed);
  const std::string& name = scene.model->mName;
  KYRSDK::ImageTargetTrackerImpl tracker(&scene.camera);
  tracker.addTarget(scene.model.get());
  tracker.initialize(scene.config.mTrackerImageTargetPyramidDownScale.mValue);
  KYRSDK::ApplyImageTrackerConfig(scene.config, tracker.mParameters);
  SequenceRun run;
  for (int k = 0; k < int(sequence.frames.size()); ++k) {
    const AccuracyFrameTruth& truth = sequence.frames[std::size_t(k)];
    const double handedIn = HandIn(tracker, name, sequence, run.frames, k);
    // Like the tracker node, nothing asks for a lost target until a detection is handed in.
    const bool asked = handedIn >= 0.0 || (k > 0 && run.frames.back().tracked);
    if (asked) {
      const Clock::time_point renderStart = Clock::now();
      const KYRVision::ImagePyramid pyramid = RenderPyramid(truth);
      run.renderSeconds += SecondsSince(renderStart);
      const Clock::time_point trackStart = Clock::now();
      tracker.track(pyramid, KYRSDK::FrameKey(k), {name});
      run.trackSeconds += SecondsSince(trackStart);
    }
    run.frames.push_back(Measure(scene, tracker, asked ? tracker.findTarget(name) : nullptr, truth));
    if (verbose) PrintFrameLine(k, truth, handedIn, run.frames.back());
  }
  return run;
}

bool WriteCsv(const std::string& path, const std::vector<int>& indices,
              const std::vector<std::vector<AccuracyFrameResult>>& sequences) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (!file) return false;
  std::fprintf(file,
               "sequence,frame,start,tracked,share_in_view,refused_support,rotation_deg,translation_percent,inliers,"
               "support,in_view_points,rmse_px,ncc_failures\n");
  for (std::size_t s = 0; s < sequences.size(); ++s)
    for (std::size_t k = 0; k < sequences[s].size(); ++k) {
      const AccuracyFrameResult& r = sequences[s][k];
      std::fprintf(file, "%d,%zu,%s,%d,%.4f,%.4f", indices[s], k, StartName(r.start), int(r.tracked), r.shareInView,
                   r.refusedSupport);
      if (r.tracked)
        std::fprintf(file, ",%.4f,%.4f,%d,%.4f,%d,%.3f,%d\n", r.rotationDegrees, 100.0 * r.translationShare, r.inliers,
                     r.support, r.candidatesInView, r.rmsePixels, r.nccFailures);
      else
        std::fprintf(file, ",,,0,,,,\n");
    }
  return std::fclose(file) == 0;
}

int Run(const AccuracyOptions& options) {
  const Scene scene = MakeScene();
  const std::vector<int> indices = AccuracySequenceIndices(options);
  double elapsed = 0.0;
  int threads = 0;
  // Each sequence has its own tracker; the model and the scene are only read.
  const std::vector<SequenceRun> runs = RunAccuracySequences<SequenceRun>(
      options, indices, [&](std::uint32_t seed, bool verbose) { return RunSequence(scene, seed, verbose); }, elapsed,
      threads);
  std::vector<std::vector<AccuracyFrameResult>> sequences;
  double renderSeconds = 0.0, trackSeconds = 0.0;
  for (const SequenceRun& run : runs) {
    sequences.push_back(run.frames);
    renderSeconds += run.renderSeconds;
    trackSeconds += run.trackSeconds;
  }
  std::printf("\n%zu sequences of %d frames, seed %u\n\n", indices.size(), kAccuracyFrames, options.seed);
  PrintAccuracyTables(sequences, stdout);
  std::printf("\nelapsed %.1f s on %d threads; rendering %.1f s, tracking %.1f s (summed over threads)\n", elapsed,
              threads, renderSeconds, trackSeconds);
  if (!options.csvPath.empty() && !WriteCsv(options.csvPath, indices, sequences)) {
    std::fprintf(stderr, "cannot write %s\n", options.csvPath.c_str());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace KYRBench

int main(int argc, char** argv) {
  return KYRBench::RunAccuracyProgram(argc, argv, KYRBench::kDefaultSequences, KYRBench::kDefaultSeed, KYRBench::Run);
}
