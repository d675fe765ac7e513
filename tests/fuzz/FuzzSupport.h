#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/TestSupport.h"

// One entry point per reader of outside input, built either with libFuzzer or
// with ReplayMain.cpp as a plain program that runs the entry over files.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace KYRFuzz {

using Bytes = std::vector<std::uint8_t>;

// A folder of this process's own under the system temporary folder, removed at exit.
const std::string& ScratchFolder();

// A valid folder of several files whose inputs replace one file at a time:
// the input's first byte picks the file (modulo their count), the rest is its
// content. The other files keep their valid bytes.
class OneFileReplaced {
 public:
  explicit OneFileReplaced(std::vector<std::string> paths);
  // Writes the input over the picked file; false for an empty input.
  bool replace(const std::uint8_t* data, std::size_t size);
  // Puts the valid bytes of the replaced file back.
  void restore();

 private:
  std::vector<std::string> mPaths;
  std::vector<Bytes> mValid;
  std::size_t mReplaced = 0;
};

// The input that replaces file `index` of such a folder by `content`.
Bytes ReplacementInput(std::uint8_t index, const Bytes& content);

}  // namespace KYRFuzz
