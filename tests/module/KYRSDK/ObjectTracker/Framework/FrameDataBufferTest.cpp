/*
 * Tests FrameDataBuffer, the per-frame record store keyed by FrameKey id: a parameterised table of
 * push sequences checks which ids stay, what push returns and what find and latest give, while
 * single cases cover the empty buffer and finding into a reused DetectorNodeData. It also checks
 * FrameKey's default and equality, and it runs a writer thread against readers for both
 * AtomicFrameKey and the buffer, so that no record or key is read half-written.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "KYRSDK/ObjectTracker/Framework/DetectorNodeData.h"
#include "KYRSDK/ObjectTracker/Framework/FrameDataBuffer.h"

namespace {

using KYRSDK::FrameKey;

// A value of -1 marks the default record; the payload gives concurrent copies enough data to tear
// if a copy were not whole.
struct Record {
  int value = -1;
  std::vector<std::int64_t> payload;  // every element equals the frame id
};

struct Push {
  std::int64_t id;
  std::uint8_t flag;
  int value;
  bool inserted;
};

// The last kept pair is the expected latest record, which is the one with the largest id, not the
// last one pushed.
struct BufferCase {
  const char* label;
  std::vector<Push> pushes;
  std::vector<std::pair<std::int64_t, int>> kept;  // frame id -> value, ascending
};

class BufferPushes : public testing::TestWithParam<BufferCase> {};

TEST_P(BufferPushes, KeepsNewestFiveAndNeverOverwrites) {
  const BufferCase& c = GetParam();
  KYRSDK::FrameDataBuffer<Record> buffer;
  for (const Push& p : c.pushes)
    EXPECT_EQ(buffer.push(FrameKey(p.id, p.flag), Record{p.value, {}}), p.inserted) << "id " << p.id;

  ASSERT_EQ(buffer.size(), c.kept.size());
  // Ids -2 to 9 cover every id the cases push, plus ids that were never pushed or were evicted.
  for (std::int64_t id = -2; id < 10; ++id) {
    Record out{-99, {}};
    bool expected = false;
    for (auto [keptId, value] : c.kept) {
      if (keptId != id) continue;
      expected = true;
      EXPECT_TRUE(buffer.find(id, out));
      EXPECT_EQ(out.value, value);
    }
    if (!expected) {
      EXPECT_FALSE(buffer.find(id, out)) << "id " << id;
      EXPECT_EQ(out.value, -99);  // untouched
    }
  }
  // In EvictsSmallestIdWhateverThePushOrder, -1 is pushed last, yet latest() must return the
  // record with id 4.
  EXPECT_EQ(buffer.latest().value, c.kept.back().second);
}

// In DuplicateIntoFullBufferStillEvicts, ids 0 to 4 fill the buffer, and pushing id 2 again is
// refused but still drops id 0, which leaves four records.
INSTANTIATE_TEST_SUITE_P(
    Sequences, BufferPushes,
    testing::Values(
        BufferCase{"SixthEvictsOldest",
                   {{0, 255, 0, true}, {1, 255, 1, true}, {2, 255, 2, true},
                    {3, 255, 3, true}, {4, 255, 4, true}, {5, 255, 5, true}},
                   {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}},
        BufferCase{"EvictsSmallestIdWhateverThePushOrder",
                   {{3, 255, 3, true}, {1, 255, 1, true}, {4, 255, 4, true},
                    {0, 255, 0, true}, {2, 255, 2, true}, {-1, 255, -1, true}},
                   {{-1, -1}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}},
        BufferCase{"DuplicateKeepsEarlierRecord",
                   {{0, 255, 10, true}, {1, 255, 11, true}, {0, 255, 99, false}},
                   {{0, 10}, {1, 11}}},
        BufferCase{"DuplicateIntoFullBufferStillEvicts",
                   {{0, 255, 0, true}, {1, 255, 1, true}, {2, 255, 2, true},
                    {3, 255, 3, true}, {4, 255, 4, true}, {2, 255, 99, false}},
                   {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},
        BufferCase{"FlagPlaysNoPartInTheBuffer",
                   {{7, 255, 1, true}, {7, 0, 2, false}},
                   {{7, 1}}}),
    [](const testing::TestParamInfo<BufferCase>& info) { return std::string(info.param.label); });

TEST(FrameDataBuffer, LatestOfEmptyBufferIsDefaultRecord) {
  KYRSDK::FrameDataBuffer<Record> buffer;
  Record latest = buffer.latest();
  EXPECT_EQ(latest.value, -1);
  EXPECT_TRUE(latest.payload.empty());
  Record out{5, {}};
  EXPECT_FALSE(buffer.find(0, out));
  EXPECT_EQ(out.value, 5);
}

// Records are found into one that held an earlier frame, reusing its entries:
// an entry of that frame the found one lacks must not stay.
TEST(FrameDataBuffer, FindIntoAReusedRecordKeepsOnlyTheFoundEntries) {
  const auto record = [](std::int64_t id, std::vector<std::string> names) {
    KYRSDK::DetectorNodeData data;
    data.mKey = FrameKey(id);
    // Each entry's inlier count is set to its frame id, so a stale entry shows which frame it came
    // from.
    for (const std::string& name : names) data.mEntries[name].mInlierCount = std::uint64_t(id);
    return data;
  };
  KYRSDK::FrameDataBuffer<KYRSDK::DetectorNodeData> buffer;
  buffer.push(FrameKey(1), record(1, {"A", "B"}));
  buffer.push(FrameKey(2), record(2, {"A"}));

  KYRSDK::DetectorNodeData out;
  ASSERT_TRUE(buffer.find(1, out));
  ASSERT_EQ(out.mEntries.size(), 2u);
  // Here out still holds entries A and B from frame 1; after this find, B must be gone and A must
  // carry frame 2's count.
  ASSERT_TRUE(buffer.find(2, out));
  EXPECT_EQ(out.mKey, FrameKey(2));
  ASSERT_EQ(out.mEntries.size(), 1u);
  ASSERT_EQ(out.mEntries.count("A"), 1u);
  EXPECT_EQ(out.mEntries.at("A").mInlierCount, 2u);
}

TEST(FrameKey, DefaultsAndComparison) {
  FrameKey none;
  EXPECT_EQ(none.mFrameId, INT64_MAX);
  EXPECT_EQ(none.mFlag, 255);
  EXPECT_EQ(FrameKey(3), FrameKey(3, 255));
  // Same id, other flag: the same buffer entry but a different frame for nodes.
  EXPECT_NE(FrameKey(3, 255), FrameKey(3, 0));
  EXPECT_NE(FrameKey(3), FrameKey(4));
}

// A reader never sees a torn key: the flag stays 255 and ids never go back.
TEST(AtomicFrameKey, ReadersSeeWholeKeysInOrder) {
  // The key starts at -1, so the writer's first store is 0 and its last is 19999, which ends the
  // reader loop.
  KYRSDK::AtomicFrameKey current(FrameKey(-1, 255));
  EXPECT_EQ(current.load(), FrameKey(-1, 255));
  constexpr std::int64_t kFrames = 20000;
  std::thread writer([&] {
    for (std::int64_t i = 0; i < kFrames; ++i) {
      FrameKey key = current.load();
      current.store(FrameKey(key.mFrameId + 1, key.mFlag));
    }
  });
  std::int64_t last = -1;
  bool ordered = true, whole = true;
  while (last < kFrames - 1) {
    FrameKey key = current.load();
    // The writer only ever stores flag 255, so any other flag, or an id that goes back, means a
    // key was read from two stores.
    whole = whole && key.mFlag == 255;
    ordered = ordered && key.mFrameId >= last;
    last = key.mFrameId;
  }
  writer.join();
  EXPECT_TRUE(whole);
  EXPECT_TRUE(ordered);
}

// A node thread pushes while the caller's thread reads: records arrive whole.
TEST(FrameDataBuffer, ConcurrentPushAndReadCopyWholeRecords) {
  KYRSDK::FrameDataBuffer<Record> buffer;
  constexpr std::int64_t kFrames = 2000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (std::int64_t id = 0; id < kFrames; ++id) {
      Record record{int(id), std::vector<std::int64_t>(64, id)};
      buffer.push(FrameKey(id), record);
    }
    done = true;
  });
  bool whole = true;
  std::int64_t lastSeen = -1;
  while (!done) {
    Record latest = buffer.latest();
    // Skips the default record that is read before the writer's first push.
    if (latest.value < 0) continue;
    for (std::int64_t v : latest.payload) whole = whole && v == latest.value;
    // The writer pushes ascending ids, so latest's value may repeat between reads but never fall.
    whole = whole && latest.value >= lastSeen;
    lastSeen = latest.value;
    Record found;
    // By now lastSeen may already have been evicted, so the record is checked only when it is
    // found.
    if (buffer.find(lastSeen, found)) whole = whole && found.payload.size() == 64 && found.payload[63] == lastSeen;
  }
  writer.join();
  EXPECT_TRUE(whole);
  // After 2000 pushes, only ids 1995 to 1999 remain.
  EXPECT_EQ(buffer.size(), 5u);
  EXPECT_EQ(buffer.latest().value, kFrames - 1);
}

}  // namespace
