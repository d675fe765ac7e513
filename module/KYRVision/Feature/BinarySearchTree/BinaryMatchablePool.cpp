#include "KYRVision/Feature/BinarySearchTree/BinaryMatchablePool.h"

#include <functional>

namespace KYRVision {

void BinaryMatchablePool::grow(std::size_t count) {
  if (count == 0) return;
  Block block;
  block.entries.reset(new srrg_hbst::BinaryMatchable[count]());
  block.size = count;
  block.inUse.assign(count, false);
  for (std::size_t i = 0; i < count; ++i) mFree.push_back(&block.entries[i]);
  mBlocks.push_back(std::move(block));
  mAllocated += count;
}

srrg_hbst::BinaryMatchable* BinaryMatchablePool::acquire(const BinaryDescriptor& descriptor,
                                                         std::uint64_t imageIdentifier, std::uint64_t object) {
  if (mFree.empty()) grow(kGrowth);
  srrg_hbst::BinaryMatchable* matchable = mFree.front();
  mFree.pop_front();
  std::size_t index = 0;
  blockOf(matchable, index)->inUse[index] = true;
  ++mHandedOut;
  matchable->set(descriptor, imageIdentifier, object);
  return matchable;
}

bool BinaryMatchablePool::release(srrg_hbst::BinaryMatchable* matchable) {
  std::size_t index = 0;
  Block* block = blockOf(matchable, index);
  if (!block || !block->inUse[index]) return false;
  block->inUse[index] = false;
  matchable->mObjects.clear();
  mFree.push_front(matchable);
  --mHandedOut;
  return true;
}

BinaryMatchablePool::Block* BinaryMatchablePool::blockOf(const srrg_hbst::BinaryMatchable* matchable,
                                                         std::size_t& index) {
  const std::less<const srrg_hbst::BinaryMatchable*> before;
  for (Block& block : mBlocks) {
    const srrg_hbst::BinaryMatchable* first = block.entries.get();
    if (!before(matchable, first) && before(matchable, first + block.size)) {
      index = std::size_t(matchable - first);
      return &block;
    }
  }
  return nullptr;
}

}  // namespace KYRVision
