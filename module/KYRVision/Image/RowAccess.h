#pragma once

// Helpers shared by the per-pixel operations: destination preparation and
// walking the rows of two images of the same size.

#include <cstddef>

#include "KYRVision/Image/Image.h"

namespace KYRVision {
namespace detail {

// An empty destination gets a new buffer of `size`; a non-empty one must
// already have that size.
template <typename P>
bool PrepareDestination(const Eigen::Vector2i& size, Image<P>& destination) {
  if (destination.empty()) {
    destination.create(size);
    return true;
  }
  return destination.mSize == size;
}

// Calls rowFn(sourceRow, destinationRow, pixelCount): once for two packed
// images, once per row otherwise (views).
template <typename S, typename D, typename F>
void ForEachRow(const Image<S>& source, Image<D>& destination, F&& rowFn) {
  const int w = source.width(), h = source.height();
  if (source.isContiguous() && destination.isContiguous()) {
    rowFn(source.mData, destination.mData, std::size_t(w) * std::size_t(h));
    return;
  }
  for (int y = 0; y < h; ++y) rowFn(source.row(y), destination.row(y), std::size_t(w));
}

template <typename P>
const std::uint8_t* Bytes(const P* pixels) {
  return reinterpret_cast<const std::uint8_t*>(pixels);
}
template <typename P>
std::uint8_t* Bytes(P* pixels) {
  return reinterpret_cast<std::uint8_t*>(pixels);
}

}  // namespace detail
}  // namespace KYRVision
