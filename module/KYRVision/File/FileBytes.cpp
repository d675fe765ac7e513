/*
 * Reads a whole file into a byte vector in one call: the stream opens at its end so tellg gives
 * the length, which is checked against the cap before the vector is sized.
 */
#include "KYRVision/File/FileBytes.h"

#include <fstream>

namespace KYRVision {

bool ReadFileBytes(const std::string& path, std::uint64_t maxBytes, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return false;
  const std::streamoff size = file.tellg();
  if (size < 0 || static_cast<std::uint64_t>(size) > maxBytes) return false;
  bytes.resize(static_cast<std::size_t>(size));
  file.seekg(0);
  if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) {
    bytes.clear();
    return false;
  }
  return true;
}

}  // namespace KYRVision
