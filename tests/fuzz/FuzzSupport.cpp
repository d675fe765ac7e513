/*
 * Holds the shared fuzz helpers. A per-process temporary folder lives until exit, and a folder of
 * valid files has one file swapped for the input and later put back.
 */
#include "fuzz/FuzzSupport.h"

#include <algorithm>

#include "support/TestSupport.h"

namespace KYRFuzz {

const std::string& ScratchFolder() {
  static const KYRTest::TempDir folder;
  return folder.path();
}

OneFileReplaced::OneFileReplaced(std::vector<std::string> paths) : mPaths(std::move(paths)) {
  for (const std::string& path : mPaths) mValid.push_back(KYRTest::ReadBytes(path));
}

bool OneFileReplaced::replace(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return false;
  // The first byte picks the file modulo the file count, so with 4 files a byte of 5 picks file 1.
  // The index is kept so that restore rewrites the same file.
  mReplaced = data[0] % mPaths.size();
  KYRTest::WriteBytes(mPaths[mReplaced], data + 1, size - 1);
  return true;
}

// This must follow each replace, or the next input would start from a folder with two altered
// files.
void OneFileReplaced::restore() { KYRTest::WriteBytes(mPaths[mReplaced], mValid[mReplaced]); }

Bytes ReplacementInput(std::uint8_t index, const Bytes& content) {
  Bytes input(content.size() + 1);
  input[0] = index;
  std::copy(content.begin(), content.end(), input.begin() + 1);
  return input;
}

}  // namespace KYRFuzz
