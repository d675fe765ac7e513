/*
 * Hands out tree entries from blocks allocated in bulk and takes them back, keeping a free list of
 * pointers and, per block, an in-use flag for each entry. grow adds a block and lists all its
 * entries as free, acquire takes the front entry and marks it, and release checks ownership and
 * the flag before undoing that. locate scans the blocks in order, so its cost grows with the block
 * count.
 */
#include "KYRVision/Feature/BinarySearchTree/BinaryMatchablePool.h"

#include <cassert>
#include <functional>

namespace KYRVision {

void BinaryMatchablePool::grow(std::size_t count) {
  if (count == 0) return;
  Block block;
  block.entries.reset(new srrg_hbst::BinaryMatchable[count]());
  block.size = count;
  block.inUse.assign(count, false);
  // These pointers stay valid after the block is moved into mBlocks below, because moving the
  // unique_ptr leaves its array in place.
  for (std::size_t i = 0; i < count; ++i) mFree.push_back(&block.entries[i]);
  mBlocks.push_back(std::move(block));
  mAllocated += count;
}

srrg_hbst::BinaryMatchable* BinaryMatchablePool::acquire(const BinaryDescriptor& descriptor,
                                                         std::uint64_t imageIdentifier, std::uint64_t object) {
  if (mFree.empty()) grow(kGrowth);
  srrg_hbst::BinaryMatchable* matchable = mFree.front();
  mFree.pop_front();
  std::size_t block = 0, index = 0;
  const bool pooled = locate(matchable, block, index);
  assert(pooled);  // the free list holds only this pool's entries
  (void)pooled;
  mBlocks[block].inUse[index] = true;
  ++mHandedOut;
  matchable->set(descriptor, imageIdentifier, object);
  return matchable;
}

bool BinaryMatchablePool::release(srrg_hbst::BinaryMatchable* matchable) {
  std::size_t block = 0, index = 0;
  // The in-use flag rejects a second release of one pointer, which would otherwise put it in the
  // free list twice and hand it to two callers.
  if (!locate(matchable, block, index) || !mBlocks[block].inUse[index]) return false;
  mBlocks[block].inUse[index] = false;
  matchable->mObjects.clear();
  mFree.push_front(matchable);
  --mHandedOut;
  return true;
}

bool BinaryMatchablePool::holds(const srrg_hbst::BinaryMatchable* matchable) const {
  std::size_t block = 0, index = 0;
  return locate(matchable, block, index);
}

bool BinaryMatchablePool::locate(const srrg_hbst::BinaryMatchable* matchable, std::size_t& block,
                                 std::size_t& index) const {
  // std::less gives a total order over all pointers, so testing a pointer from another allocation
  // against a block's range is well defined.
  const std::less<const srrg_hbst::BinaryMatchable*> before;
  for (block = 0; block < mBlocks.size(); ++block) {
    const srrg_hbst::BinaryMatchable* first = mBlocks[block].entries.get();
    if (!before(matchable, first) && before(matchable, first + mBlocks[block].size)) {
      index = std::size_t(matchable - first);
      return true;
    }
  }
  return false;
}

}  // namespace KYRVision
