#pragma once

// The accuracy program's tables: per start path of the tracker and in
// total, how often the target was followed, lost, or followed wrongly; how
// the support of followed frames tells right from wrong; and how near the
// lost frames came to being accepted.

#include <cstdio>
#include <vector>

#include "KYRSDK/ObjectTracker/Tracker/TargetRuntimeData.h"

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
  // The best support a pass of the frame reached that the acceptance rule refused; 0 when none.
  double refusedSupport = 0.0;
  // The rest holds for followed frames only.
  double rotationDegrees = 0.0;
  double translationShare = 0.0;  // of the true distance
  int inliers = 0;                // at level 0
  int candidatesInView = 0;       // walked level-0 candidates in view under the final pose (at most 200)
  double support = 0.0;           // the tracker's: inliers / candidatesInView
  double rmsePixels = 0.0;        // of the level-0 inliers
  int nccFailures = 0;            // level-0 searches below the NCC threshold
};

bool IsWrong(const AccuracyFrameResult& frame);
// Short names of the start paths, as the tables and the CSV file give them.
const char* StartName(KYRSDK::TrackingStart start);

// Every table for the sequences' frames, each sequence in frame order.
void PrintAccuracyTables(const std::vector<std::vector<AccuracyFrameResult>>& sequences, std::FILE* out);

}  // namespace KYRBench
