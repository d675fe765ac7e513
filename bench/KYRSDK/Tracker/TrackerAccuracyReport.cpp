/*
 * Turns the per-frame results of many sequences into plain-text tables. One table counts frames by
 * the tracker's start path, another by image motion. A third gives the support of tracked frames
 * split into right and wrong. The last sorts lost frames by how much of the target was in view and
 * how high their best refused pass reached. IsWrong and InViewBandOf are the verdicts all the
 * tables share. PrintAccuracyTables prints the start, support and refusal tables in that order;
 * the caller prints PrintMotionTable separately.
 */
#include "TrackerAccuracyReport.h"

#include <array>
#include <cstddef>

namespace KYRBench {
namespace {

using KYRSDK::TrackingStart;

// Every start path, in the order of the enumeration.
constexpr std::array<TrackingStart, 7> kStarts = {
    TrackingStart::kNone,      TrackingStart::kHandedIn,   TrackingStart::kHandedInSearched,
    TrackingStart::kLastPose,  TrackingStart::kPrediction, TrackingStart::kCoarseFailed,
    TrackingStart::kLastMotion};
// The counts are cumulative: a support of 0.82 is counted under 0.85, 0.9 and 0.95.
constexpr std::array<double, 5> kSupportLimits = {0.7, 0.8, 0.85, 0.9, 0.95};
// Bands of the support a lost frame's refused pass reached; the rule accepts from 0.85 on.
constexpr std::array<double, 2> kRefusedSupportLimits = {0.5, 0.85};

using Sequences = std::vector<std::vector<AccuracyFrameResult>>;

// The share of the target in view: at least kMostlyInView, at least kPartlyInView, less.
enum InViewBand : std::size_t { kMostly, kPartly, kBarely, kInViewBands };

// A share exactly at a limit falls into the higher band.
InViewBand InViewBandOf(double shareInView) {
  return shareInView >= kMostlyInView ? kMostly : shareInView >= kPartlyInView ? kPartly : kBarely;
}

struct PathCounts {
  int frames = 0;
  int tracked = 0;
  int lostInView = 0;        // lost with at least kMostlyInView of the target in view
  int lostPartlyInView = 0;  // lost with kPartlyInView to kMostlyInView in view
  int wrong = 0;
  int farOff = 0;

  // Booleans add as 0 or 1, so one frame can add to tracked, wrong and farOff at once. A lost
  // frame barely in view adds only to frames.
  void add(const AccuracyFrameResult& frame) {
    ++frames;
    tracked += frame.tracked;
    lostInView += !frame.tracked && InViewBandOf(frame.shareInView) == kMostly;
    lostPartlyInView += !frame.tracked && InViewBandOf(frame.shareInView) == kPartly;
    wrong += IsWrong(frame);
    farOff += frame.tracked && frame.rotationDegrees > kFarOffDegrees;
  }
};

// An empty whole gives 0 rather than a division by zero, so a path with no tracked frames prints
// 0.00%.
double Percent(int part, int whole) { return whole > 0 ? 100.0 * part / whole : 0.0; }

void PrintPathHeader(std::FILE* out, const char* first) {
  std::fprintf(out, "%-20s %7s %8s %11s %11s %7s %7s %7s %7s\n", first, "frames", "tracked", "lost>=half",
               "lost 25-50%", "wrong", "of trk", ">10deg", "of trk");
}

void PrintPathRow(std::FILE* out, const char* name, const PathCounts& c) {
  std::fprintf(out, "%-20s %7d %8d %11d %11d %7d %6.2f%% %7d %6.2f%%\n", name, c.frames, c.tracked, c.lostInView,
               c.lostPartlyInView, c.wrong, Percent(c.wrong, c.tracked), c.farOff, Percent(c.farOff, c.tracked));
}

struct Streak {
  int length = 0;
  std::size_t sequence = 0;
  int lastFrame = 0;
};

// The run resets at the start of each sequence, so a streak never spans two sequences. The strict
// > keeps the earliest of equally long streaks. The first frame is derived as lastFrame - length +
// 1: a run of 3 ending at frame 12 covers frames 10-12.
Streak LongestWrongStreak(const Sequences& sequences) {
  Streak longest;
  for (std::size_t s = 0; s < sequences.size(); ++s) {
    int run = 0;
    for (std::size_t k = 0; k < sequences[s].size(); ++k) {
      run = IsWrong(sequences[s][k]) ? run + 1 : 0;
      if (run > longest.length) longest = Streak{run, s, int(k)};
    }
  }
  return longest;
}

struct SupportCounts {
  int frames = 0;
  std::array<int, kSupportLimits.size()> below{};

