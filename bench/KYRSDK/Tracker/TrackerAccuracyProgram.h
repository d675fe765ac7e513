#pragma once

// What every accuracy program shares: its command line and the sequences it runs.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "KYRVision/Core/ParallelFor.h"

namespace KYRBench {

using AccuracyClock = std::chrono::steady_clock;

struct AccuracyOptions {
  int sequences = 0;
  std::uint32_t seed = 0;
  int threads = 0;  // 0: every core
  std::string csvPath;
  int only = -1;  // the one sequence replayed verbosely
};

// Reads --sequences N, --seed S, --threads T, --csv FILE and --only SEQ into
// the options, which hold the program's defaults; false for anything else,
// an option without its value, or a value out of range.
bool ParseAccuracyOptions(int argc, char** argv, AccuracyOptions& options);
// The usage on standard error, with the program's defaults.
void PrintAccuracyUsage(const char* program, const AccuracyOptions& defaults);

// A program's main: runs it with the options read over its defaults, or
// prints the usage and returns 2 for a bad command line.
int RunAccuracyProgram(int argc, char** argv, int defaultSequences, std::uint32_t defaultSeed,
                       int (*run)(const AccuracyOptions&));

// The indices of the sequences to run: SEQ alone with --only, else 0 to N - 1.
std::vector<int> AccuracySequenceIndices(const AccuracyOptions& options);

double SecondsSince(AccuracyClock::time_point start);

// The runs of the sequences `indices`, in their order, each made by
// runOne(seed + index, verbose) on the worker pool (at most options.threads
// workers), with the wall time and the workers they took. The results do not
// depend on the worker count when runOne shares only what it reads.
template <typename SequenceRun, typename RunOne>
std::vector<SequenceRun> RunAccuracySequences(const AccuracyOptions& options, const std::vector<int>& indices,
                                              const RunOne& runOne, double& elapsedSeconds, int& threads) {
  KYRVision::SetParallelWorkerLimit(options.threads);
  threads = std::min(KYRVision::ParallelWorkerCount(), int(indices.size()));
  const AccuracyClock::time_point start = AccuracyClock::now();
  std::vector<SequenceRun> runs(indices.size());
  KYRVision::parallelFor(indices.size(), [&](std::size_t i) {
    runs[i] = runOne(options.seed + std::uint32_t(indices[i]), options.only >= 0);
  });
  elapsedSeconds = SecondsSince(start);
  return runs;
}

}  // namespace KYRBench
