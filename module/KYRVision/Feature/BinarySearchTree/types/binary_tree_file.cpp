// The descriptor database file: the tree's counters and image identifiers,
// then every leaf with the split bits on its path from the root and its
// entries. Inner nodes are implied by the paths. Integers are little-endian.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "KYRVision/Feature/BinarySearchTree/types/binary_tree.h"

namespace srrg_hbst {
namespace {

// Each descriptor is written as 32 raw bytes, and each object pair as an 8-byte image identifier
// followed by an 8-byte object, so one entry with one object takes 32 + 8 + 16 = 56 bytes.
constexpr std::uint64_t kDescriptorBytes = 32;
constexpr std::uint64_t kObjectPairBytes = 16;
// Smallest entry and leaf records: one object, a root leaf.
constexpr std::uint64_t kMinimumEntryBytes = kDescriptorBytes + 8 + kObjectPairBytes;
// The three 8-byte leaf header fields, the 4-byte -1 ending an empty root path, and one 56-byte
// entry come to 84 bytes, so a remainder of 1000 bytes can hold at most 11 leaves.
constexpr std::uint64_t kMinimumLeafBytes = 3 * 8 + 4 + kMinimumEntryBytes;

}  // namespace

// One writer serves a single BinaryTree::write call and writes into the tree's private counters
// and nodes through friendship.
class BinaryTreeWriter {
 public:
  BinaryTreeWriter(BinaryTree& tree, const std::string& path) : mTree(tree), mPath(path) {}

  // Leaves are gathered depth first, so the file lists them in the order collectLeaves gives. The
  // tree's leaf count is updated before the header so that header and records agree, and it keeps
  // that value even if a later step fails.
  bool write() {
    mFile.open(mPath, std::ios::binary | std::ios::trunc);
    if (!mFile.is_open()) return fail("unable to open file: " + mPath);
    if (!mFile.good()) return fail("file is not valid: " + mPath);

    std::uint64_t leafCount = 0;
    std::uint64_t matchableCount = 0;
    std::vector<const BinaryNode*> leaves;
    BinaryTree::collectLeaves(mTree.mRoot.get(), leafCount, matchableCount, leaves);
    mTree.mLeafCount = leafCount;

    // The reader rejects any first byte other than 0.
    if (!putByte(0)) return fail("unable to write");
    // The header fields are reserved, trained count, identifier count, count passed to training
    // and leaf count; the reader takes them back in the same order.
    if (!putU64(mTree.mReserved) || !putU64(mTree.mTrainedMatchableCount) || !putU64(mTree.mImageIdentifiers.size()) ||
        !putU64(mTree.mMatchablesPassedToTraining) || !putU64(mTree.mLeafCount))
      return fail("unable to write database header");
    for (std::uint64_t identifier : mTree.mImageIdentifiers)
      if (!putU64(identifier)) return fail("unable to write identifiers train");
    for (const BinaryNode* leaf : leaves)
      if (!writeLeaf(*leaf)) return false;

    mFile.flush();
    mFile.close();
    // Buffered bytes reach the disk only now: a full disk shows up here.
    if (mFile.fail()) return fail("unable to flush and close file: " + mPath);
    return true;
  }

 private:
  // A leaf record holds depth, count and entry count, then the split bits root first, ending with
  // -1, then its entries. For example, a leaf under a root split on bit 17 and a child split on
  // bit 40 writes 17, 40, -1.
  bool writeLeaf(const BinaryNode& leaf) {
    if (!putU64(leaf.mDepth) || !putU64(leaf.mNumberOfMatchables) || !putU64(leaf.mMatchables.size()))
      return fail("unable to write leaf header");
    std::vector<std::int32_t> path;
    // The walk runs from the leaf upward, so the bits are collected deepest first and written
    // reversed.
    for (const BinaryNode* node = leaf.mParent; node; node = node->mParent) path.push_back(node->mSplitBit);
    for (auto it = path.rbegin(); it != path.rend(); ++it)
      if (!putI32(*it)) return fail("unable to write bit index order");
    if (!putI32(-1)) return fail("unable to write bit index order");

    for (const BinaryMatchable* matchable : leaf.mMatchables) {
      // The reader refuses such an entry; better to fail now than to leave an unreadable file.
      if (matchable->mObjects.empty()) return fail("entry without objects");
      // Descriptor bytes go out as they are; byte order only matters for the multi-byte integers.
      if (!mFile.write(reinterpret_cast<const char*>(matchable->mDescriptor.mBytes.data()), kDescriptorBytes))
        return fail("unable to write descriptor data");
      if (!putU64(matchable->mObjects.size())) return fail("unable to write number of objects");
      // Pairs are written in the container's iteration order; the reader takes an entry's image
      // and object from the first element of the rebuilt container.
      for (const auto& [imageIdentifier, object] : matchable->mObjects) {
        if (!putU64(imageIdentifier)) return fail("unable to write object key");
        if (!putU64(object)) return fail("unable to write object data");
      }
    }
    return true;
  }

