#include "TrackerAccuracyReport.h"

#include <array>
#include <cstddef>

namespace KYRBench {
namespace {

using KYRSDK::TrackingStart;

constexpr std::array<TrackingStart, 6> kStarts = {
    TrackingStart::kNone,     TrackingStart::kHandedIn,   TrackingStart::kHandedInSearched,
    TrackingStart::kLastPose, TrackingStart::kPrediction, TrackingStart::kCoarseFailed};
constexpr std::array<double, 5> kSupportLimits = {0.7, 0.8, 0.85, 0.9, 0.95};

using Sequences = std::vector<std::vector<AccuracyFrameResult>>;

struct PathCounts {
  int frames = 0;
  int tracked = 0;
  int lostInView = 0;  // lost with at least kMostlyInView of the target in view
  int wrong = 0;
  int farOff = 0;

  void add(const AccuracyFrameResult& frame) {
    ++frames;
    tracked += frame.tracked;
    lostInView += !frame.tracked && frame.shareInView >= kMostlyInView;
    wrong += IsWrong(frame);
    farOff += frame.tracked && frame.rotationDegrees > kFarOffDegrees;
  }
};

double Percent(int part, int whole) { return whole > 0 ? 100.0 * part / whole : 0.0; }

void PrintPathRow(std::FILE* out, const char* name, const PathCounts& c) {
  std::fprintf(out, "%-20s %7d %8d %11d %7d %6.2f%% %7d %6.2f%%\n", name, c.frames, c.tracked, c.lostInView, c.wrong,
               Percent(c.wrong, c.tracked), c.farOff, Percent(c.farOff, c.tracked));
}

struct Streak {
  int length = 0;
  std::size_t sequence = 0;
  int lastFrame = 0;
};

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

void PrintStartTable(const Sequences& sequences, std::FILE* out) {
  std::array<PathCounts, kStarts.size()> paths;
  PathCounts total;
  for (const auto& sequence : sequences)
    for (const AccuracyFrameResult& frame : sequence) {
      paths[std::size_t(frame.start)].add(frame);
      total.add(frame);
    }
  std::fprintf(out, "%-20s %7s %8s %11s %7s %7s %7s %7s\n", "start path", "frames", "tracked", "lost>=half", "wrong",
               "of trk", ">10deg", "of trk");
  for (const TrackingStart start : kStarts) PrintPathRow(out, StartName(start), paths[std::size_t(start)]);
  PrintPathRow(out, "total", total);
  const Streak streak = LongestWrongStreak(sequences);
  std::fprintf(out, "longest streak of wrong frames: %d", streak.length);
  if (streak.length > 0)
    std::fprintf(out, " (sequence %zu, frames %d-%d)", streak.sequence, streak.lastFrame - streak.length + 1,
                 streak.lastFrame);
  std::fprintf(out, "\n");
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

}  // namespace

bool IsWrong(const AccuracyFrameResult& frame) {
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
  }
  return "?";
}

void PrintAccuracyTables(const Sequences& sequences, std::FILE* out) {
  PrintStartTable(sequences, out);
  std::fprintf(out, "\n");
  PrintSupportTable(sequences, out);
}

}  // namespace KYRBench
