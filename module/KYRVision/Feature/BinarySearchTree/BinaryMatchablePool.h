#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "KYRVision/Feature/BinaryDescriptor.h"
#include "KYRVision/Feature/BinarySearchTree/types/binary_matchable.h"

namespace KYRVision {

// Pre-allocated tree entries, so per-frame queries cost no allocation.
// Entries are handed out from the front of the free list and taken back to
// its front, so the most recently returned ones are reused first. Blocks are
// released only with the pool. Not synchronised: its owner guards it.
class BinaryMatchablePool {
 public:
  static constexpr std::size_t kGrowth = 32768;

  BinaryMatchablePool() = default;
  BinaryMatchablePool(const BinaryMatchablePool&) = delete;
  BinaryMatchablePool& operator=(const BinaryMatchablePool&) = delete;

  // One new zero-filled block of count entries, all free.
  void grow(std::size_t count);

  // A free entry holding the descriptor with the single object
  // {imageIdentifier -> object}; grows by kGrowth when none is free.
  srrg_hbst::BinaryMatchable* acquire(const BinaryDescriptor& descriptor, std::uint64_t imageIdentifier,
                                      std::uint64_t object);

  // Takes an entry back. False, and nothing changes, for an entry that is
  // already free or that this pool did not hand out.
  bool release(srrg_hbst::BinaryMatchable* matchable);

  // True for an entry from one of this pool's blocks, free or handed out.
  bool holds(const srrg_hbst::BinaryMatchable* matchable) const;

  std::size_t handedOut() const { return mHandedOut; }
  std::size_t allocated() const { return mAllocated; }
  std::size_t available() const { return mFree.size(); }

 private:
  struct Block {
    std::unique_ptr<srrg_hbst::BinaryMatchable[]> entries;
    std::size_t size = 0;
    std::vector<bool> inUse;
  };
  // The block holding the entry and the entry's index there; false when no block holds it.
  bool locate(const srrg_hbst::BinaryMatchable* matchable, std::size_t& block, std::size_t& index) const;

  std::vector<Block> mBlocks;
  std::deque<srrg_hbst::BinaryMatchable*> mFree;
  std::size_t mHandedOut = 0;
  std::size_t mAllocated = 0;
};

}  // namespace KYRVision
