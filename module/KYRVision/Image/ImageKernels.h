#pragma once

// Row kernels behind the image operations. The kernels of this namespace pick
// the AVX2 path when UseAvx2() allows it. Each AVX2 kernel processes a prefix
// of the row that it can do without reading or writing past the row, returns
// how many outputs it wrote, and leaves the rest to the scalar kernel, so both
// paths share the tail code and give identical results.

#include <cstddef>
#include <cstdint>

namespace KYRVision {
namespace kernels {

struct GrayWeights {
  std::int16_t r, g, b;
};

void GrayFromRGB(const std::uint8_t* rgb, std::uint8_t* gray, std::size_t count, GrayWeights w);
void GrayFromRGBA(const std::uint8_t* rgba, std::uint8_t* gray, std::size_t count, GrayWeights w);
void RGBFromRGBA(const std::uint8_t* rgba, std::uint8_t* rgb, std::size_t count);
void Threshold(const std::uint8_t* source, std::uint8_t* destination, std::size_t count, std::uint8_t t);
void ThresholdScalar(const std::uint8_t* source, std::uint8_t* destination, std::size_t count, std::uint8_t t);

// One output row of 2 x 2 means from two source rows.
void DownsampleHalfRow(const std::uint8_t* row0, const std::uint8_t* row1, std::uint8_t* out, std::size_t count);
// One output row of the two-thirds sampler: `light` is the source row of
// weight 1, `heavy` the row of weight 2; sourceWidth bounds the column reads.
void DownsampleTwoThirdsRow(const std::uint8_t* light, const std::uint8_t* heavy, std::uint8_t* out,
                            std::size_t count, std::size_t sourceWidth);

// Floating-point Gaussian: horizontal pass writes temporary[x] for x in
// [radius, width - radius); vertical pass writes out[x] for x in [begin, end)
// from 2 * radius + 1 temporary rows.
void GaussianFloatHorizontal(const std::uint8_t* source, double* temporary, int width, const double* taps,
                             int radius);
void GaussianFloatVertical(const double* const* rows, std::uint8_t* out, int begin, int end, const double* taps,
                           int radius);
// Fixed-point Gaussian: every column of the row, neighbours outside count as 0.
void GaussianFixedHorizontal(const std::uint8_t* source, std::uint8_t* temporary, int width,
                             const std::int32_t* taps, int radius);
void GaussianFixedVertical(const std::uint8_t* const* rows, std::uint8_t* out, int width, const std::int32_t* taps,
                           int radius);

// Box filter, vertical pass: column sums gain the entering row and lose the
// leaving one (either may be null), then out = sums / k through the reciprocal
// from BoxReciprocal, exact for sums up to 255 * k.
std::uint32_t BoxReciprocal(std::uint32_t k);
void BoxColumnStep(std::uint32_t* sums, const std::uint8_t* entering, const std::uint8_t* leaving,
                   std::uint8_t* out, std::size_t count, std::uint32_t reciprocal);

// One row of a summed-area table: out[x] = prefix sum of source[0..x] (squared
// when `squared`) plus previous[x] (previous may be null for the first row).
void IntegralRow(const std::uint8_t* source, const std::uint64_t* previous, std::uint64_t* out, std::size_t count,
                 bool squared);

namespace avx2 {
std::size_t GrayFromRGB(const std::uint8_t* rgb, std::uint8_t* gray, std::size_t count, GrayWeights w);
std::size_t GrayFromRGBA(const std::uint8_t* rgba, std::uint8_t* gray, std::size_t count, GrayWeights w);
std::size_t RGBFromRGBA(const std::uint8_t* rgba, std::uint8_t* rgb, std::size_t count);
std::size_t Threshold(const std::uint8_t* source, std::uint8_t* destination, std::size_t count, std::uint8_t t);
std::size_t DownsampleHalfRow(const std::uint8_t* row0, const std::uint8_t* row1, std::uint8_t* out,
                              std::size_t count);
std::size_t DownsampleTwoThirdsRow(const std::uint8_t* light, const std::uint8_t* heavy, std::uint8_t* out,
                                   std::size_t count, std::size_t sourceWidth);
// Return the first column they did not write (begin when nothing was done).
// `widened` is scratch for `width` doubles, owned by the caller so that no
// standard-library code is instantiated with AVX2 flags.
int GaussianFloatHorizontal(const std::uint8_t* source, double* temporary, double* widened, int width,
                            const double* taps, int radius);
int GaussianFloatVertical(const double* const* rows, std::uint8_t* out, int begin, int end, const double* taps,
                          int radius);
int GaussianFixedHorizontal(const std::uint8_t* source, std::uint8_t* temporary, int width,
                            const std::int32_t* taps, int radius);
int GaussianFixedVertical(const std::uint8_t* const* rows, std::uint8_t* out, int width, const std::int32_t* taps,
                          int radius);
std::size_t BoxColumnStep(std::uint32_t* sums, const std::uint8_t* entering, const std::uint8_t* leaving,
                          std::uint8_t* out, std::size_t count, std::uint32_t reciprocal);
// Writes a prefix of the row and returns its length; `running` carries the row sum.
std::size_t IntegralRow(const std::uint8_t* source, const std::uint64_t* previous, std::uint64_t* out,
                        std::size_t count, bool squared, std::uint64_t& running);
}  // namespace avx2

}  // namespace kernels
}  // namespace KYRVision