  void add(double support) {
    ++frames;
    for (std::size_t i = 0; i < kSupportLimits.size(); ++i) below[i] += support < kSupportLimits[i];
  }
};

void PrintSupportTable(const Sequences& sequences, std::FILE* out) {
  // Right, wrong up to kFarOffDegrees, wrong beyond.
  std::array<SupportCounts, 3> verdicts;
  for (const auto& sequence : sequences)
    for (const AccuracyFrameResult& frame : sequence) {
      if (!frame.tracked) continue;
      // Index 1 holds wrong frames within kFarOffDegrees, for example those wrong only by their
      // translation share.
      const std::size_t verdict = !IsWrong(frame) ? 0 : frame.rotationDegrees <= kFarOffDegrees ? 1 : 2;
      verdicts[verdict].add(frame.support);
    }
  std::fprintf(out, "%-22s %7s", "support, tracked", "frames");
  for (const double limit : kSupportLimits) std::fprintf(out, "  <%.2f", limit);
  std::fprintf(out, "\n");
  const char* names[] = {"right", "wrong, <=10 deg", "wrong, >10 deg"};
  for (std::size_t v = 0; v < verdicts.size(); ++v) {
    std::fprintf(out, "%-22s %7d", names[v], verdicts[v].frames);
    for (const int count : verdicts[v].below) std::fprintf(out, " %6d", count);
    std::fprintf(out, "\n");
  }
}

// 0 when no pass was refused; else 1 plus the number of kRefusedSupportLimits reached.
std::size_t RefusedSupportBand(double support) {
  // The negated test also sends NaN, zero and negative supports to band 0. For example, 0.3 gives
  // 1, 0.6 gives 2, and 0.9 gives 3.
  if (!(support > 0.0)) return 0;
  std::size_t band = 1;
  for (const double limit : kRefusedSupportLimits) band += support >= limit;
  return band;
}

// Lost frames of one band of the share in view: those not asked for, and
// the others by RefusedSupportBand.
struct RefusalCounts {
  int frames = 0;
  int notAsked = 0;
  // Four slots: no refusal, below 0.5, 0.5 to 0.85, and 0.85 or more.
  std::array<int, kRefusedSupportLimits.size() + 2> bySupport{};

