// The QR-code tracker's accuracy on a population of random hand-held
// sequences of one symbol (QRCodeAccuracyPopulation.h): how often it follows
// the code, loses it in view, or follows it wrongly, by the path each frame
// started from and by how far the code moved since the frame before. Run by
// hand:
//
//   bench_KYRSDK_QRCodeTrackerAccuracy [--sequences N] [--seed S] [--threads T]
//                                      [--csv FILE] [--only SEQ]
//
// The tracker is set up and fed as the tracker node does it: on the camera,
// with the configured debug folder, initialized at factor 0.5, the target's
// model built as the target manager builds it, the frame's pyramid as the
// camera node builds it. The detector runs on the rendered frames: frame 0
// starts from a detection of frame 0; once the code is lost, detections are
// 1 or 2 frames old (drawn per loss) and are handed in when the tracker node
// would take them over. A lost code is not tracked again until then: those
// frames count as lost, not asked for. The tables do not depend on the
// thread count.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Framework/DetectionTakeOver.h"
#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "KYRSDK/ObjectTracker/Tracker/QRCode/QRCodeTrackerImpl.h"
#include "KYRVision/Image/ImagePyramid.h"
#include "QRCode/QRCodeFixtures.h"
#include "QRCodeAccuracyPopulation.h"
#include "TrackerAccuracyProgram.h"
#include "TrackerAccuracyReport.h"
#include "support/TrackingScene.h"

namespace KYRBench {
namespace {

using KYRSDK::QRCodeTrackingTarget;
using KYRSDK::TrackingStart;

constexpr std::uint32_t kDefaultSeed = 20250301;
constexpr int kDefaultSequences = 300;
constexpr std::uint32_t kSymbolSeed = 41;
constexpr double kNoiseSigma = 2.0;  // grey levels
// Bands of the outline's motion since the frame before, pixels.
const std::vector<double> kMotionLimits = {5.0, 10.0, 12.0, 16.0, 30.0};
const std::vector<TrackingStart> kQRStarts = {TrackingStart::kNone, TrackingStart::kHandedIn, TrackingStart::kLastPose,
                                              TrackingStart::kLastMotion};

struct Scene {
  std::shared_ptr<KYRSDK::QRCodeTargetDetectableData> target = KYRTest::LoadedQRTarget(kSymbolSeed);
  std::unique_ptr<KYRSDK::QRCodeTargetTrackingModel> model;
  KYRVision::Camera camera = KYRTest::QRTestCamera();
  KYRSDK::FrameworkConfig config;  // the defaults the product runs with
};

// The model as the target manager builds it, with the configured pyramid.
Scene MakeScene() {
  Scene scene;
  const auto levels = std::uint8_t(scene.config.mTrackerImageTargetPyramidLevel.mValue);
  scene.model = std::make_unique<KYRSDK::QRCodeTargetTrackingModel>(
      levels, scene.config.mTrackerImageTargetPyramidDownScale.mValue);
  KYRSDK::fillQRCodeTrackingModel(*scene.model, *scene.target);
  return scene;
}

KYRVision::ImageGray RenderFrame(const Scene& scene, const AccuracyFrameTruth& truth) {
  KYRTest::QRFrameOptions options;
  options.blurSigma = truth.blurSigma;
  options.noiseSigma = kNoiseSigma;
  options.noiseSeed = truth.noiseSeed;
  options.motionBlurPixels = truth.motionBlurPixels;
  options.gain = truth.gain;
  return KYRTest::RenderQRFrame(scene.camera, {KYRTest::PlaceQRSymbol(*scene.target, truth.cameraFromTarget)}, options);
}

// The frame's pyramid as the camera node builds it from the configuration.
KYRVision::ImagePyramid PyramidOf(const Scene& scene, const KYRVision::ImageGray& frame) {
  const int levels = std::max(1, scene.config.mTrackerImageTargetPyramidLevel.mValue);
  KYRVision::ImagePyramid pyramid(std::uint8_t(levels), scene.config.mTrackerImageTargetPyramidDownScale.mValue);
  if (!pyramid.build(frame)) {
    std::fprintf(stderr, "the frame pyramid could not be built\n");
    std::exit(1);
  }
  return pyramid;
}

// The largest image motion of the symbol's outline corners between the poses, pixels.
double OutlineMotion(const Scene& scene, const KYRVision::SE3& before, const KYRVision::SE3& after) {
  double largest = 0.0;
  for (const Eigen::Vector3d& corner : scene.target->mModel->mCornersModel)
    largest = std::max(largest, (scene.camera.project(after * corner) - scene.camera.project(before * corner)).norm());
  return largest;
}

struct FrameRecord {
  AccuracyFrameResult result;
  double motionPixels = 0.0;  // of the outline since the frame before; 0 for frame 0
  int detectedFrame = -1;     // whose detection was handed in for the frame; -1: none
  KYRTest::PoseError detectionError{0.0, 0.0};
  // Of the pose the frame's search settled on, kept or refused: its support and rotation error.
  double support = 0.0;
  double settledDegrees = 0.0;
};

// A sequence's frames, rendered when first needed, and the detector's result on each.
class SequenceFrames {
 public:
  SequenceFrames(const Scene& scene, const AccuracySequence& sequence)
      : mScene(scene),
        mSequence(sequence),
        mDetector(KYRTest::MakeQRDetector(*scene.target, scene.camera)),
        mFrames(sequence.frames.size()),
        mDetections(sequence.frames.size()) {}

