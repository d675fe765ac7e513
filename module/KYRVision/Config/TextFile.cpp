/*
 * Reads and writes whole text files: reading joins the lines and drops carriage returns and tabs,
 * while writing replaces the file's contents.
 */
#include "KYRVision/Config/TextFile.h"

#include <algorithm>
#include <fstream>

namespace KYRVision {

std::string ReadTextFile(const std::string& path) {
  if (path.empty()) return {};
  std::ifstream file(path);
  if (!file) return {};
  std::string text, line;
  while (std::getline(file, line)) text += line;
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\t'; }), text.end());
  return text;
}

bool WriteTextFile(const std::string& text, const std::string& path) {
  if (text.empty() || path.empty()) return false;
  std::ofstream file(path, std::ios::trunc);
  if (!file) return false;
  file << text << '\n';
  file.flush();
  const bool written = bool(file);
  file.close();
  // Closing can fail by itself, so the stream is checked both before and after close.
  return written && !file.fail();
}

}  // namespace KYRVision
