/*
 * Supplies the RANSAC driver's helpers. Iteration bounds and inlier counts are computed in double
 * and saturated into 64-bit counts. BuildSamplingPools lays out growing index prefixes. DrawSample
 * shuffles a pool and hands out consecutive slices of it until too few indices remain.
 */
#include "KYRVision/Estimator/Ransac.h"

#include <cmath>

namespace KYRVision {

namespace {

constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();

// Truncates a non-negative count; NaN and infinities never reach the conversion.
std::uint64_t SaturatingCount(double value, std::uint64_t ifUndefined) {
  if (std::isnan(value)) return ifUndefined;
  // −inf, from inlier ratio 0 in RansacIterationBound, maps to ifUndefined; zero and negative
  // values give 0.
  if (value <= 0) return value == -std::numeric_limits<double>::infinity() ? ifUndefined : 0;
  // 2^64 is exact in double and every smaller double fits in uint64, so the conversion below is
  // defined.
  if (value >= 18446744073709551616.0) return kMaxCount;  // 2^64
  return std::uint64_t(value);
}

// Uniform in [0, bound] without modulo bias.
std::uint64_t UniformIndex(std::mt19937& generator, std::uint64_t bound) {
  return std::uniform_int_distribution<std::uint64_t>(0, bound)(generator);
}

}  // namespace

SamplingPool SamplingPool::prefix(std::size_t size) {
  SamplingPool pool;
  pool.indices.resize(size);
  for (std::size_t i = 0; i < size; ++i) pool.indices[i] = i;
  pool.cursor = size;
  return pool;
}

std::uint64_t RansacIterationBound(double confidence, double inlierRatio, int sampleSize) {
  // Example: confidence 0.99, ratio 0.5 and sample 4 give ln 0.01 / ln 0.9375 ≈ 71.4, so 71. Ratio
  // 1 gives −0 and thus 0.
  const double k = std::log(1.0 - confidence) / std::log(1.0 - std::pow(inlierRatio, sampleSize));
  // No inliers gives log(1 - p) / 0 = -inf: no number of iterations suffices.
  return SaturatingCount(k, kMaxCount);
}

std::uint64_t InlierCountForRatio(std::uint64_t m, double ratio) { return SaturatingCount(double(m) * ratio, 0); }

std::vector<SamplingPool> BuildSamplingPools(std::int32_t growth, std::uint64_t n, std::uint64_t count,
                                             std::uint64_t minSize) {
  std::vector<SamplingPool> pools;
  if (count == 0 || (growth != 0 && growth != 1)) return pools;
  // Empty steps would only add empty pools; at most n pools are ever needed.
  if (growth == 0) {
    // Example: n = 100, count 5, minSize 15 gives step 20 and pools of 20, 40, 60, 80 and 100.
    const std::uint64_t step = std::max<std::uint64_t>({minSize, n / count, 1});
    for (std::uint64_t i = 0; i < count; ++i) {
      const bool last = i == count - 1 || step > n / (i + 1);  // (i + 1) * step >= n, without overflow
      const std::uint64_t size = last ? n : (i + 1) * step;
      pools.push_back(SamplingPool::prefix(size));
      if (size == n) break;
    }
  } else {
    // Shifting a 64-bit value by 64 or more is undefined, hence the explicit 0.
    const std::uint64_t shifted = count >= 64 ? 0 : (n >> count);
    // Example: n = 100, count 5, minSize 15 gives pools of 15, 30, 60, then 100 once doubling
    // passes n / 2.
    std::uint64_t size = std::max<std::uint64_t>({minSize, shifted, 1});
    for (std::uint64_t i = 0; i < count; ++i) {
      const bool last = i == count - 1 || size >= n;
      pools.push_back(SamplingPool::prefix(last ? n : size));
      if (last) break;
      size = size > n / 2 ? n : size * 2;
    }
  }
  return pools;
}

bool DrawSample(SamplingPool& pool, std::size_t count, std::mt19937& generator, IndexList& sample) {
  const std::size_t m = pool.size();
  if (m < count) return false;
  // With m = 15 and count 4, draws take cursors 0, 4 and 8, and the fourth draw reshuffles;
  // indices repeat only across shuffles.
  if (pool.cursor > m || m - pool.cursor < count) {
    // Fisher-Yates from the front.
    for (std::size_t i = 0; i + 1 < m; ++i)
      std::swap(pool.indices[i], pool.indices[i + UniformIndex(generator, m - 1 - i)]);
    pool.cursor = 0;
  }
  sample.assign(pool.indices.begin() + std::ptrdiff_t(pool.cursor),
                pool.indices.begin() + std::ptrdiff_t(pool.cursor + count));
  pool.cursor += count;
  return true;
}

}  // namespace KYRVision
