/*
 * Times image operations on random frames. FrameSizes registers four runs for each benchmark: 640
 * x 480 and 1280 x 960, each with AVX2 on and then off. Run builds the frame from the first two
 * arguments, enters the scalar path for the whole benchmark when the third argument is 0, times
 * body, and reports bytes per second from the source size. Output images and scratch buffers are
 * declared outside the lambdas, so every iteration writes into the same objects.
 */
#include <benchmark/benchmark.h>

#include "KYRVision/Core/Simd.h"
#include "KYRVision/Image/ImageOP.h"
#include "KYRVision/Image/ImagePyramid.h"
#include "support/TestSupport.h"

// Frame-sized inputs (640 x 480 and 1280 x 960); the second argument picks the
// AVX2 path (1) or the scalar path (0). Throughput counts the source bytes.

using namespace KYRVision;

namespace {

void FrameSizes(benchmark::internal::Benchmark* b) {
  for (int avx2 : {1, 0}) {
    // The argument order is {width, height, avx2}, which is what Frame and Run read as range(0),
    // range(1) and range(2).
    b->Args({640, 480, avx2});
    b->Args({1280, 960, avx2});
  }
}

template <typename P>
Image<P> Frame(const benchmark::State& state) {
  // Seed 7 gives the same content for a given size and pixel type.
  return KYRTest::RandomImage<P>(int(state.range(0)), int(state.range(1)), 7);
}

// Runs `body` per iteration on the path the arguments choose.
template <typename P, typename Body>
void Run(benchmark::State& state, Body body) {
  const Image<P> frame = Frame<P>(state);
  // The unique_ptr creates a ScopedScalarPath only when range(2) is 0, and that scope lasts until
  // Run returns, covering the timed loop.
  std::unique_ptr<ScopedScalarPath> scalar;
  if (state.range(2) == 0) scalar = std::make_unique<ScopedScalarPath>();
  for (auto _ : state) body(frame);
  // For example, an RGB 640 x 480 frame counts 640 * 480 * 3 = 921600 bytes per iteration, and a
  // grey frame of the same size counts 307200.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * frame.width() * frame.height() * std::int64_t(sizeof(P)));
}

void RGBToGray(benchmark::State& state) {
  ImageGray grey;
  Run<PixelRGB>(state, [&](const ImageRGB& f) { benchmark::DoNotOptimize(ConvertRGBToGray(f, grey)); });
}

void RGBAToRGB(benchmark::State& state) {
  ImageRGB rgb;
  Run<PixelRGBA>(state, [&](const ImageRGBA& f) { benchmark::DoNotOptimize(ConvertRGBAToRGB(f, rgb)); });
}

void GaussianBlurFloat5(benchmark::State& state) {
  ImageGray out;
  FilterScratch scratch;
  Run<PixelGray>(state, [&](const ImageGray& f) {
    benchmark::DoNotOptimize(GaussianBlur(f, out, 5, false, &scratch, true, 1.0));
  });
}

void GaussianBlurFixed3(benchmark::State& state) {
  ImageGray out;
  FilterScratch scratch;
  Run<PixelGray>(state, [&](const ImageGray& f) {
    benchmark::DoNotOptimize(GaussianBlur(f, out, 3, true, &scratch, true, 0.2));
  });
}

void BoxFilter5(benchmark::State& state) {
  Run<PixelGray>(state, [&](const ImageGray& f) { benchmark::DoNotOptimize(BoxFilter(f, 5)); });
}

void HalfDownsampling(benchmark::State& state) {
  ImageGray out;
  Run<PixelGray>(state, [&](const ImageGray& f) {
    // Halves the size, so 640 x 480 becomes 320 x 240 and 1280 x 960 becomes 640 x 480.
    out.resize(f.width() / 2, f.height() / 2);
    benchmark::DoNotOptimize(DownsampleHalf(f, out));
  });
}

void TwoThirdsDownsampling(benchmark::State& state) {
  ImageGray out;
  Run<PixelGray>(state, [&](const ImageGray& f) {
    // Integer arithmetic truncates: 640 x 480 gives 422 x 316, and 1280 x 960 gives 844 x 633.
    out.resize(f.width() * 66 / 100, f.height() * 66 / 100);
    benchmark::DoNotOptimize(DownsampleTwoThirds(f, out));
  });
}

// The frame pyramid of the default configuration: 4 levels, factor 0.5.
void FramePyramid(benchmark::State& state) {
  // Built once, outside the lambda, so each iteration rebuilds the levels into the same pyramid
  // object.
  ImagePyramid pyramid(4, 0.5);
  Run<PixelGray>(state, [&](const ImageGray& f) { benchmark::DoNotOptimize(pyramid.build(f)); });
}

void IntegralImage(benchmark::State& state) {
  ImageU64 table;
  Run<PixelGray>(state, [&](const ImageGray& f) {
    // Recreates the table only when the size differs, which happens on the first iteration, so
    // allocation stays out of the later timed runs.
    if (table.mSize != f.mSize) table.create(f.mSize);
    benchmark::DoNotOptimize(ComputeIntegralImage(f, {0, 0}, {0, 0}, table));
  });
}

void ThresholdFrame(benchmark::State& state) {
  ImageGray out;
  Run<PixelGray>(state, [&](const ImageGray& f) { benchmark::DoNotOptimize(ThresholdBinary(f, out, 128)); });
}

}  // namespace

BENCHMARK(RGBToGray)->Apply(FrameSizes);
BENCHMARK(RGBAToRGB)->Apply(FrameSizes);
BENCHMARK(GaussianBlurFloat5)->Apply(FrameSizes);
BENCHMARK(GaussianBlurFixed3)->Apply(FrameSizes);
BENCHMARK(BoxFilter5)->Apply(FrameSizes);
BENCHMARK(HalfDownsampling)->Apply(FrameSizes);
BENCHMARK(TwoThirdsDownsampling)->Apply(FrameSizes);
BENCHMARK(FramePyramid)->Apply(FrameSizes);
BENCHMARK(IntegralImage)->Apply(FrameSizes);
BENCHMARK(ThresholdFrame)->Apply(FrameSizes);
