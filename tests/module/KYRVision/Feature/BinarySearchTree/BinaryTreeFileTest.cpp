/*
 * Checks the on-disk database of srrg_hbst::BinaryTree byte for byte. FileBuilder assembles the
 * expected little-endian image, and the DatabaseFile fixture trains a two-leaf tree from
 * SplitOnce, writes it and keeps its bytes. Round-trip tests read that file, or a deeper random
 * tree, back and compare structure, matches and image scores. Damage tests patch fields at the
 * fixed offsets defined below and read through readBack, which captures stderr so each refusal can
 * be checked for exactly one error line and an empty tree. Reader and writer errors for bad paths,
 * a folder, a non-empty tree and a full device close the file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "module/KYRVision/Feature/BinarySearchTree/TreeTestSupport.h"
#include "support/TestSupport.h"

using KYRVision::BinaryDescriptor;
using KYRTest::ReadBytes;
using KYRTest::WriteBytes;
using srrg_hbst::BinaryTree;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Little-endian database bytes, written field by field as the file holds them.
struct FileBuilder {
  // The image only grows at its end, and each helper returns *this so fields can be chained in
  // file order.
  Bytes bytes;
  FileBuilder& u8(std::uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  FileBuilder& u64(std::uint64_t v) {
    // Lowest byte first: 0x0102 writes 02 01 followed by six zero bytes.
    for (int i = 0; i < 8; ++i) bytes.push_back(std::uint8_t(v >> (8 * i)));
    return *this;
  }
  FileBuilder& i32(std::int32_t v) {
    // Going through uint32_t keeps the shift well defined for negative values, so -1, the leaf
    // marker, writes four 0xFF bytes.
    for (int i = 0; i < 4; ++i) bytes.push_back(std::uint8_t(std::uint32_t(v) >> (8 * i)));
    return *this;
  }
  FileBuilder& header(std::uint64_t trained, std::vector<std::uint64_t> identifiers, std::uint64_t passed,
                      std::uint64_t leaves) {
    // The endian byte 0, a u64 written as 0, then the trained, identifier, passed and leaf counts
    // make 1 + 5 * 8 = 41 bytes, followed by 8 bytes per identifier, so one identifier puts the
    // first leaf at 49.
    u8(0).u64(0).u64(trained).u64(identifiers.size()).u64(passed).u64(leaves);
    for (auto id : identifiers) u64(id);
    return *this;
  }
  FileBuilder& leaf(std::vector<std::int32_t> splitBits, const std::vector<BinaryDescriptor>& entries,
                    std::uint64_t image, std::uint64_t firstObject) {
    // Depth equals the number of split bits. The entry count is written twice, as the leaf's
    // matchable count and as its entry count; the damage cases patch these separately at +8 and
    // +16.
    u64(splitBits.size()).u64(entries.size()).u64(entries.size());
    for (auto bit : splitBits) i32(bit);
    // Every bit path ends with -1, including a root leaf's empty one.
    i32(-1);
    // Each entry gets one object, keyed by the image and numbered consecutively from firstObject.
    for (std::size_t i = 0; i < entries.size(); ++i) entry(entries[i], {{image, firstObject + i}});
    return *this;
  }
  FileBuilder& entry(const BinaryDescriptor& d, std::vector<std::pair<std::uint64_t, std::uint64_t>> objects) {
    // The raw descriptor bytes come first; with one object an entry takes 32 + 8 + 16 = 56 bytes,
    // which is kEntryBytes.
    bytes.insert(bytes.end(), d.mBytes.begin(), d.mBytes.end());
    u64(objects.size());
    for (auto [key, object] : objects) u64(key).u64(object);
    return *this;
  }
};

// Overwrites a field in place; at() throws rather than writing past the buffer's end.
void PutU64(Bytes& bytes, std::size_t offset, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) bytes.at(offset + std::size_t(i)) = std::uint8_t(v >> (8 * i));
}

void PutI32(Bytes& bytes, std::size_t offset, std::int32_t v) {
  for (int i = 0; i < 4; ++i) bytes.at(offset + std::size_t(i)) = std::uint8_t(std::uint32_t(v) >> (8 * i));
}

// 150 distinct entries of image 6 (one-hot in bits 100..249) of which the
// first 80 have bit 37 set: the root splits on 37 into leaves of 70 and 80.
std::vector<BinaryDescriptor> SplitOnce() {
  std::vector<BinaryDescriptor> descriptors;
  for (int i = 0; i < 150; ++i) {
    BinaryDescriptor d = KYRTest::DescriptorWithBits({100 + i});
    // Bit 37 lies outside 100..249, so it is the only bit whose share (80 of 150) is near one
    // half; every one-hot bit holds 1 of 150.
    d.setBit(37, i < 80);
    descriptors.push_back(d);
  }
  return descriptors;
}

// Offsets in the file of SplitOnce.
constexpr std::size_t kTrainedOffset = 9;
// The header layout puts the endian byte at 0 and the first u64 at 1. The trained count sits at 9,
// the identifier count at 17, the passed count at 25, the leaf count at 33 and the single
// identifier at 41.
constexpr std::size_t kIdentifierCountOffset = 17;
constexpr std::size_t kLeafCountOffset = 33;
constexpr std::size_t kFirstLeaf = 49;
constexpr std::size_t kEntryBytes = 56;
// A leaf record holds three u64 fields (24 bytes) plus one split bit and the -1 marker (8 bytes),
// so the first entries start at 81.
constexpr std::size_t kFirstLeafEntries = kFirstLeaf + 24 + 8;
// The left leaf of 70 entries is written first, so the right leaf starts at 81 + 70 * 56 = 4001.
constexpr std::size_t kSecondLeaf = kFirstLeafEntries + 70 * kEntryBytes;
constexpr std::size_t kSecondLeafEntries = kSecondLeaf + 24 + 8;
// 4033 + 80 * 56 = 8513 bytes in all.
constexpr std::size_t kFileSize = kSecondLeafEntries + 80 * kEntryBytes;

class DatabaseFile : public testing::Test {
 protected:
  void SetUp() override {
    mDescriptors = SplitOnce();
    // Image 6 with objects numbered from 1000; BalancedBit splits the root once, on bit 37.
    mTree.add(mStore.make(mDescriptors, 6, 1000), srrg_hbst::BalancedBit);
    ASSERT_TRUE(mTree.write(path()));
    mBytes = ReadBytes(path());
  }
  std::string path() const { return mDir.file("tree.db"); }

  // Reads the bytes into a fresh tree; returns the result and what went to stderr.
  std::pair<bool, std::string> readBack(const Bytes& bytes, BinaryTree& tree) {
    // Damaged bytes go to their own file, so tree.db stays intact for later cases.
    WriteBytes(mDir.file("damaged.db"), bytes);
    // Capture starts just before read, so only the reader's messages are compared.
    testing::internal::CaptureStderr();
    const bool ok = tree.read(mDir.file("damaged.db"));
    return {ok, testing::internal::GetCapturedStderr()};
  }

  KYRTest::TempDir mDir;
  std::vector<BinaryDescriptor> mDescriptors;
  KYRTest::EntryStore mStore;
  BinaryTree mTree;
  Bytes mBytes;
};


TEST_F(DatabaseFile, HoldsHeaderIdentifiersAndLeavesInOrder) {
  // Left leaf (bit 37 clear): entries 80..149; right leaf: entries 0..79.
  const std::vector<BinaryDescriptor> left(mDescriptors.begin() + 80, mDescriptors.end());
  const std::vector<BinaryDescriptor> right(mDescriptors.begin(), mDescriptors.begin() + 80);
  // The header holds 150 trained, identifier 6, 150 passed and 2 leaves. The left leaf's objects
  // start at 1000 + 80 = 1080.
  const Bytes expected =
      FileBuilder().header(150, {6}, 150, 2).leaf({37}, left, 6, 1080).leaf({37}, right, 6, 1000).bytes;
  // Checking the size first gives a short failure message when the layout shifts.
  ASSERT_EQ(mBytes.size(), kFileSize);
  EXPECT_EQ(mBytes, expected);
  EXPECT_EQ(mTree.leafCount(), 2u);
}

TEST_F(DatabaseFile, RootLeafIsWrittenWithTheMarkerOnly) {
  std::vector<BinaryDescriptor> few(mDescriptors.begin(), mDescriptors.begin() + 50);
  BinaryTree small;
  small.add(mStore.make(few, 2, 0), srrg_hbst::BalancedBit);
  // The 51 entries over images 2 and 1 stay in one root leaf, with objects running 0..50 across
  // both adds.
  small.add(mStore.make({mDescriptors[60]}, 1, 50), srrg_hbst::BalancedBit);
  ASSERT_TRUE(small.write(mDir.file("small.db")));
  std::vector<BinaryDescriptor> all = few;
  all.push_back(mDescriptors[60]);
  FileBuilder expected;
  // Identifiers come out as 1 then 2, ascending rather than in add order. The root leaf has depth
  // 0, and its path is only -1.
  expected.header(51, {1, 2}, 51, 1).u64(0).u64(51).u64(51).i32(-1);
  for (std::size_t i = 0; i < 50; ++i) expected.entry(all[i], {{2, i}});
  expected.entry(all[50], {{1, 50}});
  EXPECT_EQ(ReadBytes(mDir.file("small.db")), expected.bytes);
}

TEST_F(DatabaseFile, ReadRebuildsTheSameTree) {
  BinaryTree loaded;
  ASSERT_TRUE(loaded.read(path()));
  EXPECT_EQ(loaded.trainedMatchableCount(), 150u);
  EXPECT_EQ(loaded.matchablesPassedToTraining(), 150u);
  EXPECT_EQ(loaded.leafCount(), 2u);
  EXPECT_EQ(loaded.imageIdentifiers(), std::set<std::uint64_t>{6});
  // A loaded tree counts its image and leaves nothing waiting for training.
  EXPECT_GT(loaded.imageCount(), 0u);
  EXPECT_TRUE(loaded.matchablesToTrain().empty());

  // Leaves are paired in the order LeafPaths returns them, then compared entry by entry.
  const auto expected = KYRTest::LeafPaths(mTree);
  const auto actual = KYRTest::LeafPaths(loaded);
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t l = 0; l < actual.size(); ++l) {
    EXPECT_EQ(actual[l].steps, expected[l].steps);
    EXPECT_EQ(actual[l].leaf->mDepth, expected[l].leaf->mDepth);
    EXPECT_EQ(actual[l].leaf->mNumberOfMatchables, expected[l].leaf->mNumberOfMatchables);
    EXPECT_EQ(actual[l].leaf->mUsableBits, expected[l].leaf->mUsableBits);
    ASSERT_EQ(actual[l].leaf->mMatchables.size(), expected[l].leaf->mMatchables.size());
    for (std::size_t e = 0; e < actual[l].leaf->mMatchables.size(); ++e) {
      const auto& a = *actual[l].leaf->mMatchables[e];
      const auto& b = *expected[l].leaf->mMatchables[e];
      EXPECT_EQ(a.mDescriptor, b.mDescriptor);
      EXPECT_EQ(a.mObjects, b.mObjects);
      EXPECT_EQ(a.mNumberOfObjects, 1u);
      EXPECT_EQ(a.mImageIdentifier, 6u);
      EXPECT_EQ(a.mObject, b.mObject);
      // Each leaf's descriptor copy must agree with its entries after loading.
      EXPECT_EQ(actual[l].leaf->mDescriptors[e], a.mDescriptor);
    }
  }
}

TEST_F(DatabaseFile, DeepTreeRoundTripMatchesAndScoresAlike) {
  std::mt19937 rng(21);
  KYRTest::EntryStore store;
  BinaryTree written;
  std::vector<BinaryDescriptor> stored;
  for (std::uint64_t image = 0; image < 4; ++image) {
    std::vector<BinaryDescriptor> descriptors;
    for (int i = 0; i < 1500; ++i) descriptors.push_back(KYRTest::RandomDescriptor(rng));
    stored.insert(stored.end(), descriptors.begin(), descriptors.end());
    // Images 0, 10, 20 and 30 take objects from image * 1500, so every object index is distinct.
    written.add(store.make(descriptors, image * 10, image * 1500), srrg_hbst::BalancedBit);
  }
  ASSERT_TRUE(written.write(mDir.file("deep.db")));
  BinaryTree loaded;
  ASSERT_TRUE(loaded.read(mDir.file("deep.db")));
  EXPECT_EQ(KYRTest::LeafPaths(loaded).size(), KYRTest::LeafPaths(written).size());
  EXPECT_EQ(loaded.imageIdentifiers(), written.imageIdentifiers());

  std::vector<BinaryDescriptor> queryDescriptors;
  // Every third of the 6000 stored descriptors gives 2000 queries, each with 12 bits flipped from
  // its source.
  for (std::size_t i = 0; i < stored.size(); i += 3)
    queryDescriptors.push_back(KYRTest::FlipRandomBits(stored[i], 12, rng));
  const auto queries = store.make(queryDescriptors, 0);
  std::vector<srrg_hbst::BinaryMatch> expected, actual;
  written.matchLazy(queries, expected, 50);
  loaded.matchLazy(queries, actual, 50);
  ASSERT_EQ(actual.size(), expected.size());
  // More than 1000 of the 2000 queries must match, so the element-by-element comparison covers
  // real matches.
  EXPECT_GT(actual.size(), queries.size() / 2);
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].mQuery, expected[i].mQuery);
    EXPECT_EQ(actual[i].mReferenceObjects, expected[i].mReferenceObjects);
    EXPECT_EQ(actual[i].mDistance, expected[i].mDistance);
  }
  const auto expectedScores = written.getImageScores(queries, false, 50);
  const auto actualScores = loaded.getImageScores(queries, false, 50);
  ASSERT_EQ(actualScores.size(), expectedScores.size());
  for (std::size_t i = 0; i < actualScores.size(); ++i) EXPECT_EQ(actualScores[i].mVotes, expectedScores[i].mVotes);

  // A loaded tree keeps training: new entries land in its leaves.
  loaded.add(store.make({stored[0]}, 99, 0), srrg_hbst::BalancedBit);
  // The 4 * 1500 loaded entries plus the one just added.
  EXPECT_EQ(loaded.trainedMatchableCount(), 6001u);
}

TEST_F(DatabaseFile, DamagedFilesAreRefusedWithOneReasonAndAnEmptyTree) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* reason;
  };
  // The first entry's object count sits right after its 32 descriptor bytes.
  const std::size_t firstEntryObjects = kFirstLeafEntries + 32;
  // Split bit damage targets +24 and marker damage +28, past the first leaf's three u64 fields.
  // Clearing bit 37 uses byte 37 / 8 = 4 and mask 1 << 5 of an entry's descriptor, in the second
  // leaf's last entry in one case and its first entry in another, and the two expect different
  // reasons.
  const Case cases[] = {
      {"empty file", [](Bytes& b) { b.clear(); }, "unable to read endian byte"},
      {"other byte order", [](Bytes& b) { b[0] = 1; }, "invalid endianness, database saved on different arch"},
      {"header cut", [](Bytes& b) { b.resize(30); }, "unable to read database header"},
      {"identifiers cut", [](Bytes& b) { b.resize(45); }, "identifier count exceeds the file size"},
      {"huge identifier count", [](Bytes& b) { PutU64(b, kIdentifierCountOffset, 1ull << 60); },
       "identifier count exceeds the file size"},
      {"huge leaf count", [](Bytes& b) { PutU64(b, kLeafCountOffset, ~0ull); }, "leaf count exceeds the file size"},
      {"huge matchable count", [](Bytes& b) { PutU64(b, kTrainedOffset, 1ull << 40); },
       "number of matchables exceeds the file size"},
      {"header announces more entries than the leaves hold", [](Bytes& b) { PutU64(b, kTrainedOffset, 151); },
       "number of loaded matchables inconsistent with header"},
      {"header announces fewer entries than the leaves hold", [](Bytes& b) { PutU64(b, kTrainedOffset, 149); },
       "number of loaded matchables inconsistent with header"},
      {"leaves cut short", [](Bytes& b) { b.resize(kSecondLeaf + 30); }, "number of matchables exceeds the file size"},
      {"last entry cut", [](Bytes& b) { b.resize(kFileSize - 4); }, "leaf entry count exceeds the file size"},
      {"leaf depth beyond the bits", [](Bytes& b) { PutU64(b, kFirstLeaf, 1ull << 40); }, "leaf depth out of range"},
      {"split bit above 255", [](Bytes& b) { PutI32(b, kFirstLeaf + 24, 256); }, "split bit out of range"},
      {"negative split bit", [](Bytes& b) { PutI32(b, kFirstLeaf + 24, -7); }, "split bit out of range"},
      {"path without leaf marker", [](Bytes& b) { PutI32(b, kFirstLeaf + 28, 3); },
       "bit path does not end with the leaf marker"},
      {"leaf without entries",
       [](Bytes& b) {
         // Zeroing both the matchable count and the entry count keeps them equal to each other.
         PutU64(b, kFirstLeaf + 8, 0);
         PutU64(b, kFirstLeaf + 16, 0);
       },
       "leaf without entries"},
      {"huge leaf entry count", [](Bytes& b) { PutU64(b, kFirstLeaf + 16, 1ull << 50); },
       "leaf entry count exceeds the file size"},
      {"leaf size differs from its entries", [](Bytes& b) { PutU64(b, kFirstLeaf + 8, 71); },
       "leaf matchable count differs from its entries"},
      {"entry without objects", [](Bytes& b) { PutU64(b, firstEntryObjects, 0); }, "entry without objects"},
      {"huge object count", [](Bytes& b) { PutU64(b, firstEntryObjects, 1ull << 61); },
       "number of objects exceeds the file size"},
      {"second leaf splits on another bit", [](Bytes& b) { PutI32(b, kSecondLeaf + 24, 38); },
       "bit path contradicts the tree read so far"},
      {"second leaf lands on the first",
       [](Bytes& b) { b[kSecondLeafEntries + 79 * kEntryBytes + 37 / 8] &= std::uint8_t(~(1u << (37 % 8))); },
       "bit path contradicts the tree read so far"},
      {"entry off its leaf's path", [](Bytes& b) { b[kSecondLeafEntries + 37 / 8] &= std::uint8_t(~(1u << (37 % 8))); },
       "entry does not lie on its leaf's bit path"},
      {"fewer leaves than the header says",
       [](Bytes& b) {
         // The file now ends after the first leaf record, with the trained and leaf counts
         // rewritten to 70 entries and one leaf.
         b.resize(kSecondLeaf);
         PutU64(b, kTrainedOffset, 70);
         PutU64(b, kLeafCountOffset, 1);
       },
       "number of leaves inconsistent with header"},
      {"root leaf after the root split",
       [](Bytes& b) {
         // Second leaf record rewritten as a root leaf of one entry.
         Bytes tail = FileBuilder().u64(0).u64(1).u64(1).i32(-1).entry(BinaryDescriptor{}, {{6, 1}}).bytes;
         b.resize(kSecondLeaf);
         b.insert(b.end(), tail.begin(), tail.end());
         // 150 - 80 + 1 = 71 entries, so the trained count still agrees with the leaves.
         PutU64(b, kTrainedOffset, 71);
       },
       "bit path contradicts the tree read so far"},
      {"bit used twice on one path",
       [](Bytes& b) {
         // Bit 37 is set, which agrees with the set side of both steps of the path {37, 37}.
         std::vector<BinaryDescriptor> one{KYRTest::DescriptorWithBits({37})};
         // The whole file is replaced by one leaf of depth 2.
         b = FileBuilder().header(1, {6}, 1, 1).leaf({37, 37}, one, 6, 0).bytes;
       },
       "split bit already used by an ancestor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a fresh copy of the fixture bytes and a fresh tree.
    Bytes bytes = mBytes;
    c.damage(bytes);
    BinaryTree tree;
    const auto [ok, output] = readBack(bytes, tree);
    EXPECT_FALSE(ok);
    EXPECT_EQ(output, std::string("BinaryTree::read|ERROR: ") + c.reason + "\n");
    // A refused file leaves neither entries nor a root behind.
    EXPECT_TRUE(tree.empty());
    EXPECT_EQ(tree.root(), nullptr);
  }
}

TEST_F(DatabaseFile, EveryTruncationFailsCleanly) {
  // Every cut through the header, the first entries and the second leaf's start; a stride elsewhere.
  auto dense = [](std::size_t size) {
    // Every size is tried below kFirstLeafEntries + 112 = 193 (header, first leaf fields and two
    // entries) and from kSecondLeaf - 39 = 3962 up to kSecondLeafEntries + 59 = 4092.
    return size < kFirstLeafEntries + 2 * kEntryBytes || (size + 40 > kSecondLeaf && size < kSecondLeafEntries + 60);
  };
  // Elsewhere the step is 97, which is not a multiple of 56, so cuts land at shifting offsets
  // within entries. The full size, 8513, is never tried.
  for (std::size_t size = 0; size < mBytes.size(); size += dense(size) ? 1 : 97) {
    SCOPED_TRACE(size);
    BinaryTree tree;
    const auto [ok, output] = readBack(Bytes(mBytes.begin(), mBytes.begin() + std::ptrdiff_t(size)), tree);
    ASSERT_FALSE(ok);
    ASSERT_EQ(output.rfind("BinaryTree::read|ERROR: ", 0), 0u) << output;
    // Each refusal prints exactly one message line.
    ASSERT_EQ(std::count(output.begin(), output.end(), '\n'), 1);
    // A reason must follow the prefix.
    ASSERT_GT(output.size(), std::string("BinaryTree::read|ERROR: \n").size());
    ASSERT_TRUE(tree.empty());
  }
}

TEST_F(DatabaseFile, ReaderRefusesMissingFilesFoldersAndFullTrees) {
  struct Case {
    const char* name;
    std::string path;
    bool fillTreeFirst;
    std::string expected;
  };
  const Case cases[] = {
      {"missing file", mDir.file("missing.db"), false, "unable to open file: " + mDir.file("missing.db")},
      {"folder", mDir.path(), false, "file is not valid: " + mDir.path()},
      {"tree not empty", path(), true, "the tree is not empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BinaryTree tree;
    // NoSplit only buffers the entry, so the tree is not empty even though it has no root.
    if (c.fillTreeFirst) tree.add(mStore.make({BinaryDescriptor{}}, 1), srrg_hbst::NoSplit);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(tree.read(c.path));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "BinaryTree::read|ERROR: " + c.expected + "\n");
    if (c.fillTreeFirst) {
      EXPECT_EQ(tree.matchablesToTrain().size(), 1u);  // left as it was
    }
  }
}

TEST_F(DatabaseFile, WriterReportsFilesItCannotWrite) {
  // Small enough to sit in the stream buffer until the file is closed.
  BinaryTree small;
  small.add(mStore.make(std::vector<BinaryDescriptor>(mDescriptors.begin(), mDescriptors.begin() + 20), 1),
            srrg_hbst::BalancedBit);
  struct Case {
    const char* name;
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"missing folder", mDir.file("no/such/folder.db"), "unable to open file: " + mDir.file("no/such/folder.db")},
      {"full disk", "/dev/full", "unable to flush and close file: /dev/full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Skipped on systems without /dev/full.
    if (c.path == "/dev/full" && !std::filesystem::exists(c.path)) continue;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(small.write(c.path));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "BinaryTree::write|ERROR: " + c.expected + "\n");
  }
}

}  // namespace
