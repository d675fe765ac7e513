#pragma once

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "KYRVision/Feature/BinaryDescriptor.h"
#include "KYRVision/Feature/BinarySearchTree/BinaryMatchablePool.h"
#include "KYRVision/Feature/BinarySearchTree/types/binary_tree.h"
#include "KYRVision/Feature/FastCorner9.h"
#include "KYRVision/Feature/Matching.h"
#include "KYRVision/Image/Image.h"

namespace KYRVision {

// The descriptor tree of the image-target detector: descriptors are added per
// image (target), trained once, then matched in parallel chunks. Every stored
// descriptor gets a running index as its object; identify() turns the object
// of a match back into (descriptor index within its add call, image id).
//
// Thread-safe: adding, training and the pool take the lock exclusively,
// matching shares it, so matches never see a tree that is being changed.
class BinarySearchTree {
 public:
  static constexpr std::size_t kInitialPoolSize = 16384;

  struct DescriptorIdentity {
    std::uint32_t descriptorIndex = 0;
    std::uint32_t imageIdentifier = 0;
  };

  BinarySearchTree();
  BinarySearchTree(const BinarySearchTree&) = delete;
  BinarySearchTree& operator=(const BinarySearchTree&) = delete;

  // Queues one entry per descriptor for image imageIdentifier. False for an
  // empty list, and after read or setMatchables until clear: the entries
  // already held would share their objects with the new running indices.
  bool addDescriptors(const std::vector<BinaryDescriptor>& descriptors, std::uint32_t imageIdentifier);

  // Inserts the entries queued since the last training. False when nothing was
  // ever added, and for NoSplit or a value that is no split mode (nothing changes then).
  bool train(std::int32_t mode);

  // One pool entry per descriptor, entry i with object i. False for an empty list.
  bool makeQueryMatchables(const std::vector<BinaryDescriptor>& descriptors, srrg_hbst::BinaryMatchableVector& out);

  // Matches the queries in `threads` consecutive chunks over the parallel loop;
  // the matches come in query order, as a sequential match would give them.
  // Only distances below maxDistance match. False for an empty query list.
  bool match(const srrg_hbst::BinaryMatchableVector& queries, std::vector<srrg_hbst::BinaryMatch>& matches,
             std::int32_t maxDistance, std::uint8_t threads) const;

  // Gives query entries back to the pool and empties the list, so the same
  // list cannot hand them back again after the pool has passed them on.
  // Entries already free, stored entries and foreign ones are left alone.
  void releaseMatchables(srrg_hbst::BinaryMatchableVector& matchables);

  // The descriptor index and image of a stored entry's object; empty for an
  // object this tree did not hand out (e.g. after read).
  std::optional<DescriptorIdentity> identify(std::uint64_t object) const;

  // Database file. write fails without writing when nothing was trained into
  // the tree; read needs an empty tree (nothing added).
  bool write(const std::string& path);
  bool read(const std::string& path);

  // Forgets all descriptors; their entries go back to the pool.
  void clear();

  // Queues the caller's own entries for the next train, with their objects and
  // image identifiers as they are (identify knows none of them). The caller
  // keeps ownership and keeps them alive until clear or destruction. False,
  // and nothing changes, for an empty list, a null entry, an entry from this
  // tree's pool (it would go back there with the next release), or a tree that
  // already holds entries (added, set or read; clear first).
  bool setMatchables(const srrg_hbst::BinaryMatchableVector& matchables);

  // Debug views of the matches whose stored descriptor belongs to image
  // imageIdentifier: a line from keypointsA[descriptor index] to
  // pointsB[query object], drawn as the brute-force match drawers do. False
  // when the images differ in size or an index lies outside its point list.
  // Side by side: A on the left, B on the right.
  bool drawMatchesSideBySide(const ImageGray& imageA, const ImageGray& imageB, const std::vector<RawCorner>& keypointsA,
                             const std::vector<RawCorner>& pointsB, const std::vector<srrg_hbst::BinaryMatch>& matches,
                             std::uint32_t imageIdentifier, ImageRGB& canvas) const;
  // Overlaid on B.
  bool drawMatchesOverlaid(const ImageGray& imageA, const ImageGray& imageB, const std::vector<RawCorner>& keypointsA,
                           const std::vector<RawCorner>& pointsB, const std::vector<srrg_hbst::BinaryMatch>& matches,
                           std::uint32_t imageIdentifier, ImageRGB& canvas) const;

  // Fills a pool entry for the descriptor with the object index (image identifier 0).
  static srrg_hbst::BinaryMatchable* makeMatchable(BinaryMatchablePool& pool, std::uint64_t index,
                                                   const BinaryDescriptor& descriptor);

  // Descriptors added, and those of them inserted into the tree.
  std::size_t size() const;
  std::size_t trainedSize() const;
  const BinaryMatchablePool& pool() const { return mPool; }  // for inspection while nothing else runs

 private:
  // The matches of one image as (keypoint of A, point of B) pairs.
  std::vector<IndexMatch> pairsOfImage(const std::vector<srrg_hbst::BinaryMatch>& matches,
                                       std::uint32_t imageIdentifier) const;

  mutable std::shared_mutex mMutex;
  srrg_hbst::BinaryTree mTree;
  srrg_hbst::BinaryMatchableVector mPending;  // indexed by running index
  std::uint64_t mRunningIndex = 0;
  std::vector<std::uint64_t> mIdentifiers;  // (descriptor index << 32) | image id, by running index
  std::size_t mHandedToTree = 0;            // mPending[0, mHandedToTree) went to the tree
  BinaryMatchablePool mPool;
};

}  // namespace KYRVision
