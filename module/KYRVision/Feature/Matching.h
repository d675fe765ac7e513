#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "KYRVision/Feature/BinaryDescriptor.h"
#include "KYRVision/Feature/FastCorner9.h"
#include "KYRVision/Image/Image.h"

namespace KYRVision {

// Number of bit positions in which two descriptors differ, 0 .. 256.
std::uint64_t HammingDistance(const BinaryDescriptor& a, const BinaryDescriptor& b);

// Distances from the query to every candidate, in candidate order.
void HammingDistances(const BinaryDescriptor& query, const std::vector<BinaryDescriptor>& candidates,
                      std::vector<std::uint32_t>& distances);

// Candidates closer to the query than `limit`, in candidate order: their
// positions go to indices and their distances to distances, each of which
// must have room for `count` entries. Returns how many were found.
std::size_t FindCloserThan(const BinaryDescriptor& query, const BinaryDescriptor* candidates, std::size_t count,
                           std::uint32_t limit, std::uint32_t* indices, std::uint32_t* distances);

// One match; read as a 64-bit value the query index is in the low 32 bits and
// the train index in the high 32 bits.
struct IndexMatch {
  std::uint32_t queryIndex = 0;
  std::uint32_t trainIndex = 0;
};
static_assert(sizeof(IndexMatch) == 8, "a match packs into 64 bits");

// Matches every query with its closest train descriptor (the first one among
// equals): matches[i] = {i, best train}. mask[i] is set when that distance is
// at most maxDistance. False, leaving both outputs untouched, when either list
// is empty.
bool MatchBruteForce(std::vector<IndexMatch>& matches, const std::vector<BinaryDescriptor>& query,
                     const std::vector<BinaryDescriptor>& train, std::vector<bool>& mask, std::uint32_t maxDistance);

// Debug views of a match list. Only matches whose mask bit is set and whose two
// points lie more than one pixel inside their images are drawn, in cyan. False
// when the images differ in size, a match's index lies outside its point list,
// or the mask is shorter than the match list.
// Side by side: image 1 on the left, image 2 on the right, joined by lines.
bool DrawMatchesSideBySide(const std::vector<IndexMatch>& matches, const ImageGray& image1,
                           const ImageGray& image2, const std::vector<RawCorner>& points1,
                           const std::vector<RawCorner>& points2, const std::vector<bool>& mask,
                           ImageRGB& canvas);
// Overlaid: on image 2, a line from each point of image 1 to its match.
bool DrawMatchesOverlaid(const std::vector<IndexMatch>& matches, const ImageGray& image1, const ImageGray& image2,
                         const std::vector<RawCorner>& points1, const std::vector<RawCorner>& points2,
                         const std::vector<bool>& mask, ImageRGB& canvas);

}  // namespace KYRVision