  const KYRVision::ImageGray& frame(int k) {
    std::optional<KYRVision::ImageGray>& frame = mFrames[std::size_t(k)];
    if (!frame) {
      const AccuracyClock::time_point start = AccuracyClock::now();
      frame = RenderFrame(mScene, mSequence.frames[std::size_t(k)]);
      renderSeconds += SecondsSince(start);
    }
    return *frame;
  }

  // The detection of the symbol in frame k as the detector node makes it
  // (nothing tracked, so nothing blanked); not found when the detector
  // misses it there.
  const KYRSDK::QRCodeDetection& detection(int k) {
    std::optional<KYRSDK::QRCodeDetection>& detection = mDetections[std::size_t(k)];
    if (!detection) {
      const KYRVision::ImageGray& searched = frame(k);
      const AccuracyClock::time_point start = AccuracyClock::now();
      const std::string& name = mScene.target->mName;
      mDetector.detect(searched, {}, {name}, KYRSDK::FrameKey(k));
      detection = mDetector.detections.at(name);
      detectSeconds += SecondsSince(start);
      ++detectorRuns;
    }
    return *detection;
  }

  double renderSeconds = 0.0;
  double detectSeconds = 0.0;
  int detectorRuns = 0;

 private:
  const Scene& mScene;
  const AccuracySequence& mSequence;
  KYRSDK::QRCodeDetectorImpl mDetector;
  std::vector<std::optional<KYRVision::ImageGray>> mFrames;
  std::vector<std::optional<KYRSDK::QRCodeDetection>> mDetections;
};

// Whether the tracker node hands a detection of frame `detected` to the
// tracker, as TrackerNode::selectQRCodeTargets asks it.
bool TakesOver(const QRCodeTrackingTarget& target, int detected) {
  return KYRSDK::TakesOverDetection(KYRSDK::FrameKey(detected), target.searchedKey,
                                    target.state == QRCodeTrackingTarget::kStateTracked, target.frameKey);
}

void PrintFrameLine(int k, const AccuracyFrameTruth& truth, const FrameRecord& record) {
  const AccuracyFrameResult& r = record.result;
  std::printf("%2d tilt %4.1f motion %4.1f blur %d+%.2f gain %.2f in view %.2f | ", k, truth.tiltDegrees,
              record.motionPixels, truth.motionBlurPixels, truth.blurSigma, truth.gain, r.shareInView);
  if (record.detectedFrame >= 0)
    std::printf("frame %2d's detection %5.2f deg %5.2f %% | ", record.detectedFrame,
                record.detectionError.rotationDegrees, 100.0 * record.detectionError.relativeTranslation);
  else
    std::printf("%-37s | ", "");
  std::printf("%-9s ", StartName(r.start));
  if (r.tracked)
    std::printf("tracked %6.2f deg %5.2f %%%s", r.rotationDegrees, 100.0 * r.translationShare,
                IsWrong(r) ? " WRONG" : "");
  else
    std::printf("%s", r.start == TrackingStart::kNone ? "lost, not asked" : "lost");
  std::printf("\n");
}

struct SequenceRun {
  std::vector<FrameRecord> frames;
  double renderSeconds = 0.0;
  double detectSeconds = 0.0;
  double trackSeconds = 0.0;
  int detectorRuns = 0;
};

SequenceRun RunSequence(const Scene& scene, std::uint32_t seed, bool verbose) {
  const QRAccuracySequence drawn = DrawQRAccuracySequence(seed);
  const AccuracySequence& sequence = drawn.motion;
  const std::string& name = scene.model->mName;
  const std::array<Eigen::Vector3d, 4>& outline = scene.target->mModel->mCornersModel;
  // As TrackerNode::initialize sets it up.
  KYRSDK::QRCodeTrackerImpl tracker(&scene.camera);
  tracker.parameters().debugFolder = scene.config.mConfigDebugOutputPath.mValue;
  tracker.initialize(0.5);
  tracker.addTarget(scene.model.get());
  tracker.seed(seed);
  const QRCodeTrackingTarget& state = tracker.targets().at(name);

  SequenceFrames frames(scene, sequence);
  SequenceRun run;
  int detectionAge = 0;  // frame 0 starts from its own detection
  for (int k = 0; k < int(sequence.frames.size()); ++k) {
    const AccuracyFrameTruth& truth = sequence.frames[std::size_t(k)];
    FrameRecord record;
    if (k > 0)
      record.motionPixels =
          OutlineMotion(scene, sequence.frames[std::size_t(k - 1)].cameraFromTarget, truth.cameraFromTarget);
    // The detector looks for the code only while the tracker does not follow it.
    const bool following = k > 0 && run.frames.back().result.tracked;
    // A loss in the frame before, or no start from frame 0's detection, sets the age until the next start.
    const bool lostBefore = k > 0 && !following && (k == 1 || run.frames.back().result.start != TrackingStart::kNone);
    if (lostBefore) detectionAge = drawn.detectionAges[std::size_t(k - 1)];
    if (!following) {
      const int detected = std::max(k - detectionAge, 0);
      if (TakesOver(state, detected)) {
        const KYRSDK::QRCodeDetection& detection = frames.detection(detected);
        if (detection.found) {
          tracker.setTargetPose(name, KYRSDK::FrameKey(detected), detection.pose);
          record.detectedFrame = detected;
          record.detectionError =
              KYRTest::ComparePoses(detection.pose, sequence.frames[std::size_t(detected)].cameraFromTarget);
        }
      }
    }
    // Like the tracker node, nothing asks for a lost code until a detection is handed in.
    const bool asked = following || record.detectedFrame >= 0;
    if (asked) {
      const KYRVision::ImagePyramid pyramid = PyramidOf(scene, frames.frame(k));
      const AccuracyClock::time_point start = AccuracyClock::now();
      tracker.track(&pyramid, KYRSDK::FrameKey(k), {name});
      run.trackSeconds += SecondsSince(start);
    }

    AccuracyFrameResult& result = record.result;
    result.shareInView = KYRTest::ShareInView(scene.camera, truth.cameraFromTarget, outline);
    if (asked) {
      result.start = state.start;
      result.tracked = state.state == QRCodeTrackingTarget::kStateTracked;
      record.support = state.support;
      record.settledDegrees = KYRTest::ComparePoses(state.pose, truth.cameraFromTarget).rotationDegrees;
    }
    if (result.tracked) {
      const KYRTest::PoseError error = KYRTest::ComparePoses(state.pose, truth.cameraFromTarget);
      result.rotationDegrees = error.rotationDegrees;
      result.translationShare = error.relativeTranslation;
    }
    run.frames.push_back(record);
    if (verbose) PrintFrameLine(k, truth, record);
  }
  run.renderSeconds = frames.renderSeconds;
  run.detectSeconds = frames.detectSeconds;
  run.detectorRuns = frames.detectorRuns;
  return run;
}

bool WriteCsv(const std::string& path, const std::vector<int>& indices, const std::vector<SequenceRun>& runs) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (!file) return false;
  std::fprintf(file,
               "sequence,frame,start,tracked,share_in_view,rotation_deg,translation_percent,motion_px,"
               "detected_frame,detection_rotation_deg,detection_translation_percent,support,settled_rotation_deg\n");
  for (std::size_t s = 0; s < runs.size(); ++s)
    for (std::size_t k = 0; k < runs[s].frames.size(); ++k) {
      const FrameRecord& record = runs[s].frames[k];
      const AccuracyFrameResult& r = record.result;
      std::fprintf(file, "%d,%zu,%s,%d,%.4f", indices[s], k, StartName(r.start), int(r.tracked), r.shareInView);
      if (r.tracked)
        std::fprintf(file, ",%.4f,%.4f", r.rotationDegrees, 100.0 * r.translationShare);
      else
        std::fprintf(file, ",,");
      std::fprintf(file, ",%.3f", record.motionPixels);
      if (record.detectedFrame >= 0)
        std::fprintf(file, ",%d,%.4f,%.4f", record.detectedFrame, record.detectionError.rotationDegrees,
                     100.0 * record.detectionError.relativeTranslation);
      else
        std::fprintf(file, ",,,");
      if (r.start != TrackingStart::kNone)
        std::fprintf(file, ",%.4f,%.4f\n", record.support, record.settledDegrees);
      else
        std::fprintf(file, ",,\n");
    }
  return std::fclose(file) == 0;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// Medians of the rotation errors, and what the detector did.
void PrintSummary(const std::vector<SequenceRun>& runs) {
  std::vector<double> right, wrong;
  int handedIn = 0, detectorRuns = 0;
  for (const SequenceRun& run : runs) {
    detectorRuns += run.detectorRuns;
    for (const FrameRecord& record : run.frames) {
      handedIn += record.detectedFrame >= 0;
      if (record.result.tracked) (IsWrong(record.result) ? wrong : right).push_back(record.result.rotationDegrees);
    }
  }
  std::printf("median rotation error: right frames %.2f deg, wrong frames %.2f deg\n", Median(right), Median(wrong));
  std::printf("detector runs %d, detections handed in %d\n", detectorRuns, handedIn);
}

int Run(const AccuracyOptions& options) {
  const Scene scene = MakeScene();
  const std::vector<int> indices = AccuracySequenceIndices(options);
  double elapsed = 0.0;
  int threads = 0;
  // Each sequence has its own tracker and detector; the scene is only read.
  const std::vector<SequenceRun> runs = RunAccuracySequences<SequenceRun>(
      options, indices, [&](std::uint32_t seed, bool verbose) { return RunSequence(scene, seed, verbose); }, elapsed,
      threads);
  std::vector<std::vector<AccuracyFrameResult>> sequences;
  std::vector<std::vector<double>> motions;
  double renderSeconds = 0.0, detectSeconds = 0.0, trackSeconds = 0.0;
  for (const SequenceRun& run : runs) {
    sequences.emplace_back();
    motions.emplace_back();
    for (const FrameRecord& record : run.frames) {
      sequences.back().push_back(record.result);
      motions.back().push_back(record.motionPixels);
    }
    renderSeconds += run.renderSeconds;
    detectSeconds += run.detectSeconds;
    trackSeconds += run.trackSeconds;
  }
  std::printf("\n%zu sequences of %d frames, seed %u\n\n", indices.size(), kAccuracyFrames, options.seed);
  PrintStartTable(sequences, kQRStarts, stdout);
  std::printf("\nby the outline's motion since the frame before\n");
  PrintMotionTable(sequences, motions, kMotionLimits, stdout);
  std::printf("\n");
  PrintSummary(runs);
  std::printf(
      "\nelapsed %.1f s on %d threads; rendering %.1f s, detecting %.1f s, tracking %.1f s (summed over threads)\n",
      elapsed, threads, renderSeconds, detectSeconds, trackSeconds);
  if (!options.csvPath.empty() && !WriteCsv(options.csvPath, indices, runs)) {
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
