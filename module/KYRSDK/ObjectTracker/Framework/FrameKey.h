#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

namespace KYRSDK {

// Identifies one frame. Nodes compare id and flag to see a new frame;
// buffers order and look up entries by the id alone.
struct FrameKey {
  static constexpr std::int64_t kNoFrame = std::numeric_limits<std::int64_t>::max();

  std::int64_t mFrameId = kNoFrame;
  std::uint8_t mFlag = 255;
  // Explicit and zeroed: the 16-byte atomic compares whole objects.
  std::uint8_t mPadding[7] = {};

  FrameKey() = default;
  explicit FrameKey(std::int64_t frameId, std::uint8_t flag = 255) : mFrameId(frameId), mFlag(flag) {}

  bool operator==(const FrameKey& other) const { return mFrameId == other.mFrameId && mFlag == other.mFlag; }
  bool operator!=(const FrameKey& other) const { return !(*this == other); }
};
static_assert(sizeof(FrameKey) == 16, "FrameKey is read and written as one 16-byte value");

// The current frame key shared between the caller's thread and node threads:
// id and flag are always read and written together.
class AtomicFrameKey {
 public:
  explicit AtomicFrameKey(const FrameKey& key = FrameKey()) : mKey(key) {}
  FrameKey load() const { return mKey.load(); }
  void store(const FrameKey& key) { mKey.store(key); }

 private:
  std::atomic<FrameKey> mKey;
};

}  // namespace KYRSDK
