/*
 * Holds the root node and a buffer of entries waiting for training. add buffers entries, records
 * the first entry's image id and calls train. train either builds the root from the whole buffer
 * or routes each entry to its leaf, appends it, and retries the split of every leaf it touched.
 * matchLazy and getImageScores descend each query to one leaf and scan that leaf's contiguous
 * descriptor copies.
 */
#include "KYRVision/Feature/BinarySearchTree/types/binary_tree.h"

#include <algorithm>
#include <unordered_set>

#include "KYRVision/Core/ParallelFor.h"
#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Feature/BinarySearchTree/types/leaf_scan.h"
#include "KYRVision/Feature/BinarySearchTree/types/random_bit_engine.h"

namespace srrg_hbst {

void BinaryTree::add(const BinaryMatchableVector& matchables, LeafSplitMode mode) {
  CheckLeafSplitMode(mode);
  if (matchables.empty()) return;
  // Only the first entry's image id is recorded for the whole call.
  mImageIdentifiers.insert(matchables.front()->mImageIdentifier);
  ++mAddCalls;
  mMatchablesToTrain.insert(mMatchablesToTrain.end(), matchables.begin(), matchables.end());
  train(mode);
}

void BinaryTree::train(LeafSplitMode mode) {
  // Checked before anything changes, so a bad mode leaves the tree as it was.
  CheckLeafSplitMode(mode);
  // With NoSplit the entries stay buffered, and a later train with a split mode inserts them.
  if (mMatchablesToTrain.empty() || mode == NoSplit) return;

  if (!mRoot) {
    BinaryNode::BitMask allBits;
    allBits.set();
    // On first training the root takes the whole buffer, and its constructor splits it
    // recursively.
    mRoot = std::make_unique<BinaryNode>(nullptr, 0, mMatchablesToTrain, mode, allBits);
  } else {
    if (mode == RandomBit) RandomBitEngine::reseedFromSystem();
    std::vector<BinaryNode*> touchedLeaves;
    std::unordered_set<BinaryNode*> seen;
    for (BinaryMatchable* matchable : mMatchablesToTrain) {
      BinaryNode* node = mRoot.get();
      while (node->mHasChildren) node = node->childFor(*matchable);
      node->appendMatchable(matchable);
      // The count is kept by hand next to the list because splitLeaf reads it for the size limit.
      ++node->mNumberOfMatchables;
      // seen removes duplicates, so each leaf is retried once after all appends rather than once
      // per entry.
      if (seen.insert(node).second) touchedLeaves.push_back(node);
    }
    for (BinaryNode* leaf : touchedLeaves) leaf->splitLeaf(mode);
  }
  mMatchablesPassedToTraining += mMatchablesToTrain.size();
  mTrainedMatchableCount += mMatchablesToTrain.size();
  mTrainedMatchables.insert(mTrainedMatchables.end(), mMatchablesToTrain.begin(), mMatchablesToTrain.end());
  mMatchablesToTrain.clear();
}

const BinaryNode* BinaryTree::leafFor(const BinaryMatchable& query) const {
  const BinaryNode* node = mRoot.get();
  while (node->mHasChildren) node = node->childFor(query);
  return node;
}

void BinaryTree::matchLazy(const BinaryMatchableVector& queries, std::vector<BinaryMatch>& matches,
                           std::uint32_t maxDistance) const {
  KYR_PROFILE_SCOPE("matchLazy");
  if (!mRoot) return;
  for (const BinaryMatchable* query : queries) {
    const BinaryNode* leaf = leafFor(*query);
    const std::size_t count = leaf->mDescriptors.size();
    const std::size_t found = FirstWithinDistance(query->mDescriptor, leaf->mDescriptors.data(), count, maxDistance);
    // found == count means no descriptor of the leaf lies within the limit, so the query gets no
    // match.
    if (found == count) continue;
    // mDescriptors mirrors mMatchables in order, so the same index picks the entry.
    const BinaryMatchable* reference = leaf->mMatchables[found];
    BinaryMatch match;
    match.mQuery = query;
    match.mReferences.push_back(reference);
    match.mQueryObject = query->mObject;
    match.mReferenceObjects.push_back(reference->mObject);
    match.mDistance = double(HammingDistance(*query, *reference));
    matches.push_back(std::move(match));
  }
}

std::vector<ImageScore> BinaryTree::getImageScores(const BinaryMatchableVector& queries, bool sort,
                                                   std::int32_t maxDistance) const {
  std::vector<ImageScore> scores;
  if (queries.empty()) return scores;
  for (std::uint64_t identifier : mImageIdentifiers) scores.push_back(ImageScore{0, 0.0, identifier});
  if (mRoot) {
    const std::uint32_t limit = std::uint32_t(std::max<std::int32_t>(0, maxDistance));
    // Blocks of queries spread over the workers, each counting its own votes;
    // the sums do not depend on which thread counted which block.
    constexpr std::size_t kQueriesPerBlock = 256;
    // Ceiling division: 600 queries give 3 blocks of 256, 256 and 88.
    std::vector<std::vector<std::uint64_t>> blockVotes((queries.size() + kQueriesPerBlock - 1) / kQueriesPerBlock);
    KYRVision::parallelFor(blockVotes.size(), [&](std::size_t block) {
      std::vector<std::uint64_t>& votes = blockVotes[block];
      votes.assign(scores.size(), 0);
      // The last query that voted for each image: one vote per query and image.
      std::vector<std::size_t> lastVoter(scores.size(), queries.size());
      const std::size_t end = std::min(queries.size(), (block + 1) * kQueriesPerBlock);
      for (std::size_t q = block * kQueriesPerBlock; q < end; ++q) {
        const BinaryNode* leaf = leafFor(*queries[q]);
        const KYRVision::BinaryDescriptor& query = queries[q]->mDescriptor;
        const KYRVision::BinaryDescriptor* descriptors = leaf->mDescriptors.data();
        const std::size_t count = leaf->mDescriptors.size();
        for (std::size_t i = FirstWithinDistance(query, descriptors, count, limit); i < count;
             i += 1 + FirstWithinDistance(query, descriptors + i + 1, count - i - 1, limit)) {
          const std::uint64_t identifier = leaf->mMatchables[i]->mImageIdentifier;
          const auto it =
              std::lower_bound(scores.begin(), scores.end(), identifier,
                               [](const ImageScore& score, std::uint64_t id) { return score.mImageIdentifier < id; });
          if (it == scores.end() || it->mImageIdentifier != identifier) continue;
          const std::size_t index = std::size_t(it - scores.begin());
          // One vote per query and image, even when several entries of that image lie within the
          // limit.
          if (lastVoter[index] == q) continue;
          lastVoter[index] = q;
          ++votes[index];
        }
      }
    });
    for (const std::vector<std::uint64_t>& votes : blockVotes)
      for (std::size_t i = 0; i < scores.size(); ++i) scores[i].mVotes += votes[i];
  }
  // For example, 40 of 200 queries voting for an image give a score of 0.2.
  for (ImageScore& score : scores) score.mScore = double(score.mVotes) / double(queries.size());
  if (sort)
    std::stable_sort(scores.begin(), scores.end(),
                     [](const ImageScore& a, const ImageScore& b) { return a.mScore > b.mScore; });
  return scores;
}

void BinaryTree::collectLeaves(const BinaryNode* node, std::uint64_t& leafCount, std::uint64_t& matchableCount,
                               std::vector<const BinaryNode*>& leaves) {
  if (!node) return;
  if (!node->mHasChildren) {
    ++leafCount;
    matchableCount += node->mMatchables.size();
    leaves.push_back(node);
    return;
  }
  collectLeaves(node->mLeft.get(), leafCount, matchableCount, leaves);
  collectLeaves(node->mRight.get(), leafCount, matchableCount, leaves);
}

// Assigning a fresh tree resets every counter and frees all nodes. The entries are only pointed
// to, so they are not freed.
void BinaryTree::clear() { *this = BinaryTree(); }

bool BinaryTree::empty() const {
  return !mRoot && mTrainedMatchables.empty() && mMatchablesToTrain.empty() && mImageIdentifiers.empty() &&
         mAddCalls == 0 && mTrainedMatchableCount == 0 && mMatchablesPassedToTraining == 0;
}

}  // namespace srrg_hbst
