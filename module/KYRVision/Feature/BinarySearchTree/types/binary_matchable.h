#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "KYRVision/Feature/BinaryDescriptor.h"

namespace srrg_hbst {

// One descriptor stored in (or queried against) the tree, with the objects it
// stands for: image identifier -> the user's object. Every entry the library
// makes carries exactly one object, mirrored in the three scalar fields.
struct BinaryMatchable {
  KYRVision::BinaryDescriptor mDescriptor;
  std::map<std::uint64_t, std::uint64_t> mObjects;
  std::uint64_t mNumberOfObjects = 0;
  std::uint64_t mImageIdentifier = 0;
  std::uint64_t mObject = 0;

  // Replaces the content with a single object.
  void set(const KYRVision::BinaryDescriptor& descriptor, std::uint64_t imageIdentifier, std::uint64_t object) {
    mDescriptor = descriptor;
    mObjects.clear();
    mObjects.emplace(imageIdentifier, object);
    mNumberOfObjects = 1;
    mImageIdentifier = imageIdentifier;
    mObject = object;
  }

  bool bit(int index) const { return mDescriptor.bit(index); }
};

using BinaryMatchableVector = std::vector<BinaryMatchable*>;

// Number of differing bits of two 256-bit descriptors.
inline std::uint32_t HammingDistance(const BinaryMatchable& a, const BinaryMatchable& b) {
  std::uint32_t distance = 0;
  for (int w = 0; w < 4; ++w)
    distance += std::uint32_t(__builtin_popcountll(a.mDescriptor.word(w) ^ b.mDescriptor.word(w)));
  return distance;
}

// A query entry and the one stored entry it was matched to.
struct BinaryMatch {
  const BinaryMatchable* mQuery = nullptr;
  std::vector<const BinaryMatchable*> mReferences;
  std::uint64_t mQueryObject = 0;
  std::vector<std::uint64_t> mReferenceObjects;
  double mDistance = 0.0;
};

// Share of the queries that found an entry of one image.
struct ImageScore {
  std::uint64_t mVotes = 0;
  double mScore = 0.0;
  std::uint64_t mImageIdentifier = 0;
};

}  // namespace srrg_hbst
