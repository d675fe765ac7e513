// Tracks targets in a folder of frames through the public interface of the
// tracking library, the way an application would:
//
//   tracking_example --calibration <calibration.json> --target-path <folder>
//                    --target-names <name>[,<name>...] --frames <folder> [--fps <rate>]
//
// It reads the calibration file, loads the named targets from the target
// folder, plays the frames at the given rate and prints, for every frame,
// each target's result, and every log line of the library as it arrives.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "HALVORN/Log.h"
#include "HALVORN/Tools.h"
#include "HALVORN/TrackingFramework.h"

namespace {

struct Options {
  std::string calibration;
  std::string targetPath;
  std::vector<std::string> targetNames;
  std::string frames;
  double fps = 30.0;
};

void PrintUsage(const char* program) {
  std::fprintf(stderr,
               "usage: %s --calibration <file> --target-path <folder> --target-names <name>[,<name>...]\n"
               "          --frames <folder> [--fps <frames per second, default 30>]\n",
               program);
}

std::vector<std::string> SplitNames(const std::string& text) {
  std::vector<std::string> names;
  std::stringstream stream(text);
  for (std::string name; std::getline(stream, name, ',');)
    if (!name.empty()) names.push_back(name);
  return names;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (option == "--calibration") options.calibration = value;
    else if (option == "--target-path") options.targetPath = value;
    else if (option == "--target-names") options.targetNames = SplitNames(value);
    else if (option == "--frames") options.frames = value;
    else if (option == "--fps") {
      char* end = nullptr;
      options.fps = std::strtod(value.c_str(), &end);
      if (end == value.c_str() || *end != '\0' || !(options.fps > 0.0 && options.fps <= 1000.0)) return false;
    } else {
      return false;
    }
  }
  return !options.calibration.empty() && !options.targetPath.empty() && !options.targetNames.empty() &&
         !options.frames.empty();
}

// Log lines may come from the library's own threads too; one line at a time.
std::mutex gOutputMutex;

void PrintLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(gOutputMutex);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void PrintLogLine(const std::string& text, HALVORN::LOG::LogLevel) {
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  PrintLine("log: " + line);
}

std::string DescribeResult(long frameNumber, const std::string& name,
                           const std::unordered_map<std::string, HALVORN::TrackingResult>& results) {
  char text[256];
  const auto found = results.find(name);
  if (found == results.end()) {
    std::snprintf(text, sizeof(text), "frame %ld: %s no result", frameNumber, name.c_str());
  } else {
    const HALVORN::TrackingResult& result = found->second;
    // Adding zero turns the -0 of an untouched, mirrored translation into 0.
    std::snprintf(text, sizeof(text), "frame %ld: %s %s frameId=%lld t=[%.4f %.4f %.4f]", frameNumber, name.c_str(),
                  result.mTracked ? "tracked" : "not tracked", static_cast<long long>(result.mFrameId),
                  result.mPosition[0] + 0.0, result.mPosition[1] + 0.0, result.mPosition[2] + 0.0);
  }
  return text;
}

int Run(const Options& options) {
  HALVORN::CameraCalibration calibration;
  if (!HALVORN::TOOLS::readCalibrationFile(options.calibration, calibration)) {
    std::fprintf(stderr, "cannot use the calibration file %s\n", options.calibration.c_str());
    return 1;
  }

  HALVORN::TrackingFramework framework;
  framework.setCameraCalibration(calibration);
  framework.setTargetDataPath(options.targetPath);
  framework.setTargetNames(options.targetNames);
  if (!framework.initialize()) {
    std::fprintf(stderr, "the tracking framework did not initialise\n");
    return 1;
  }
  if (!HALVORN::TOOLS::activateImageSourceFileSequence(options.frames, false)) {
    std::fprintf(stderr, "cannot play the frames in %s\n", options.frames.c_str());
    return 1;
  }

  // Frames are fed at the rate they were taken, as a camera delivers them.
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(1.0 / options.fps));
  auto due = std::chrono::steady_clock::now();
  long frames = 0;
  long trackedResults = 0;
  while (framework.process()) {
    const auto results = framework.getTrackingResult();
    for (const std::string& name : options.targetNames) {
      PrintLine(DescribeResult(frames, name, results));
      const auto found = results.find(name);
      if (found != results.end() && found->second.mTracked) ++trackedResults;
    }
    ++frames;
    due += period;
    std::this_thread::sleep_until(due);
  }

  char summary[128];
  std::snprintf(summary, sizeof(summary), "%ld frames processed, %ld tracked target results", frames, trackedResults);
  PrintLine(summary);
  if (frames == 0) {
    std::fprintf(stderr, "no frame was processed\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    PrintUsage(argv[0]);
    return 2;
  }
  HALVORN::LOG::registerLogCallbackFunction(PrintLogLine);
  return Run(options);
}
