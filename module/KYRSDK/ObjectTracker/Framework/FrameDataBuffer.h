#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "KYRSDK/ObjectTracker/Framework/FrameKey.h"
#include "KYRSDK/ObjectTracker/Framework/RecordAssignment.h"

namespace KYRSDK {

// The records of the last few frames of one kind, ordered by frame id (the
// flag plays no part). Every operation copies whole records under the
// buffer's own mutex, so readers never see a record being filled.
template <typename T>
class FrameDataBuffer {
 public:
  static constexpr std::size_t kCapacity = 5;

  // A full buffer first evicts its oldest frame; then the record is inserted
  // unless its frame id is present already (an entry is never overwritten).
  // The evicted entry takes the new record, keeping the storage it holds.
  bool push(const FrameKey& key, const T& record) {
    return store(key, [&](T& slot) { AssignRecord(slot, record); });
  }

  // The same for a record handed on: it is moved in, and in exchange takes
  // the slot's earlier content (an evicted record, whose storage its owner
  // may fill again, or a default one).
  bool push(const FrameKey& key, T&& record) {
    return store(key, [&](T& slot) { std::swap(slot, record); });
  }

  // The record of the newest frame; a default record when empty.
  T latest() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEntries.empty() ? T() : mEntries.rbegin()->second;
  }

  // Copies the record of exactly that frame id into out; out is left as it
  // was when there is none.
  bool find(std::int64_t frameId, T& out) const {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mEntries.find(FrameKey(frameId));
    if (it == mEntries.end()) return false;
    AssignRecord(out, it->second);
    return true;
  }

  // Whether a record of exactly that frame id is kept; nothing is copied.
  bool contains(std::int64_t frameId) const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEntries.count(FrameKey(frameId)) != 0;
  }

  // Calls read(record) on the newest record, under the buffer's mutex and
  // without copying it; not at all when the buffer is empty. read must not
  // touch another buffer.
  template <typename Read>
  void readLatest(Read&& read) const {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mEntries.empty()) read(mEntries.rbegin()->second);
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mEntries.clear();
  }

  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEntries.size();
  }

 private:
  // Evicts the oldest frame of a full buffer, then, unless the frame id is
  // present, fills the slot for the key: the evicted entry, or a new one.
  template <typename Fill>
  bool store(const FrameKey& key, Fill&& fill) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mEntries.size() < kCapacity) {
      const auto [slot, inserted] = mEntries.try_emplace(key);
      if (inserted) fill(slot->second);
      return inserted;
    }
    auto oldest = mEntries.extract(mEntries.begin());
    if (mEntries.count(key)) return false;
    oldest.key() = key;
    fill(oldest.mapped());
    mEntries.insert(std::move(oldest));
    return true;
  }

  struct ByFrameId {
    bool operator()(const FrameKey& a, const FrameKey& b) const { return a.mFrameId < b.mFrameId; }
  };

  mutable std::mutex mMutex;
  std::map<FrameKey, T, ByFrameId> mEntries;
};

}  // namespace KYRSDK
