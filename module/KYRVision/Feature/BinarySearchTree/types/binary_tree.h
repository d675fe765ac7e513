#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KYRVision/Feature/BinarySearchTree/types/binary_matchable.h"
#include "KYRVision/Feature/BinarySearchTree/types/binary_node.h"

namespace srrg_hbst {

// Hamming-distance search tree over 256-bit descriptors. Entries are buffered
// by add and inserted by train; a query descends to exactly one leaf and is
// compared only with the entries stored there, so matching is approximate.
//
// The tree refers to entries its user owns, except after read, when it owns
// the entries it rebuilt. Training modifies the tree; matchLazy and
// getImageScores only read it and may run on several threads at once.
class BinaryTree {
 public:
  BinaryTree() = default;
  BinaryTree(BinaryTree&&) = default;
  BinaryTree& operator=(BinaryTree&&) = default;
  BinaryTree(const BinaryTree&) = delete;
  BinaryTree& operator=(const BinaryTree&) = delete;

  // Buffers the entries (all of one image: the first entry's image identifier
  // is recorded) and trains with the mode. An empty list does nothing.
  void add(const BinaryMatchableVector& matchables, LeafSplitMode mode);

  // Inserts the buffered entries, building the root on first use, and splits
  // the leaves they reached. NoSplit keeps them buffered.
  void train(LeafSplitMode mode);

  // At most one match per query: the first entry of its leaf closer than
  // maxDistance (strictly), not necessarily the closest. Appends to matches.
  void matchLazy(const BinaryMatchableVector& queries, std::vector<BinaryMatch>& matches,
                 std::uint32_t maxDistance) const;

  // One score per known image identifier, ascending, or sorted by score
  // (highest first) when asked. Every leaf entry closer than maxDistance votes
  // for its image, at most once per query and image. The queries are spread
  // over the worker pool; the votes do not depend on the worker count.
  std::vector<ImageScore> getImageScores(const BinaryMatchableVector& queries, bool sort,
                                         std::int32_t maxDistance) const;

  // Leaves below node, depth first, left before right.
  static void collectLeaves(const BinaryNode* node, std::uint64_t& leafCount, std::uint64_t& matchableCount,
                            std::vector<const BinaryNode*>& leaves);

  // Database file; failures print one line on the standard error stream.
  // write records the leaf count. read needs an empty tree and leaves it empty on failure.
  bool write(const std::string& path);
  bool read(const std::string& path);

  // Forgets every entry and node; entries read from a file are destroyed.
  void clear();

  bool empty() const;
  const BinaryNode* root() const { return mRoot.get(); }
  std::uint64_t trainedMatchableCount() const { return mTrainedMatchableCount; }
  // Number of add calls that brought entries.
  std::uint64_t imageCount() const { return mAddCalls; }
  std::uint64_t matchablesPassedToTraining() const { return mMatchablesPassedToTraining; }
  std::uint64_t leafCount() const { return mLeafCount; }
  const BinaryMatchableVector& trainedMatchables() const { return mTrainedMatchables; }
  const BinaryMatchableVector& matchablesToTrain() const { return mMatchablesToTrain; }
  const std::set<std::uint64_t>& imageIdentifiers() const { return mImageIdentifiers; }

 private:
  const BinaryNode* leafFor(const BinaryMatchable& query) const;

  std::uint64_t mReserved = 0;
  std::uint64_t mTrainedMatchableCount = 0;
  std::uint64_t mAddCalls = 0;
  std::uint64_t mMatchablesPassedToTraining = 0;
  std::uint64_t mLeafCount = 0;
  std::unique_ptr<BinaryNode> mRoot;
  BinaryMatchableVector mTrainedMatchables;
  BinaryMatchableVector mMatchablesToTrain;
  std::set<std::uint64_t> mImageIdentifiers;
  std::deque<BinaryMatchable> mOwnedMatchables;  // only a tree read from a file owns entries

  friend class BinaryTreeReader;
  friend class BinaryTreeWriter;
};

}  // namespace srrg_hbst
