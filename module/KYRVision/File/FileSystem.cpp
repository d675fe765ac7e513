/*
 * Wraps std::filesystem and std::regex behind functions that report failure through their result
 * instead of throwing, using error_code overloads and catch blocks for bad patterns. ListFiles and
 * ListDirectories share one directory pass that filters by entry kind, then by MatchesRegex on the
 * full path. The remaining helpers build paths, timestamps and suffix tests from plain strings.
 */
#include "KYRVision/File/FileSystem.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
// GCC 12 reports std::regex internals as maybe-uninitialized in sanitizer builds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

namespace fs = std::filesystem;

namespace KYRVision {

bool CreateDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::error_code error;
  // create_directories returns false when the folder already exists, so an existing folder also
  // gives false here.
  const bool created = fs::create_directories(path, error);
  return created && !error;
}

bool RemoveAll(const std::string& path) {
  if (path.empty()) return false;
  std::error_code error;
  const std::uintmax_t removed = fs::remove_all(path, error);
  // remove_all reports an error as (uintmax_t)-1 and returns 0 when nothing existed, and both
  // cases give false.
  return !error && removed != static_cast<std::uintmax_t>(-1) && removed > 0;
}

bool IsDirectory(const std::string& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool IsRegularFile(const std::string& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

namespace {

// One pass over a folder keeping the entries whose folder-ness (links
// followed) equals `wantFolders` and whose path matches the pattern.
std::vector<std::string> ListEntries(const std::string& folder, const std::string& pattern, bool wantFolders) {
  std::vector<std::string> paths;
  if (!IsDirectory(folder)) return paths;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  // increment(error) sets the code instead of throwing, which ends the loop; a failure while
  // opening leaves error set, so no entry is visited.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::error_code typeError;
    // When the type query fails, is_directory gives false, so such an entry is listed with the
    // files.
    const bool isFolder = it->is_directory(typeError);  // follows links
    if (isFolder != wantFolders) continue;
    std::string path = it->path().string();
    if (pattern.empty() || MatchesRegex(path, pattern)) paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace

std::vector<std::string> ListFiles(const std::string& folder, const std::string& pattern, bool sort) {
  std::vector<std::string> paths = ListEntries(folder, pattern, false);
  if (sort) {
    // Compares fs::path objects, which compare element by element rather than as raw strings.
    std::sort(paths.begin(), paths.end(),
              [](const std::string& a, const std::string& b) { return fs::path(a) < fs::path(b); });
  }
  return paths;
}

std::vector<std::string> ListDirectories(const std::string& folder, const std::string& pattern) {
  return ListEntries(folder, pattern, true);
}

bool MatchesRegex(const std::string& text, const std::string& pattern) {
  try {
    return std::regex_match(text, std::regex(pattern, std::regex::ECMAScript));
  } catch (const std::regex_error&) {
    return false;
  }
}

void FilterByRegex(std::vector<std::string>& texts, const std::string& pattern) {
  try {
    const std::regex expression(pattern, std::regex::ECMAScript);
    texts.erase(std::remove_if(texts.begin(), texts.end(),
                               [&](const std::string& text) { return !std::regex_match(text, expression); }),
                texts.end());
  } catch (const std::regex_error&) {
    // An invalid pattern matches nothing, so every string is dropped.
    texts.clear();
  }
}

std::string GetTempDirectory() {
  std::error_code error;
  const fs::path path = fs::temp_directory_path(error);
  return error ? std::string() : path.string();
}

std::string MakeTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);  // std::localtime shares one static buffer between threads
  char text[32];
  // strftime returns 0 when the text does not fit, which would give an empty string; the
  // 15-character result fits in 32 bytes.
  const std::size_t length = std::strftime(text, sizeof(text), "%Y%m%d_%H%M%S", &local);
  return std::string(text, length);
}

std::string ConcatPath(const std::string& head, const std::string& tail) { return head + tail; }

std::string ConcatPathSuffix(const std::string& head, const char* suffix) {
  // A null suffix leaves head unchanged.
  return suffix ? head + suffix : head;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder) / name).string();
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace KYRVision
