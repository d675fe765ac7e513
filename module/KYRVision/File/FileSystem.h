#pragma once

#include <string>
#include <vector>

// Small path helpers over std::filesystem. None of them throws: every
// file-system failure shows up in the result (false, empty list, empty path).
namespace KYRVision {

// Creates the folder and its missing parents; true only when a folder was created.
bool CreateDirectories(const std::string& path);
// Removes a file or a whole tree; true when at least one entry was removed.
bool RemoveAll(const std::string& path);
// Both follow symbolic links; a missing path is neither.
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);

// Entries of one folder (not recursive) that are not folders, links to folders
// included. A non-empty pattern must match the whole path as built from
// `folder`, so an extension filter starts with ".*". Sorted by path when asked.
std::vector<std::string> ListFiles(const std::string& folder, const std::string& pattern = "", bool sort = false);
// The sub-folders of one folder, in directory order.
std::vector<std::string> ListDirectories(const std::string& folder, const std::string& pattern = "");

// Whole-text ECMAScript match; an invalid pattern matches nothing.
bool MatchesRegex(const std::string& text, const std::string& pattern);
// Keeps, in order, the strings that match the pattern as a whole.
void FilterByRegex(std::vector<std::string>& texts, const std::string& pattern);

// The system's temporary folder, or an empty string when it cannot be found.
std::string GetTempDirectory();
// Local time now as "YYYYmmdd_HHMMSS".
std::string MakeTimestamp();

// Joined as a file-system path: a separator is inserted when the folder does
// not end in one, and a rooted name stands alone.
std::string JoinPath(const std::string& folder, const std::string& name);
bool EndsWith(const std::string& text, const std::string& suffix);

// Plain joins: no separator is inserted.
std::string ConcatPath(const std::string& head, const std::string& tail);
std::string ConcatPathSuffix(const std::string& head, const char* suffix);

}  // namespace KYRVision