  void add(const AccuracyFrameResult& frame) {
    ++frames;
    // Frames the tracker was not asked to find are kept out of bySupport, so notAsked plus the
    // bySupport counts equals frames.
    if (frame.start == TrackingStart::kNone) {
      ++notAsked;
      return;
    }
    ++bySupport[RefusedSupportBand(frame.refusedSupport)];
  }
};

void PrintRefusalRow(std::FILE* out, const char* name, const RefusalCounts& c) {
  std::fprintf(out, "%-22s %7d %9d", name, c.frames, c.notAsked);
  for (const int count : c.bySupport) std::fprintf(out, " %10d", count);
  std::fprintf(out, "\n");
}

void PrintRefusalTable(const Sequences& sequences, std::FILE* out) {
  std::array<RefusalCounts, kInViewBands> bands;
  RefusalCounts total;
  for (const auto& sequence : sequences)
    for (const AccuracyFrameResult& frame : sequence) {
      if (frame.tracked) continue;
      bands[InViewBandOf(frame.shareInView)].add(frame);
      total.add(frame);
    }
  std::fprintf(out, "%-22s %7s %9s %10s", "lost, by share in view", "frames", "not asked", "no refusal");
  // The band headers are built from kRefusedSupportLimits, so they follow any change to its
  // values.
  for (std::size_t i = 0; i < kRefusedSupportLimits.size(); ++i) {
    char band[24];
    if (i == 0)
      std::snprintf(band, sizeof band, "<%.2f", kRefusedSupportLimits[i]);
    else
      std::snprintf(band, sizeof band, "%.2f-%.2f", kRefusedSupportLimits[i - 1], kRefusedSupportLimits[i]);
    std::fprintf(out, " %10s", band);
  }
  std::fprintf(out, "     >=%.2f\n", kRefusedSupportLimits.back());
  // In the order of the InViewBand enumeration.
  const char* names[] = {">= half", "25-50%", "< 25%"};
  for (std::size_t b = 0; b < bands.size(); ++b) PrintRefusalRow(out, names[b], bands[b]);
  PrintRefusalRow(out, "total", total);
}

}  // namespace

void PrintStartTable(const Sequences& sequences, const std::vector<TrackingStart>& starts, std::FILE* out) {
  std::array<PathCounts, kStarts.size()> paths;
  PathCounts total;
  for (const auto& sequence : sequences)
    for (const AccuracyFrameResult& frame : sequence) {
      // This indexes by the enumeration's value, so it needs TrackingStart's values to run 0 to 6
      // in kStarts' order.
      paths[std::size_t(frame.start)].add(frame);
      total.add(frame);
    }
  PrintPathHeader(out, "start path");
  // Only the listed starts get a row, but total counts every frame, so the rows can sum to less
  // than it.
  for (const TrackingStart start : starts) PrintPathRow(out, StartName(start), paths[std::size_t(start)]);
  PrintPathRow(out, "total", total);
  const Streak streak = LongestWrongStreak(sequences);
  std::fprintf(out, "longest streak of wrong frames: %d", streak.length);
  if (streak.length > 0)
    std::fprintf(out, " (sequence %zu, frames %d-%d)", streak.sequence, streak.lastFrame - streak.length + 1,
                 streak.lastFrame);
  std::fprintf(out, "\n");
}

void PrintMotionTable(const Sequences& sequences, const std::vector<std::vector<double>>& motionPixels,
                      const std::vector<double>& limits, std::FILE* out) {
  // The limits must be ascending. A frame goes to the band of the first limit above its motion:
  // with limits {5, 10, 20}, a motion of 12 lands in band 2, "10-20", and 25 lands in band 3,
  // ">=20". motionPixels is indexed like sequences.
  std::vector<PathCounts> bands(limits.size() + 1);
  for (std::size_t s = 0; s < sequences.size(); ++s)
    for (std::size_t k = 0; k < sequences[s].size(); ++k) {
      const double motion = motionPixels[s][k];
      std::size_t band = 0;
      while (band < limits.size() && motion >= limits[band]) ++band;
      bands[band].add(sequences[s][k]);
    }
  PrintPathHeader(out, "motion, px a frame");
  for (std::size_t b = 0; b < bands.size(); ++b) {
    const double low = b == 0 ? 0.0 : limits[b - 1];
    char name[32];
    if (b < limits.size())
      std::snprintf(name, sizeof name, "%g-%g", low, limits[b]);
    else
      std::snprintf(name, sizeof name, ">=%g", low);
    PrintPathRow(out, name, bands[b]);
  }
}

bool IsWrong(const AccuracyFrameResult& frame) {
  // A lost frame is never wrong. A tracked frame is wrong when either its rotation or its
  // translation error passes its limit.
  return frame.tracked && (frame.rotationDegrees > kWrongDegrees || frame.translationShare > kWrongTranslationShare);
}

const char* StartName(TrackingStart start) {
  switch (start) {
    case TrackingStart::kNone:
      return "none";
    case TrackingStart::kHandedIn:
      return "handed-in";
    case TrackingStart::kHandedInSearched:
      return "handed-in-searched";
    case TrackingStart::kLastPose:
      return "last-pose";
    case TrackingStart::kPrediction:
      return "prediction";
    case TrackingStart::kCoarseFailed:
      return "coarse-failed";
    case TrackingStart::kLastMotion:
      return "last-motion";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

void PrintAccuracyTables(const Sequences& sequences, std::FILE* out) {
  // The image-target tracker's start paths: all but the QR-code tracker's last motion.
  PrintStartTable(sequences, {kStarts.begin(), kStarts.end() - 1}, out);
  std::fprintf(out, "\n");
  PrintSupportTable(sequences, out);
  std::fprintf(out, "\nlost frames by the support of their best refused pass\n");
  PrintRefusalTable(sequences, out);
}

}  // namespace KYRBench
