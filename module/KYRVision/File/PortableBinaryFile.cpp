/*
 * Opens a file as a cereal portable binary archive and keeps its size, so remainingBytes can
 * compare the read position with the file length.
 */
#include "KYRVision/File/PortableBinaryFile.h"

namespace KYRVision {

bool PortableBinaryInputFile::open(const std::string& path) {
  mStream.open(path, std::ios::binary | std::ios::ate);
  if (!mStream) return false;
  const std::streamoff size = mStream.tellg();
  if (size < 1) return false;
  mSize = static_cast<std::uint64_t>(size);
  mStream.seekg(0);
  const int flag = mStream.peek();
  // peek reads the byte-order flag without consuming it, because the archive reads that byte
  // itself when it is constructed.
  if (flag != 0 && flag != 1) return false;
  mArchive.emplace(mStream);
  return true;
}

std::uint64_t PortableBinaryInputFile::remainingBytes() {
  const std::streamoff position = mStream.tellg();
  if (position < 0 || static_cast<std::uint64_t>(position) > mSize) return 0;
  return mSize - static_cast<std::uint64_t>(position);
}

}  // namespace KYRVision