  bool putByte(std::uint8_t value) { return bool(mFile.put(char(value))); }
  // Low byte first whatever the host order, so 0x0102 is written as 02 01 00 00 00 00 00 00.
  bool putU64(std::uint64_t value) {
    char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = char((value >> (8 * i)) & 0xffu);
    return bool(mFile.write(bytes, 8));
  }
  bool putI32(std::int32_t value) {
    // Going through the unsigned value makes -1 come out as ff ff ff ff.
    const auto bits = std::uint32_t(value);
    char bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = char((bits >> (8 * i)) & 0xffu);
    return bool(mFile.write(bytes, 4));
  }

  // The partly written file stays on disk; every caller returns the false at once.
  bool fail(const std::string& reason) {
    if (mFile.is_open()) mFile.close();
    std::cerr << "BinaryTree::write|ERROR: " << reason << std::endl;
    return false;
  }

  BinaryTree& mTree;
  // This refers to the caller's string, so the writer must not outlive it; it only lives for one
  // call.
  const std::string& mPath;
  std::ofstream mFile;
};

// Reads into a fresh tree; every count is checked against the bytes left in
// the file before anything is allocated for it.
class BinaryTreeReader {
 public:
  explicit BinaryTreeReader(const std::string& path) : mPath(path) {}

  // mRemaining starts at the file size and shrinks with every read. Each count can therefore be
  // bounded by the bytes left before any loop or allocation depends on it.
  bool read(BinaryTree& tree) {
    mFile.open(mPath, std::ios::binary);
    if (!mFile.is_open()) return fail("unable to open file: " + mPath);
    std::error_code error;
    // The error_code overloads report failure through error instead of throwing.
    const auto size = std::filesystem::file_size(mPath, error);
    if (error || !std::filesystem::is_regular_file(mPath, error) || !mFile.good())
      return fail("file is not valid: " + mPath);
    mRemaining = size;

    std::uint8_t marker = 0;
    if (!getByte(marker)) return fail("unable to read endian byte");
    if (marker != 0) return fail("invalid endianness, database saved on different arch");

    std::uint64_t identifierCount = 0;
    if (!getU64(tree.mReserved) || !getU64(tree.mTrainedMatchableCount) || !getU64(identifierCount) ||
        !getU64(tree.mMatchablesPassedToTraining) || !getU64(tree.mLeafCount))
      return fail("unable to read database header");
    // Each identifier takes 8 bytes, so a count above remaining / 8 cannot be present in the file.
    if (identifierCount > mRemaining / 8) return fail("identifier count exceeds the file size");
    for (std::uint64_t i = 0; i < identifierCount; ++i) {
      std::uint64_t identifier = 0;
      if (!getU64(identifier)) return fail("unable to read identifiers");
      tree.mImageIdentifiers.insert(identifier);
    }
    // These bounds use what is left after the identifiers, with the smallest possible leaf and
    // entry sizes.
    if (tree.mLeafCount > mRemaining / kMinimumLeafBytes) return fail("leaf count exceeds the file size");
    if (tree.mTrainedMatchableCount > mRemaining / kMinimumEntryBytes)
      return fail("number of matchables exceeds the file size");

    // A file with zero leaves yields a tree with no root. Otherwise the root starts at depth 0
    // with all 256 bits usable.
    if (tree.mLeafCount > 0) {
      BinaryNode::BitMask allBits;
      allBits.set();
      tree.mRoot = std::make_unique<BinaryNode>(nullptr, 0, BinaryMatchableVector{}, BalancedBit, allBits);
    }
    for (std::uint64_t leaf = 0; leaf < tree.mLeafCount; ++leaf)
      if (!readLeaf(tree)) return false;

    if (tree.mTrainedMatchables.size() != tree.mTrainedMatchableCount)
      return fail("number of loaded matchables inconsistent with header");
    std::uint64_t leafCount = 0;
    std::uint64_t matchableCount = 0;
    std::vector<const BinaryNode*> leaves;
    // The rebuilt nodes are counted again; any count that differs from the header rejects the
    // file.
    BinaryTree::collectLeaves(tree.mRoot.get(), leafCount, matchableCount, leaves);
    if (leafCount != tree.mLeafCount) return fail("number of leaves inconsistent with header");
    // Every stored image counts as one add call, so the tree reads as holding images.
    tree.mAddCalls = tree.mImageIdentifiers.size();
    return true;
  }

