/*
 * Builds the tree's nodes. A node at least kMaximumLeafSize strong and below the maximum depth
 * counts the set bits of each descriptor bit, picks a split bit by mode, and builds two children
 * from the entries with that bit set and clear. The children build their own children in the same
 * way. Each child drops the split bit from its usable mask, so no path splits on one bit twice.
 */
#include "KYRVision/Feature/BinarySearchTree/types/binary_node.h"

#include <array>
#include <stdexcept>

#include "KYRVision/Feature/BinarySearchTree/types/random_bit_engine.h"

namespace srrg_hbst {

bool IsValidLeafSplitMode(std::int32_t mode) { return mode >= NoSplit && mode <= RandomBit; }

void CheckLeafSplitMode(std::int32_t mode) {
  if (!IsValidLeafSplitMode(mode)) throw std::runtime_error("invalid leaf spawning mode");
}

BinaryNode::BinaryNode(BinaryNode* parent, std::uint64_t depth, const BinaryMatchableVector& matchables,
                       LeafSplitMode mode, const BitMask& usableBits)
    : mParent(parent),
      mDepth(depth),
      mNumberOfMatchables(matchables.size()),
      mMatchables(matchables),
      mUsableBits(usableBits) {
  mDescriptors.reserve(matchables.size());
  for (const BinaryMatchable* matchable : matchables) mDescriptors.push_back(matchable->mDescriptor);
  splitLeaf(mode);
}

// Partitioning |0.5 - on / n| is compared through the integer offset
// |n - 2 on| = 2 n * partitioning, so shares of exactly 0.4 or 0.6 sit on the
// limit instead of slipping below it by rounding.
std::uint64_t BinaryNode::offsetOf(std::uint64_t onCount) const {
  // For example, n = 100 and on = 40 give |100 − 80| = 20, a partitioning of 20 / 200 = 0.1.
  const std::uint64_t twiceOn = 2 * onCount;
  return twiceOn > mNumberOfMatchables ? twiceOn - mNumberOfMatchables : mNumberOfMatchables - twiceOn;
}

bool BinaryNode::withinMaximumPartitioning(std::uint64_t offset) const {
  // offset / 2n < 0.1
  return 5 * offset < mNumberOfMatchables;
}

bool BinaryNode::chooseSplitBit(LeafSplitMode mode) {
  // Set-bit counts of all 256 bits in one pass over the entries.
  std::array<std::uint64_t, 256> onCounts{};
  for (const BinaryMatchable* matchable : mMatchables) {
    for (int w = 0; w < 4; ++w) {
      // Clearing the lowest set bit on each pass visits only the set bits; ctz gives the position
      // of each one.
      for (std::uint64_t word = matchable->mDescriptor.word(w); word != 0; word &= word - 1)
        ++onCounts[64 * w + __builtin_ctzll(word)];
    }
  }
  std::uint64_t chosenOffset = 0;
  auto choose = [&](int bit) {
    mSplitBit = bit;
    mOnBitCount = onCounts[bit];
    chosenOffset = offsetOf(onCounts[bit]);
    mPartitioning = double(chosenOffset) / (2.0 * double(mNumberOfMatchables));
  };

  switch (mode) {
    case BalancedBit:
      mPartitioning = kMaximumPartitioning;
      for (int bit = 0; bit < 256; ++bit) {
        if (!mUsableBits[bit]) continue;
        const std::uint64_t offset = offsetOf(onCounts[bit]);
        // Keeps the first bit with the smallest passing offset. An offset of 0 is an exact half
        // and cannot be beaten, so the scan stops.
        if (withinMaximumPartitioning(offset) && (mSplitBit < 0 || offset < chosenOffset)) choose(bit);
        if (offset == 0) break;
      }
      break;
    case UnbalancedBit:
      mPartitioning = 0.0;
      for (int bit = 0; bit < 256; ++bit) {
        if (!mUsableBits[bit]) continue;
        const std::uint64_t offset = offsetOf(onCounts[bit]);
        // Keeps the largest offset seen. Since chosenOffset starts at 0, a node whose usable bits
        // all split exactly in half chooses no bit. An offset of n (the bit set in all entries or
        // in none) ends the scan.
        if (offset > chosenOffset) choose(bit);
        if (offset == mNumberOfMatchables) break;
      }
      break;
    case RandomBit: {
      std::vector<int> usable;
      for (int bit = 0; bit < 256; ++bit)
        if (mUsableBits[bit]) usable.push_back(bit);
      if (!usable.empty()) choose(usable[RandomBitEngine::draw(usable.size())]);
      break;
    }
    default:
      throw std::runtime_error("invalid leaf spawning mode");
  }
  return mSplitBit >= 0 && withinMaximumPartitioning(chosenOffset);
}

bool BinaryNode::splitLeaf(LeafSplitMode mode) {
  mMatchablesAtLastSplitAttempt = mMatchables.size();
  // With kMaximumLeafSize 100, a node of 99 entries stays a leaf, while one of 100 may split.
  if (mDepth == kMaximumDepth || mNumberOfMatchables < kMaximumLeafSize) return false;

  mSplitBit = -1;
  mOnBitCount = 0;
  mPartitioning = kMaximumPartitioning;
  if (!chooseSplitBit(mode)) return false;

  BitMask childBits = mUsableBits;
  childBits.reset(std::size_t(mSplitBit));
  BinaryMatchableVector onMatchables;
  BinaryMatchableVector offMatchables;
  onMatchables.reserve(mOnBitCount);
  offMatchables.reserve(mMatchables.size() - std::min<std::size_t>(mOnBitCount, mMatchables.size()));
  for (BinaryMatchable* matchable : mMatchables)
    (matchable->bit(mSplitBit) ? onMatchables : offMatchables).push_back(matchable);

  mHasChildren = true;
  mMatchables.clear();
  // An inner node frees its lists, since lookups only descend through it.
  mMatchables.shrink_to_fit();
  mDescriptors.clear();
  mDescriptors.shrink_to_fit();
  mMatchablesAtLastSplitAttempt = 0;
  mRight = std::make_unique<BinaryNode>(this, mDepth + 1, onMatchables, mode, childBits);
  mLeft = std::make_unique<BinaryNode>(this, mDepth + 1, offMatchables, mode, childBits);
  return true;
}

}  // namespace srrg_hbst
