#pragma once

#include <bitset>
#include <cstdint>
#include <memory>

#include "KYRVision/Feature/BinarySearchTree/types/binary_matchable.h"

namespace srrg_hbst {

// How a leaf that outgrew its size limit chooses the bit it splits on.
enum LeafSplitMode : std::int32_t {
  NoSplit = 0,        // entries are only buffered, nothing is inserted
  BalancedBit = 1,    // the bit whose share of set bits is closest to one half
  UnbalancedBit = 2,  // the bit farthest from one half (splits only if that one is still near half)
  RandomBit = 3,      // a random usable bit
};

bool IsValidLeafSplitMode(std::int32_t mode);

// Throws std::runtime_error("invalid leaf spawning mode") for a value outside the enumeration.
void CheckLeafSplitMode(std::int32_t mode);

// Inner nodes test one descriptor bit (0: left, 1: right); leaves hold entries.
class BinaryNode {
 public:
  static constexpr std::uint32_t kMaximumDepth = 256;
  static constexpr std::uint64_t kMaximumLeafSize = 100;
  static constexpr double kMaximumPartitioning = 0.1;

  using BitMask = std::bitset<256>;

  // Takes the entries and splits itself (recursively) when they are too many.
  BinaryNode(BinaryNode* parent, std::uint64_t depth, const BinaryMatchableVector& matchables, LeafSplitMode mode,
             const BitMask& usableBits);
  BinaryNode(const BinaryNode&) = delete;
  BinaryNode& operator=(const BinaryNode&) = delete;

  // True when the node was split into two children.
  bool splitLeaf(LeafSplitMode mode);

  void appendMatchable(BinaryMatchable* matchable) {
    mMatchables.push_back(matchable);
    mDescriptors.push_back(matchable->mDescriptor);
  }

  // The child a descriptor descends to.
  BinaryNode* childFor(const BinaryMatchable& matchable) const {
    return matchable.bit(mSplitBit) ? mRight.get() : mLeft.get();
  }

  std::unique_ptr<BinaryNode> mLeft;   // split bit 0
  std::unique_ptr<BinaryNode> mRight;  // split bit 1
  BinaryNode* mParent = nullptr;
  std::uint64_t mDepth = 0;
  std::uint64_t mNumberOfMatchables = 0;
  std::uint64_t mMatchablesAtLastSplitAttempt = 0;
  BinaryMatchableVector mMatchables;  // empty once the node has children
  // The entries' descriptors in list order, side by side: a query scans its
  // leaf without visiting scattered entries.
  std::vector<KYRVision::BinaryDescriptor> mDescriptors;
  std::int32_t mSplitBit = -1;
  std::uint64_t mOnBitCount = 0;
  bool mHasChildren = false;
  double mPartitioning = 1.0;
  BitMask mUsableBits;

 private:
  // Chooses and records a split bit; true when the node should split on it.
  bool chooseSplitBit(LeafSplitMode mode);
  std::uint64_t offsetOf(std::uint64_t onCount) const;
  bool withinMaximumPartitioning(std::uint64_t offset) const;
};

}  // namespace srrg_hbst
