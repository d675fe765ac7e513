/*
 * Decides whether a file may go on to the mesh importer by checking the text header of files taken
 * as PLY. IsPlyFile looks at the first three bytes or the extension and rewinds the stream. The
 * loop then reads lines against a byte cap: line one must be the lone magic word, line two a
 * three-word format line, and each later line must pass IsHeaderLine. The first lone end_header
 * accepts; anything else, or end of file first, rejects.
 */
#include "KYRVision/Model/PlyHeaderCheck.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace KYRVision {
namespace {

// Each line counts its newline as one byte, so a header of exactly 65536 bytes, newlines included,
// still passes.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

bool IsScalarType(const std::string& type) {
  static const std::array<const char*, 16> kTypes = {"char",   "uchar",  "short", "ushort", "int",    "uint",
                                                     "float",  "double", "int8",  "uint8",  "int16",  "uint16",
                                                     "int32",  "uint32", "float32", "float64"};
  return std::any_of(kTypes.begin(), kTypes.end(), [&](const char* known) { return type == known; });
}

bool IsName(const std::string& word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-' || c == '.';
  });
}

// Digits only, at most twelve of them, so "+5", "-1" and "1e3" all fail.
bool IsCount(const std::string& word) {
  return !word.empty() && word.size() <= 12 &&
         std::all_of(word.begin(), word.end(), [](unsigned char c) { return std::isdigit(c); });
}

// words must be non-empty, which the caller ensures. A comment or obj_info line passes whatever
// follows it; "property list uchar int vertex_indices" has five words and passes, while "property
// float" has two and fails.
bool IsHeaderLine(const std::vector<std::string>& words) {
  const std::string& keyword = words[0];
  if (keyword == "comment" || keyword == "obj_info") return true;
  if (keyword == "element") return words.size() == 3 && IsName(words[1]) && IsCount(words[2]);
  if (keyword != "property") return false;
  if (words.size() == 3) return IsScalarType(words[1]) && IsName(words[2]);
  return words.size() == 5 && words[1] == "list" && IsScalarType(words[2]) && IsScalarType(words[3]) &&
         IsName(words[4]);
}

// clear() must come before seekg, because reading from a file shorter than three bytes sets
// failbit and the rewind would then fail; either way the stream ends at offset 0.
bool IsPlyFile(const std::string& path, std::ifstream& stream) {
  char magic[3] = {};
  stream.read(magic, 3);
  const bool startsWithMagic = stream.gcount() == 3 && Lower(std::string(magic, 3)) == "ply";
  stream.clear();
  stream.seekg(0);
  return startsWithMagic || Lower(std::filesystem::path(path).extension().string()) == ".ply";
}

}  // namespace

bool PassesPlyHeaderCheck(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return true;  // the importer reports an unreadable file itself
  if (!IsPlyFile(path, stream)) return true;

  std::string line;
  std::size_t headerBytes = 0;
  int lineNumber = 0;
  while (std::getline(stream, line)) {
    headerBytes += line.size() + 1;
    if (headerBytes > kMaxHeaderBytes) return false;
    // Dropping a trailing CR lets CRLF headers match the keywords; the byte count above already
    // included it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::vector<std::string> tokens;
    for (std::string word; words >> word;) tokens.push_back(word);
    ++lineNumber;
    if (lineNumber == 1) {
      if (tokens.size() != 1 || tokens[0] != "ply") return false;
      continue;
    }
    if (tokens.empty()) return false;
    if (lineNumber == 2) {
      if (tokens.size() != 3 || tokens[0] != "format") return false;
      continue;
    }
    if (tokens.size() == 1 && tokens[0] == "end_header") return true;
    if (!IsHeaderLine(tokens)) return false;
  }
  return false;  // the header never ended
}

}  // namespace KYRVision