 private:
  bool readLeaf(BinaryTree& tree) {
    std::uint64_t depth = 0;
    std::uint64_t numberOfMatchables = 0;
    std::uint64_t entryCount = 0;
    if (!getU64(depth) || !getU64(numberOfMatchables) || !getU64(entryCount)) return fail("unable to read Node header");
    // Depth is bounded before the path of depth + 1 values is allocated from it.
    if (depth > BinaryNode::kMaximumDepth) return fail("leaf depth out of range");

    std::vector<std::int32_t> path(depth + 1);
    for (std::int32_t& bit : path)
      if (!getI32(bit)) return fail("unable to read bit index order");
    for (std::uint64_t t = 0; t < depth; ++t)
      if (path[t] < 0 || path[t] > 255) return fail("split bit out of range");
    if (path[depth] != -1) return fail("bit path does not end with the leaf marker");

    if (entryCount == 0) return fail("leaf without entries");
    if (entryCount > mRemaining / kMinimumEntryBytes) return fail("leaf entry count exceeds the file size");
    if (numberOfMatchables != entryCount) return fail("leaf matchable count differs from its entries");
    // This running bound keeps the entries of all leaves within the header's trained count.
    if (tree.mTrainedMatchables.size() + entryCount > tree.mTrainedMatchableCount)
      return fail("number of loaded matchables inconsistent with header");

    // A deque keeps the addresses of existing elements on emplace_back, so pointers already handed
    // to nodes stay valid while more entries are read.
    const std::size_t firstEntry = tree.mOwnedMatchables.size();
    for (std::uint64_t e = 0; e < entryCount; ++e)
      if (!readEntry(tree.mOwnedMatchables.emplace_back())) return false;
    // The last entry steers the descent at each level; every entry of the record is later checked
    // against the same bits.
    const BinaryMatchable& last = tree.mOwnedMatchables.back();

    // Walk down the path, creating the inner nodes it implies.
    BinaryNode* node = tree.mRoot.get();
    for (std::uint64_t t = 0; t < depth; ++t) {
      const std::int32_t bit = path[t];
      // A bit cleared at this node was used by an ancestor, and a path may not split on it twice.
      if (!node->mUsableBits[std::size_t(bit)]) return fail("split bit already used by an ancestor");
      if (node->mHasChildren) {
        if (node->mSplitBit != bit) return fail("bit path contradicts the tree read so far");
      } else {
        // A node that already holds entries from an earlier record is a leaf, and turning it into
        // an inner node would orphan them.
        if (!node->mMatchables.empty()) return fail("bit path contradicts the tree read so far");
        node->mHasChildren = true;
        node->mSplitBit = bit;
        BinaryNode::BitMask childBits = node->mUsableBits;
        childBits.reset(std::size_t(bit));
        // Both children start empty at depth t + 1 without the split bit; a child that no later
        // record reaches stays empty.
        node->mLeft = std::make_unique<BinaryNode>(node, t + 1, BinaryMatchableVector{}, BalancedBit, childBits);
        node->mRight = std::make_unique<BinaryNode>(node, t + 1, BinaryMatchableVector{}, BalancedBit, childBits);
      }
      node = node->childFor(last);
    }
    // The path must end at an empty leaf, so two records can never fill the same leaf.
    if (node->mHasChildren || !node->mMatchables.empty()) return fail("bit path contradicts the tree read so far");

    node->mNumberOfMatchables = numberOfMatchables;
    node->mMatchablesAtLastSplitAttempt = entryCount;
    for (std::size_t i = firstEntry; i < tree.mOwnedMatchables.size(); ++i) {
      BinaryMatchable* matchable = &tree.mOwnedMatchables[i];
      // An entry whose split bits differ from the last entry's would sit in a leaf that queries
      // never reach for it.
      for (std::uint64_t t = 0; t < depth; ++t)
        if (matchable->bit(path[t]) != last.bit(path[t])) return fail("entry does not lie on its leaf's bit path");
      node->appendMatchable(matchable);
      tree.mTrainedMatchables.push_back(matchable);
    }
    return true;
  }

