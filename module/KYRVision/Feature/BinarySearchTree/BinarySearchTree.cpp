/*
 * Wraps a BinaryTree with a pending list of pool entries indexed by a running index, a parallel
 * list of packed identifiers and a shared mutex. addDescriptors queues entries and identifiers,
 * train passes the entries the tree has not yet seen and then trains it, and match reads the tree
 * under the shared lock. Query entries come from the same pool through makeQueryMatchables and go
 * back through releaseMatchables. identify and the drawing helpers turn match objects back into
 * per-image descriptor indices.
 */
#include "KYRVision/Feature/BinarySearchTree/BinarySearchTree.h"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <mutex>

#include "KYRVision/Core/ParallelFor.h"
#include "KYRVision/Core/Profiling.h"

namespace KYRVision {

// Pre-allocating here lets the first adds and queries draw from existing entries instead of
// growing the pool.
BinarySearchTree::BinarySearchTree() { mPool.grow(kInitialPoolSize); }

srrg_hbst::BinaryMatchable* BinarySearchTree::makeMatchable(BinaryMatchablePool& pool, std::uint64_t index,
                                                            const BinaryDescriptor& descriptor) {
  // Image identifier 0 for every entry, so the tree's own image set sees only 0 for entries added
  // here; the real image id lives in mIdentifiers.
  return pool.acquire(descriptor, 0, index);
}

bool BinarySearchTree::addDescriptors(const std::vector<BinaryDescriptor>& descriptors, std::uint32_t imageIdentifier) {
  if (descriptors.empty()) return false;
  std::unique_lock<std::shared_mutex> lock(mMutex);
  // A read fills the tree without pending entries, setMatchables without identifiers.
  if ((mPending.empty() && !mTree.empty()) || mIdentifiers.size() != mPending.size()) return false;
  mPending.reserve(mPending.size() + descriptors.size());
  mIdentifiers.reserve(mIdentifiers.size() + descriptors.size());
  for (std::size_t k = 0; k < descriptors.size(); ++k) {
    // The running index becomes the entry's object and equals its position in mPending, which
    // releaseMatchables and identify rely on.
    mPending.push_back(makeMatchable(mPool, mRunningIndex, descriptors[k]));
    // Descriptor index in the high 32 bits, image id in the low 32: k = 3 for image 7 gives
    // 0x0000000300000007, which identify splits back into {3, 7}.
    mIdentifiers.push_back((std::uint64_t(k) << 32) | imageIdentifier);
    ++mRunningIndex;
  }
  return true;
}

bool BinarySearchTree::train(std::int32_t mode) {
  // NoSplit would report success with nothing to match against.
  if (!srrg_hbst::IsValidLeafSplitMode(mode) || mode == srrg_hbst::NoSplit) return false;
  std::unique_lock<std::shared_mutex> lock(mMutex);
  if (mPending.empty()) return false;
  // Only mPending[mHandedToTree, end) is new. Passing it with NoSplit only buffers it in the tree,
  // and the train call below inserts it.
  if (mHandedToTree < mPending.size()) {
    const srrg_hbst::BinaryMatchableVector fresh(mPending.begin() + std::ptrdiff_t(mHandedToTree), mPending.end());
    mTree.add(fresh, srrg_hbst::NoSplit);
    mHandedToTree = mPending.size();
  }
  if (mTree.imageCount() == 0) return false;
  mTree.train(srrg_hbst::LeafSplitMode(mode));
  return true;
}

bool BinarySearchTree::makeQueryMatchables(const std::vector<BinaryDescriptor>& descriptors,
                                           srrg_hbst::BinaryMatchableVector& out) {
  if (descriptors.empty()) return false;
  std::unique_lock<std::shared_mutex> lock(mMutex);
  out.clear();
  out.reserve(descriptors.size());
  for (std::size_t i = 0; i < descriptors.size(); ++i) out.push_back(makeMatchable(mPool, i, descriptors[i]));
  return true;
}

bool BinarySearchTree::match(const srrg_hbst::BinaryMatchableVector& queries,
                             std::vector<srrg_hbst::BinaryMatch>& matches, std::int32_t maxDistance,
                             std::uint8_t threads) const {
  matches.clear();
  if (queries.empty()) return false;
  // Zero threads gives success with no matches instead of a division by zero below.
  if (threads == 0) return true;
  // A negative maxDistance clamps to 0.
  const std::uint32_t limit = std::uint32_t(std::max<std::int32_t>(0, maxDistance));

  std::shared_lock<std::shared_mutex> lock(mMutex);
  // Chunk k holds queries [k * c, (k + 1) * c); the last one also takes the rest.
  const std::size_t count = queries.size();
  // For example, 10 queries over 3 threads give chunkSize 3 and chunks [0,3), [3,6), [6,10). With
  // more threads than queries, chunkSize is 0, the last chunk holds every query, and the empty
  // ones return early.
  const std::size_t chunkSize = count / threads;
  // Each chunk writes only its own vector, so workers share no output. Joining the vectors in
  // chunk order below restores query order.
  std::vector<std::vector<srrg_hbst::BinaryMatch>> chunkMatches(threads);
  parallelFor(threads, [&](std::size_t k) {
    const std::size_t first = k * chunkSize;
    const std::size_t last = (k + 1 == threads) ? count : first + chunkSize;
    if (first == last) return;
    const srrg_hbst::BinaryMatchableVector chunk(queries.begin() + std::ptrdiff_t(first),
                                                 queries.begin() + std::ptrdiff_t(last));
    mTree.matchLazy(chunk, chunkMatches[k], limit);
  });
  for (auto& chunk : chunkMatches) std::move(chunk.begin(), chunk.end(), std::back_inserter(matches));
  return true;
}

void BinarySearchTree::releaseMatchables(srrg_hbst::BinaryMatchableVector& matchables) {
  std::unique_lock<std::shared_mutex> lock(mMutex);
  for (srrg_hbst::BinaryMatchable* matchable : matchables) {
    if (!matchable) continue;
    // A stored entry sits at its own object index of the pending list; the tree still refers to it.
    if (matchable->mObject < mPending.size() && mPending[matchable->mObject] == matchable) continue;
    // release returns false for an entry that is already free or comes from elsewhere, so those
    // are skipped.
    mPool.release(matchable);
  }
  matchables.clear();
}

std::optional<BinarySearchTree::DescriptorIdentity> BinarySearchTree::identify(std::uint64_t object) const {
  std::shared_lock<std::shared_mutex> lock(mMutex);
  if (object >= mIdentifiers.size()) return std::nullopt;
  const std::uint64_t identifier = mIdentifiers[object];
  return DescriptorIdentity{std::uint32_t(identifier >> 32), std::uint32_t(identifier & 0xffffffffu)};
}

bool BinarySearchTree::write(const std::string& path) {
  std::unique_lock<std::shared_mutex> lock(mMutex);
  if (mTree.imageCount() == 0) {
    std::cerr << "BinaryTree::write|ERROR: the tree holds no descriptors" << std::endl;
    return false;
  }
  return mTree.write(path);
}

bool BinarySearchTree::read(const std::string& path) {
  std::unique_lock<std::shared_mutex> lock(mMutex);
  if (!mPending.empty()) {
    std::cerr << "BinaryTree::read|ERROR: the tree is not empty" << std::endl;
    return false;
  }
  return mTree.read(path);
}

void BinarySearchTree::clear() {
  std::unique_lock<std::shared_mutex> lock(mMutex);
  mTree.clear();
  // Entries from setMatchables are not this pool's, so release refuses them and they stay with the
  // caller.
  for (srrg_hbst::BinaryMatchable* matchable : mPending) mPool.release(matchable);
  mPending.clear();
  mIdentifiers.clear();
  // Objects restart at 0, matching the emptied mPending and mIdentifiers.
  mRunningIndex = 0;
  mHandedToTree = 0;
}

bool BinarySearchTree::setMatchables(const srrg_hbst::BinaryMatchableVector& matchables) {
  if (matchables.empty()) return false;
  std::unique_lock<std::shared_mutex> lock(mMutex);
  if (!mPending.empty() || !mTree.empty()) return false;
  for (const srrg_hbst::BinaryMatchable* matchable : matchables)
    if (!matchable || mPool.holds(matchable)) return false;
  // mIdentifiers stays empty, so addDescriptors refuses through its size check until clear, and
  // identify returns nothing for these objects.
  mPending = matchables;
  return true;
}

std::vector<IndexMatch> BinarySearchTree::pairsOfImage(const std::vector<srrg_hbst::BinaryMatch>& matches,
                                                       std::uint32_t imageIdentifier) const {
  std::vector<IndexMatch> pairs;
  for (const srrg_hbst::BinaryMatch& match : matches) {
    for (std::uint64_t object : match.mReferenceObjects) {
      // pairsOfImage holds no lock itself. identify takes the shared lock once for each reference
      // object.
      const auto identity = identify(object);
      // The bound on mQueryObject keeps the narrowing to 32 bits exact; larger query objects are
      // dropped.
      if (identity && identity->imageIdentifier == imageIdentifier && match.mQueryObject <= 0xffffffffu)
        pairs.push_back({identity->descriptorIndex, std::uint32_t(match.mQueryObject)});
    }
  }
  return pairs;
}

bool BinarySearchTree::drawMatchesSideBySide(const ImageGray& imageA, const ImageGray& imageB,
                                             const std::vector<RawCorner>& keypointsA,
                                             const std::vector<RawCorner>& pointsB,
                                             const std::vector<srrg_hbst::BinaryMatch>& matches,
                                             std::uint32_t imageIdentifier, ImageRGB& canvas) const {
  const std::vector<IndexMatch> pairs = pairsOfImage(matches, imageIdentifier);
  // Every pair is passed in as an inlier.
  return DrawMatchesSideBySide(pairs, imageA, imageB, keypointsA, pointsB, std::vector<bool>(pairs.size(), true),
                               canvas);
}

bool BinarySearchTree::drawMatchesOverlaid(const ImageGray& imageA, const ImageGray& imageB,
                                           const std::vector<RawCorner>& keypointsA,
                                           const std::vector<RawCorner>& pointsB,
                                           const std::vector<srrg_hbst::BinaryMatch>& matches,
                                           std::uint32_t imageIdentifier, ImageRGB& canvas) const {
  const std::vector<IndexMatch> pairs = pairsOfImage(matches, imageIdentifier);
  return DrawMatchesOverlaid(pairs, imageA, imageB, keypointsA, pointsB, std::vector<bool>(pairs.size(), true), canvas);
}

std::size_t BinarySearchTree::size() const {
  std::shared_lock<std::shared_mutex> lock(mMutex);
  // Counts every pending entry, including those given through setMatchables.
  return mPending.size();
}

std::size_t BinarySearchTree::trainedSize() const {
  std::shared_lock<std::shared_mutex> lock(mMutex);
  return std::size_t(mTree.trainedMatchableCount());
}

}  // namespace KYRVision
