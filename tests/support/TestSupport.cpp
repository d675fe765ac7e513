#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <random>

namespace KYRTest {

std::string SourceDir() {
  const char* dir = std::getenv("KYR_SOURCE_DIR");
  return dir ? dir : KYR_DEFAULT_SOURCE_DIR;
}

TempDir::TempDir() {
  std::random_device device;
  std::mt19937_64 rng(device());
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto candidate = base / ("kyr-test-" + std::to_string(rng()));
    if (std::filesystem::create_directory(candidate)) {
      mPath = candidate.string();
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(mPath, ignored);
}

}  // namespace KYRTest