  bool readEntry(BinaryMatchable& matchable) {
    if (!getBytes(matchable.mDescriptor.mBytes.data(), kDescriptorBytes)) return fail("unable to read Matchable data");
    std::uint64_t objectCount = 0;
    if (!getU64(objectCount)) return fail("unable to read number of objects");
    if (objectCount == 0) return fail("entry without objects");
    // Each object pair takes 16 bytes.
    if (objectCount > mRemaining / kObjectPairBytes) return fail("number of objects exceeds the file size");
    for (std::uint64_t i = 0; i < objectCount; ++i) {
      std::uint64_t imageIdentifier = 0;
      std::uint64_t object = 0;
      if (!getU64(imageIdentifier)) return fail("unable to read object key");
      if (!getU64(object)) return fail("unable to read object");
      matchable.mObjects.emplace(imageIdentifier, object);
    }
    // The count is taken from the container after insertion, so it counts what the container kept.
    matchable.mNumberOfObjects = matchable.mObjects.size();
    // objectCount was checked to be positive, so the container is not empty here.
    matchable.mImageIdentifier = matchable.mObjects.begin()->first;
    matchable.mObject = matchable.mObjects.begin()->second;
    return true;
  }

  bool getBytes(std::uint8_t* bytes, std::uint64_t count) {
    // A read past the remaining bytes is refused before touching the stream; only successful reads
    // reduce mRemaining.
    if (count > mRemaining || !mFile.read(reinterpret_cast<char*>(bytes), std::streamsize(count))) return false;
    mRemaining -= count;
    return true;
  }
  bool getByte(std::uint8_t& value) { return getBytes(&value, 1); }
  bool getU64(std::uint64_t& value) {
    std::uint8_t bytes[8];
    if (!getBytes(bytes, 8)) return false;
    value = 0;
    // Bytes are assembled from the last one down, which undoes putU64's low-byte-first order.
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return true;
  }
  bool getI32(std::int32_t& value) {
    std::uint8_t bytes[4];
    if (!getBytes(bytes, 4)) return false;
    std::uint32_t bits = 0;
    for (int i = 3; i >= 0; --i) bits = (bits << 8) | bytes[i];
    // ff ff ff ff comes back as -1.
    value = std::int32_t(bits);
    return true;
  }

  bool fail(const std::string& reason) {
    std::cerr << "BinaryTree::read|ERROR: " << reason << std::endl;
    return false;
  }

  const std::string& mPath;
  std::ifstream mFile;
  std::uint64_t mRemaining = 0;
};

bool BinaryTree::write(const std::string& path) { return BinaryTreeWriter(*this, path).write(); }

// Reading into a separate tree and moving it in only on success means a failed read discards the
// partial nodes and owned entries, and this tree stays empty.
bool BinaryTree::read(const std::string& path) {
  if (!empty()) {
    std::cerr << "BinaryTree::read|ERROR: the tree is not empty" << std::endl;
    return false;
  }
  BinaryTree loaded;
  if (!BinaryTreeReader(path).read(loaded)) return false;
  *this = std::move(loaded);
  return true;
}

}  // namespace srrg_hbst
