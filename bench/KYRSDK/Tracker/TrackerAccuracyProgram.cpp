/*
 * Reads an accuracy program's command line into AccuracyOptions on top of the program's defaults,
 * then either hands the options to the program's run function or prints the usage and returns 2.
 * Once the options are read, AccuracySequenceIndices picks the sequences to run and SecondsSince
 * times them.
 */
#include "TrackerAccuracyProgram.h"

#include <cstdio>
#include <cstdlib>

namespace KYRBench {
namespace {

// The option's value as a whole number within [low, high]; false when it is not.
bool ParseCount(const char* text, long low, long high, long& value) {
  // strtol reads base 10. The first check, end != text, rejects an empty value or one with no
  // digits. The second, *end == '\0', rejects trailing text such as "12x".
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value >= low && value <= high;
}

}  // namespace

bool ParseAccuracyOptions(int argc, char** argv, AccuracyOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    // Every option takes a value, so a name in last place without one fails the whole parse.
    if (i + 1 >= argc) return false;
    const char* text = argv[++i];
    long value = 0;
    if (name == "--csv") {
      options.csvPath = text;
    } else if (name == "--sequences" && ParseCount(text, 1, 1000000, value)) {
      options.sequences = int(value);
    } else if (name == "--seed" && ParseCount(text, 0, 0xffffffffL, value)) {
      options.seed = std::uint32_t(value);
    } else if (name == "--threads" && ParseCount(text, 1, 1024, value)) {
      options.threads = int(value);
    } else if (name == "--only" && ParseCount(text, 0, 1000000, value)) {
      options.only = int(value);
    } else {
      return false;
    }
  }
  return true;
}

void PrintAccuracyUsage(const char* program, const AccuracyOptions& defaults) {
  std::fprintf(stderr,
               "usage: %s [--sequences N] [--seed S] [--threads T] [--csv FILE] [--only SEQ]\n"
               "  --sequences N  sequences of the population (default %d)\n"
               "  --seed S       base seed; sequence i is drawn from S + i (default %u)\n"
               "  --threads T    sequences run in parallel (default: every core)\n"
               "  --csv FILE     one line per frame\n"
               "  --only SEQ     replays sequence SEQ alone, a line per frame\n",
               program, defaults.sequences, unsigned(defaults.seed));
}

int RunAccuracyProgram(int argc, char** argv, int defaultSequences, std::uint32_t defaultSeed,
                       int (*run)(const AccuracyOptions&)) {
  AccuracyOptions options;
  options.sequences = defaultSequences;
  options.seed = defaultSeed;
  // Copied before parsing so the usage shows the program's defaults, not values a failed parse has
  // already overwritten.
  const AccuracyOptions defaults = options;
  if (!ParseAccuracyOptions(argc, argv, options)) {
    PrintAccuracyUsage(argv[0], defaults);
    return 2;
  }
  return run(options);
}

std::vector<int> AccuracySequenceIndices(const AccuracyOptions& options) {
  std::vector<int> indices;
  // --only replaces the whole list and ignores --sequences: "--only 7" runs sequence 7 alone, even
  // beyond N.
  if (options.only >= 0)
    indices.push_back(options.only);
  else
    for (int s = 0; s < options.sequences; ++s) indices.push_back(s);
  return indices;
}

double SecondsSince(AccuracyClock::time_point start) {
  // duration<double> turns the clock's ticks into fractional seconds.
  return std::chrono::duration<double>(AccuracyClock::now() - start).count();
}

}  // namespace KYRBench
