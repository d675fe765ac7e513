#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "KYRSDK/SLAM/Common/Map.h"
#include "KYRVision/Feature/BinarySearchTree/BinaryMatchablePool.h"
#include "KYRVision/Feature/BinarySearchTree/types/binary_tree.h"

namespace KYRSDK {
namespace SLAM {

// A descriptor tree over every descriptor of the keyframes added so far,
// voting for the keyframe most like a frame. Keyframes are keyed by their id
// counter alone and never removed, so one database serves one map at a time.
//
// Used by the mapper thread only (and by the SLAM node before the graph
// runs): it has no lock of its own.
class KeyframeDatabase {
 public:
  static constexpr std::size_t kInitialPoolSize = 16384;

  // Descriptor index (over the keyframe's keypoints in order, each keypoint's
  // descriptors in order) -> keypoint index.
  using DescriptorKeypointTable = std::unordered_map<std::uint64_t, std::uint64_t>;

  KeyframeDatabase();
  ~KeyframeDatabase();
  KeyframeDatabase(const KeyframeDatabase&) = delete;
  KeyframeDatabase& operator=(const KeyframeDatabase&) = delete;

  // Adds every descriptor of the keyframe to the tree; a keyframe id already
  // added is ignored. A keyframe without descriptors is recorded but leaves
  // the tree's image count unchanged.
  void addKeyframe(const Keyframe& keyframe);

  // A pool entry for one of the keyframe's descriptors: image id = the
  // keyframe id's counter, object = the descriptor index.
  srrg_hbst::BinaryMatchable* makeMatchable(std::uint64_t descriptorIndex,
                                            const KYRVision::BinaryDescriptor& descriptor, const Keyframe& keyframe);

  // One score per keyframe in the tree, most votes first (stable): every
  // query descriptor votes for each keyframe with a descriptor closer than
  // maxDistance in the query's leaf. Empty for no queries or no tree.
  std::vector<srrg_hbst::ImageScore> getImageScores(const std::vector<KYRVision::BinaryDescriptor>& queries,
                                                    std::uint32_t maxDistance);

  // A tree that has received at least one keyframe with descriptors.
  bool hasDescriptors() const { return mTree && mTree->imageCount() > 0; }
  bool contains(const MapElementId& keyframeId) const { return mKeyframes.count(keyframeId) != 0; }
  // Null before the first keyframe.
  const srrg_hbst::BinaryTree* tree() const { return mTree.get(); }
  // Null for a keyframe never added.
  const DescriptorKeypointTable* descriptorKeypoints(const MapElementId& keyframeId) const;

 private:
  // The pool outlives the tree, which refers to its entries.
  KYRVision::BinaryMatchablePool mPool;
  std::unique_ptr<srrg_hbst::BinaryTree> mTree;
  MapElementTable<DescriptorKeypointTable> mKeyframes;
  srrg_hbst::BinaryMatchableVector mQueries;  // reused by getImageScores
};

}  // namespace SLAM
}  // namespace KYRSDK
