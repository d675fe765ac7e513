/*
 * Indexes keyframe binary descriptors in a search tree so that a frame's descriptors can vote for
 * similar keyframes. addKeyframe wraps each descriptor in a pool entry tagged with the keyframe id
 * counter and a running descriptor index. It records which keypoint each index came from, adds the
 * batch to the tree and retrains it. getImageScores borrows pool entries for the query descriptors
 * only for the length of one scoring call. descriptorKeypoints maps a descriptor index from a
 * match back to its keypoint.
 */
#include "KYRSDK/SLAM/Mapper/KeyframeDatabase.h"

#include <algorithm>
#include <climits>

namespace KYRSDK {
namespace SLAM {

KeyframeDatabase::KeyframeDatabase() { mPool.grow(kInitialPoolSize); }

KeyframeDatabase::~KeyframeDatabase() = default;

void KeyframeDatabase::addKeyframe(const Keyframe& keyframe) {
  // The early return stops a repeated id from adding its descriptors again under fresh pool
  // entries. operator[] on the next line creates the table even for a keyframe with no
  // descriptors.
  if (mKeyframes.count(keyframe.mID)) return;
  DescriptorKeypointTable& table = mKeyframes[keyframe.mID];

  srrg_hbst::BinaryMatchableVector matchables;
  matchables.reserve(3 * keyframe.mKeypoints.size());
  // Indices restart at 0 for every keyframe, so an index only means something together with the
  // keyframe id. For example, keypoints holding 2 and 1 descriptors give indices 0 and 1 for
  // keypoint 0 and index 2 for keypoint 1.
  std::uint64_t descriptorIndex = 0;
  for (std::uint64_t k = 0; k < keyframe.mKeypoints.size(); ++k) {
    for (const KYRVision::BinaryDescriptor& descriptor : keyframe.mKeypoints[k].mDescriptors) {
      matchables.push_back(makeMatchable(descriptorIndex, descriptor, keyframe));
      table.emplace(descriptorIndex, k);
      ++descriptorIndex;
    }
  }
  if (!mTree) mTree = std::make_unique<srrg_hbst::BinaryTree>();
  // Descriptors go in without splitting leaves; any leaf splitting happens in the train call that
  // follows, in the mode that call is given.
  mTree->add(matchables, srrg_hbst::LeafSplitMode::NoSplit);
  mTree->train(srrg_hbst::LeafSplitMode::BalancedBit);
}

srrg_hbst::BinaryMatchable* KeyframeDatabase::makeMatchable(std::uint64_t descriptorIndex,
                                                            const KYRVision::BinaryDescriptor& descriptor,
                                                            const Keyframe& keyframe) {
  // The pool grows by its own block size when it runs empty.
  return mPool.acquire(descriptor, std::uint64_t(keyframe.mID.mId), descriptorIndex);
}

std::vector<srrg_hbst::ImageScore> KeyframeDatabase::getImageScores(
    const std::vector<KYRVision::BinaryDescriptor>& queries, std::uint32_t maxDistance) {
  if (!mTree || queries.empty()) return {};
  mQueries.clear();
  // Query entries carry image id 0 and their position in queries as the object index. They come
  // from the same pool as the tree's entries.
  for (std::uint64_t i = 0; i < queries.size(); ++i) mQueries.push_back(mPool.acquire(queries[i], 0, i));
  std::vector<srrg_hbst::ImageScore> scores =
      mTree->getImageScores(mQueries, true, std::int32_t(std::min<std::uint32_t>(maxDistance, INT32_MAX)));
  // Every query entry goes back to the pool after scoring. Clearing mQueries leaves no released
  // pointer in it between calls.
  for (srrg_hbst::BinaryMatchable* query : mQueries) mPool.release(query);
  mQueries.clear();
  return scores;
}

const KeyframeDatabase::DescriptorKeypointTable* KeyframeDatabase::descriptorKeypoints(
    const MapElementId& keyframeId) const {
  const auto it = mKeyframes.find(keyframeId);
  return it == mKeyframes.end() ? nullptr : &it->second;
}

}  // namespace SLAM
}  // namespace KYRSDK
