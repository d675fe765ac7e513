#pragma once

#include <cereal/archives/portable_binary.hpp>

#include <cstdint>
#include <exception>
#include <fstream>
#include <optional>
#include <string>

namespace KYRVision {

// A portable binary archive read from a file, with the byte count that is
// still unread, so counts stored in the file can be checked against the bytes
// present before anything is allocated. Reads past the end throw
// cereal::Exception; readers catch it and report failure.
class PortableBinaryInputFile {
 public:
  // False when the file cannot be opened or its byte-order flag is neither 0 nor 1.
  bool open(const std::string& path);

  cereal::PortableBinaryInputArchive& archive() { return *mArchive; }
  std::uint64_t remainingBytes();

 private:
  std::ifstream mStream;
  std::uint64_t mSize = 0;
  std::optional<cereal::PortableBinaryInputArchive> mArchive;
};

// Runs writer(stream) on a new binary file, replacing an old one. False when
// the file cannot be opened, the writer throws (an archive error) or the
// written bytes do not reach the file.
template <typename Writer>
bool WriteBinaryFile(const std::string& path, Writer&& writer) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  if (!stream) return false;
  try {
    writer(static_cast<std::ostream&>(stream));
  } catch (const std::exception&) {
    return false;
  }
  stream.close();
  return !stream.fail();
}

// A matrix block: int32 rows, int32 columns, then the elements in column
// order. Readers require exactly the size of the field they fill.
template <typename Archive, typename Vector>
void SaveMatrixBlock(Archive& archive, const Vector& values) {
  archive(static_cast<std::int32_t>(values.size()), std::int32_t(1));
  for (int i = 0; i < values.size(); ++i) archive(values[i]);
}

template <typename Vector>
bool LoadMatrixBlock(cereal::PortableBinaryInputArchive& archive, Vector& values) {
  std::int32_t rows = 0, cols = 0;
  archive(rows, cols);
  if (rows != values.size() || cols != 1) return false;
  for (int i = 0; i < values.size(); ++i) archive(values[i]);
  return true;
}

}  // namespace KYRVision
