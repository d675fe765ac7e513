#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <numeric>
#include <random>
#include <vector>

#include "KYRVision/Feature/BinaryDescriptor.h"
#include "KYRVision/Feature/BinarySearchTree/types/binary_tree.h"

namespace KYRTest {

inline KYRVision::BinaryDescriptor DescriptorWithBits(std::initializer_list<int> bits) {
  KYRVision::BinaryDescriptor descriptor;
  for (int bit : bits) descriptor.setBit(bit, true);
  return descriptor;
}

inline KYRVision::BinaryDescriptor RandomDescriptor(std::mt19937& rng) {
  KYRVision::BinaryDescriptor descriptor;
  for (auto& byte : descriptor.mBytes) byte = std::uint8_t(rng());
  return descriptor;
}

// The descriptor with bits [from, from + count) inverted: exactly `count` away.
inline KYRVision::BinaryDescriptor FlipBits(KYRVision::BinaryDescriptor descriptor, int count, int from = 0) {
  for (int bit = from; bit < from + count; ++bit) descriptor.setBit(bit, !descriptor.bit(bit));
  return descriptor;
}

// The descriptor with `count` distinct random bits inverted.
inline KYRVision::BinaryDescriptor FlipRandomBits(KYRVision::BinaryDescriptor descriptor, int count,
                                                  std::mt19937& rng) {
  std::vector<int> bits(256);
  std::iota(bits.begin(), bits.end(), 0);
  std::shuffle(bits.begin(), bits.end(), rng);
  for (int i = 0; i < count; ++i) descriptor.setBit(bits[i], !descriptor.bit(bits[i]));
  return descriptor;
}

// Owns tree entries for tests that use a bare tree; addresses stay valid.
class EntryStore {
 public:
  // One entry per descriptor with objects firstObject, firstObject + 1, ...
  srrg_hbst::BinaryMatchableVector make(const std::vector<KYRVision::BinaryDescriptor>& descriptors,
                                        std::uint64_t imageIdentifier, std::uint64_t firstObject = 0) {
    srrg_hbst::BinaryMatchableVector made;
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
      mEntries.emplace_back().set(descriptors[i], imageIdentifier, firstObject + i);
      made.push_back(&mEntries.back());
    }
    return made;
  }

 private:
  std::deque<srrg_hbst::BinaryMatchable> mEntries;
};

// Every leaf below the root, with the split bits and directions on its path.
struct LeafPath {
  const srrg_hbst::BinaryNode* leaf;
  std::vector<std::pair<int, bool>> steps;  // (split bit, went right)
};

inline std::vector<LeafPath> LeafPaths(const srrg_hbst::BinaryTree& tree) {
  std::uint64_t leafCount = 0;
  std::uint64_t matchableCount = 0;
  std::vector<const srrg_hbst::BinaryNode*> leaves;
  srrg_hbst::BinaryTree::collectLeaves(tree.root(), leafCount, matchableCount, leaves);
  std::vector<LeafPath> paths;
  for (const srrg_hbst::BinaryNode* leaf : leaves) {
    LeafPath path{leaf, {}};
    for (const srrg_hbst::BinaryNode* node = leaf; node->mParent; node = node->mParent)
      path.steps.insert(path.steps.begin(), {node->mParent->mSplitBit, node->mParent->mRight.get() == node});
    paths.push_back(path);
  }
  return paths;
}

}  // namespace KYRTest
