/*
 * Whole-file helpers for tests. Each edit reads the entire file into memory, changes it and writes
 * all of it back with truncation. TempDir pairs a randomly named folder with recursive removal
 * when it is destroyed.
 */
#include "TestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace KYRTest {

std::string SourceDir() {
  const char* dir = std::getenv("KYR_SOURCE_DIR");
  // The environment variable wins over the compiled-in default, so the fixtures' folder can be
  // moved without rebuilding.
  return dir ? dir : KYR_DEFAULT_SOURCE_DIR;
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // A stream that failed to open yields no characters, so an unreadable file gives an empty vector
  // rather than an error.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

std::string ReadText(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

void WriteText(const std::string& path, const std::string& text) {
  WriteBytes(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void PatchBytes(const std::string& path, std::size_t offset, const void* value, std::size_t size) {
  std::vector<std::uint8_t> bytes = ReadBytes(path);
  // Checked before copying, so a patch never grows the file; a patch that ends exactly at the last
  // byte is allowed.
  if (offset + size > bytes.size())
    throw std::out_of_range("patch at " + std::to_string(offset) + " past the end of " + path);
  std::memcpy(bytes.data() + offset, value, size);
  WriteBytes(path, bytes);
}

void Truncate(const std::string& path, std::size_t size) {
  std::vector<std::uint8_t> bytes = ReadBytes(path);
  // min leaves a shorter file unchanged rather than padding it.
  bytes.resize(std::min(size, bytes.size()));
  WriteBytes(path, bytes);
}

void ReplaceInFile(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = ReadText(path);
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::invalid_argument("no \"" + from + "\" in " + path);
  // Only the first occurrence is replaced.
  text.replace(at, from.size(), to);
  WriteText(path, text);
}

TempDir::TempDir() {
  std::random_device device;
  std::mt19937_64 rng(device());
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto candidate = base / ("kyr-test-" + std::to_string(rng()));
    // create_directory returns false when the name already exists, so a collision just draws
    // another number.
    if (std::filesystem::create_directory(candidate)) {
      mPath = candidate.string();
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(mPath, ignored);
}

}  // namespace KYRTest
