#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KYRVision {

// Reads a whole file into `bytes`, sized from the file's length before
// reading. False, with `bytes` empty, when the file cannot be opened or read
// (a folder, a pipe) or holds more than `maxBytes` bytes.
bool ReadFileBytes(const std::string& path, std::uint64_t maxBytes, std::vector<std::uint8_t>& bytes);

}  // namespace KYRVision
