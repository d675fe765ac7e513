/*
 * Writes and reads lists of feature edges or edge points as portable binary archives: a uint64
 * count followed by fixed-size records. One template pair serves both record types, and
 * SerializeRecord fixes the field order for writing and reading alike.
 */
#include "KYRVision/Model/EdgeFiles.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <type_traits>

#include "KYRVision/File/FileSystem.h"
#include "KYRVision/File/PortableBinaryFile.h"

namespace KYRVision {
namespace {

// The bytes one record takes in the file, used only to bound a loaded count by the bytes left.
constexpr std::uint64_t kEdgeRecordBytes = 6 * sizeof(float);
constexpr std::uint64_t kPointRecordBytes = 3 * sizeof(float) + sizeof(std::uint64_t);

// One record, written (const) or read; the field order is the file layout.
template <typename Archive, typename Record>
void SerializeRecord(Archive& archive, Record& r) {
  // Saving passes const records, so the const is stripped before the type is compared.
  if constexpr (std::is_same_v<std::remove_const_t<Record>, MeshEdge>)
    archive(r.mStart.x(), r.mStart.y(), r.mStart.z(), r.mEnd.x(), r.mEnd.y(), r.mEnd.z());
  else
    archive(r.mPosition.x(), r.mPosition.y(), r.mPosition.z(), r.mEdgeIndex);
}

bool MakeParentFolder(const std::string& path) {
  const std::string parent = std::filesystem::path(path).parent_path().string();
  // A bare file name has no parent and needs no folder.
  return parent.empty() || IsDirectory(parent) || CreateDirectories(parent);
}

template <typename Record>
bool SaveRecords(const std::string& path, const std::vector<Record>& records) {
  if (!MakeParentFolder(path)) return false;
  return WriteBinaryFile(path, [&](std::ostream& stream) {
    cereal::PortableBinaryOutputArchive archive(stream);
    // The count is written as uint64 so its width does not depend on the platform's size_t.
    archive(static_cast<std::uint64_t>(records.size()));
    for (const Record& record : records) SerializeRecord(archive, record);
  });
}

template <typename Record>
bool LoadRecords(const std::string& path, std::uint64_t recordBytes, std::vector<Record>& records) {
  if (!IsRegularFile(path)) return false;
  PortableBinaryInputFile file;
  if (!file.open(path)) return false;
  std::vector<Record> loaded;
  try {
    std::uint64_t count = 0;
    file.archive()(count);
    // Rejects a count the rest of the file cannot hold before resizing: with 100 bytes left, edge
    // records of 24 bytes allow at most 4.
    if (count > file.remainingBytes() / recordBytes) return false;
    loaded.resize(static_cast<std::size_t>(count));
    for (Record& record : loaded) SerializeRecord(file.archive(), record);
  } catch (const std::exception&) {
    return false;
  }
  // Records are read into a local list first, so a failed or throwing read leaves the caller's
  // list untouched.
  records = std::move(loaded);
  return true;
}

}  // namespace

bool SaveEdgeFile(const std::string& path, const std::vector<MeshEdge>& edges) { return SaveRecords(path, edges); }

bool SavePointFile(const std::string& path, const std::vector<EdgePoint>& points) { return SaveRecords(path, points); }

bool LoadEdgeFile(const std::string& path, std::vector<MeshEdge>& edges) {
  return LoadRecords(path, kEdgeRecordBytes, edges);
}

bool LoadPointFile(const std::string& path, std::vector<EdgePoint>& points) {
  return LoadRecords(path, kPointRecordBytes, points);
}

}  // namespace KYRVision
