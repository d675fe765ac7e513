#pragma once

// The accuracy programs' tables: per start path of the tracker and in
// total, how often the target was followed, lost, or followed wrongly (every
// tracker's); how the support of followed frames tells right from wrong, and
// how near the lost frames came to being accepted (the image-target
// tracker's); and how often it was followed, and wrongly, by the target's
// image motion.

#include <cstdio>
#include <vector>

#include "KYRSDK/ObjectTracker/Tracker/TrackingStart.h"

namespace KYRBench {

// A followed frame is wrong this far off the truth, and far off beyond kFarOffDegrees.
inline constexpr double kWrongDegrees = 2.5;
inline constexpr double kWrongTranslationShare = 0.025;  // of the true distance
inline constexpr double kFarOffDegrees = 10.0;
// A target with at least this share of its area in view is one a detector finds.
inline constexpr double kMostlyInView = 0.5;
// Lost with this share to kMostlyInView in view, the target could still be followed.
inline constexpr double kPartlyInView = 0.25;

struct AccuracyFrameResult {
  // kNone: the tracker was not asked for the target in the frame.
  KYRSDK::TrackingStart start = KYRSDK::TrackingStart::kNone;
  bool tracked = false;      // followed at level 0
  double shareInView = 0.0;  // of the target's image area, under the true pose
  // For followed frames only.
  double rotationDegrees = 0.0;
  double translationShare = 0.0;  // of the true distance
  // The image-target tracker's only; left 0 by the others. The best support
  // a pass of the frame reached that the acceptance rule refused (0 when
  // none), and the rest for followed frames.
  double refusedSupport = 0.0;
  int inliers = 0;           // at level 0
  int candidatesInView = 0;  // walked level-0 candidates in view under the final pose (at most 200)
  double support = 0.0;      // the tracker's: inliers / candidatesInView
  double rmsePixels = 0.0;   // of the level-0 inliers
  int nccFailures = 0;       // level-0 searches below the NCC threshold
};

bool IsWrong(const AccuracyFrameResult& frame);
// Short names of the start paths, as the tables and the CSV file give them.
const char* StartName(KYRSDK::TrackingStart start);

// The table by start path, a row for each of `starts` and the total over
// every frame, and the longest streak of wrong frames; each sequence in frame
// order. Reads only what every tracker fills.
void PrintStartTable(const std::vector<std::vector<AccuracyFrameResult>>& sequences,
                     const std::vector<KYRSDK::TrackingStart>& starts, std::FILE* out);

// Every table of the image-target tracker: the start table over all its start paths, then support and refusals.
void PrintAccuracyTables(const std::vector<std::vector<AccuracyFrameResult>>& sequences, std::FILE* out);

// The start table's counts by the target's image motion since the frame
// before (`motionPixels`, one per frame of `sequences`), in bands [0,
// limits[0]), [limits[0], limits[1]), ... and [limits.back(), infinity).
void PrintMotionTable(const std::vector<std::vector<AccuracyFrameResult>>& sequences,
                      const std::vector<std::vector<double>>& motionPixels, const std::vector<double>& limits,
                      std::FILE* out);

}  // namespace KYRBench
