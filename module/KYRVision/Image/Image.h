#pragma once

#include <Eigen/Core>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "KYRVision/Image/Pixel.h"

namespace KYRVision {

// A rectangle of pixels over a shared buffer. Copies and views share pixels;
// only clone() copies them. Pixel (x, y) is mData[y * mRowPixels + x].
template <typename P>
class Image {
 public:
  using PixelType = P;
  using Scalar = typename P::Scalar;
  static constexpr int kChannels = P::kChannels;

  std::int32_t mChannels = 0;
  std::int32_t mRowBytes = 0;
  Eigen::Vector2i mSize = Eigen::Vector2i::Zero();
  std::int64_t mPixelCount = 0;
  std::int32_t mRowPixels = 0;
  P* mData = nullptr;
  Eigen::Vector2i mOffset = Eigen::Vector2i::Zero();
  std::shared_ptr<std::vector<P>> mBuffers;

  Image() = default;
  explicit Image(const Eigen::Vector2i& size) { create(size); }
  Image(const Eigen::Vector2i& size, const P& value) {
    create(size);
    std::fill(mBuffers->begin(), mBuffers->end(), value);
  }
  Image(int width, int height) : Image(Eigen::Vector2i(width, height)) {}
  Image(int width, int height, const P& value) : Image(Eigen::Vector2i(width, height), value) {}

  int width() const { return mSize.x(); }
  int height() const { return mSize.y(); }
  const Eigen::Vector2i& size() const { return mSize; }
  bool empty() const { return !mBuffers || std::int64_t(mSize.x()) * mSize.y() == 0; }
  // Rows follow each other without gaps (created, cloned or resized images).
  bool isContiguous() const {
    return mBuffers && mPixelCount == std::int64_t(mSize.x()) * mSize.y() && mRowPixels == mSize.x();
  }

  P* row(int y) { return mData + std::int64_t(y) * mRowPixels; }
  const P* row(int y) const { return mData + std::int64_t(y) * mRowPixels; }
  P& at(int x, int y) { return row(y)[x]; }
  const P& at(int x, int y) const { return row(y)[x]; }
  bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < mSize.x() && y < mSize.y(); }

  // A new zeroed contiguous buffer; other holders of the old one keep it.
  void create(const Eigen::Vector2i& size) {
    assert(size.x() >= 0 && size.y() >= 0);
    mBuffers = ZeroedBuffer(std::size_t(std::int64_t(size.x()) * size.y()));
    setContiguousLayout(size);
  }
  void create(int width, int height) { create(Eigen::Vector2i(width, height)); }

  Image clone() const {
    Image copy;
    if (empty()) return copy;
    copy.create(mSize);
    if (isContiguous() && mOffset.isZero()) {
      std::memcpy(copy.mData, mData, std::size_t(mPixelCount) * sizeof(P));
    } else {
      for (int y = 0; y < height(); ++y)
        std::memcpy(copy.row(y), row(y), std::size_t(width()) * sizeof(P));
    }
    return copy;
  }

  // A view of a sub-rectangle; an invalid rectangle gives the all-zero empty image.
  Image roi(int x, int y, int w, int h) const {
    const int W = width(), H = height();
    if (w <= 0 || h <= 0 || x < 0 || y < 0 || x >= W || y >= H || x > W - w || y > H - h) return Image();
    Image view = *this;
    view.mSize = Eigen::Vector2i(w, h);
    view.mOffset = mOffset + Eigen::Vector2i(x, y);
    view.mData = mData + std::int64_t(y) * mRowPixels + x;
    return view;
  }

  // Reuses the buffer when this image is its only holder; a shared buffer is
  // detached instead, so other images never keep a stale pixel pointer.
  void resize(const Eigen::Vector2i& size) {
    if (size == mSize) return;
    if (!mBuffers || mBuffers.use_count() > 1) {
      create(size);
      return;
    }
    mBuffers->resize(std::size_t(std::int64_t(size.x()) * size.y()), P{});
    setContiguousLayout(size);
  }
  void resize(int width, int height) { resize(Eigen::Vector2i(width, height)); }

  void fill(const P& value) {
    for (int y = 0; y < height(); ++y) std::fill(row(y), row(y) + width(), value);
  }

 private:
  // A buffer of `count` zero pixels. It is copied from a block of zeros because
  // the library copies trivial types with memmove but fills them element by element.
  static std::shared_ptr<std::vector<P>> ZeroedBuffer(std::size_t count) {
    static const P kZeros[4096] = {};
    auto buffer = std::make_shared<std::vector<P>>();
    buffer->reserve(count);
    while (buffer->size() < count) {
      const std::size_t take = std::min<std::size_t>(4096, count - buffer->size());
      buffer->insert(buffer->end(), kZeros, kZeros + take);
    }
    return buffer;
  }

  void setContiguousLayout(const Eigen::Vector2i& size) {
    mChannels = kChannels;
    mRowBytes = size.x() * std::int32_t(sizeof(P));
    mSize = size;
    mPixelCount = std::int64_t(size.x()) * size.y();
    mRowPixels = size.x();
    mOffset.setZero();
    mData = mBuffers->data();
  }
};

using ImageGray = Image<PixelGray>;
using ImageRGB = Image<PixelRGB>;
using ImageRGBA = Image<PixelRGBA>;
using ImageU64 = Image<PixelU64>;
using ImageInt2 = Image<PixelInt2>;
using ImageDouble = Image<PixelDouble>;

}  // namespace KYRVision
