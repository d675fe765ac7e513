/*
 * Builds rotation-invariant binary descriptors from an image patch. The constructor fills the disc
 * row widths and can pre-rotate the test pattern for every whole degree. For each corner, the code
 * computes the orientation from the disc's intensity moments and turns it into an angle with
 * FastAtan2. It then rotates the test pattern, either exactly or by looking up the table at the
 * truncated degree. The rotated tests run through the AVX2 or scalar test kernel, which give the
 * same bits. Corners near the border get no descriptor, and the output is then left untouched.
 */
#include "KYRVision/Feature/RotatedBriefPattern.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "KYRVision/Core/Simd.h"
#include "KYRVision/Feature/BriefTests.h"
#include "KYRVision/Feature/OrientationMoments.h"

namespace KYRVision {
namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// The gather path reads 4 bytes per sample, so it needs a row below the
// lowest one sampled; the scalar path gives the same bits everywhere.
void RunTests(const ImageGray& image, int x, int y, const std::int8_t* tests, BinaryDescriptor& descriptor) {
  const std::uint8_t* centre = &image.at(x, y)[0];
  // The last sampled row is y + kBorder, so the gather path needs at least one more image row
  // after it.
  const bool rowBelowSamples = y + RotatedBriefPattern::kBorder < image.height() - 1;
  // The gather path is taken only for row strides up to 32767, the largest signed 16-bit value.
  if (UseAvx2() && rowBelowSamples && image.mRowPixels <= 32767)
    RunBriefTestsAvx2(centre, image.mRowPixels, tests, descriptor);
  else
    RunBriefTestsScalar(centre, image.mRowPixels, tests, descriptor);
}

bool OutsideDescriptorArea(const ImageGray& image, int x, int y) {
  const int b = RotatedBriefPattern::kBorder;
  // With width 100, x from 18 to 81 passes.
  return x < b || y < b || x >= image.width() - b || y >= image.height() - b;
}

}  // namespace

float FastAtan2(std::int32_t y, std::int32_t x) {
  // A zero moment pair, as from a uniform disc, gives angle 0.
  if (x == 0 && y == 0) return 0.0f;
  const float a = float(std::abs(x)), b = float(std::abs(y));
  // t lies in [0, 1], the range where the polynomial is used.
  const float t = std::min(a, b) / std::max(a, b);
  const float t2 = t * t;
  // For x = y = 1, t = 1 and r is about 0.7852, close to pi/4.
  const float r = t + t * t2 * (t2 * (t2 * -0.046496473f + 0.15931422f) - 0.32762277f);
  // When |y| > |x|, the angle is pi/2 minus the angle for the swapped ratio.
  float angle = a < b ? 1.5707964f - r : r;
  // Mirrors into the left half, then into the lower half by sign.
  if (x < 0) angle = kPi - angle;
  if (y < 0) angle = -angle;
  return angle;
}

RotatedBriefPattern::RotatedBriefPattern(bool buildTable) {
  // Rows 0 .. 11 from the circle; the rest mirror the columns so the disc is
  // symmetric under swapping u and v.
  constexpr int kLastRoundedRow = 11;
  // Row widths round sqrt(225 - v^2): 15 for v = 0, 10 for v = 11.
  for (int v = 0; v <= kLastRoundedRow; ++v)
    umax[v] = std::int32_t(std::lround(std::sqrt(double(kDiscRadius * kDiscRadius - v * v))));
  // Each row v from 15 down takes the count of leading rows that share a width, e.g. rows 0 .. 3
  // all have width 15, so umax[15] = 3. Row 11 is rewritten with its rounded value 10.
  for (int v = kDiscRadius, v0 = 0; v >= kLastRoundedRow; --v) {
    while (umax[v0] == umax[v0 + 1]) ++v0;
    umax[v] = v0;
    ++v0;
  }
  if (buildTable) buildRotationTable();
}

void RotatedBriefPattern::buildRotationTable() {
  // Replaces any earlier table, so building twice still leaves exactly 360 entries.
  rotatedPatterns.assign(360, RotatedTests{});
  for (int degree = 0; degree < 360; ++degree) {
    const float theta = float(degree) * kPi / 180.0f;
    const float s = std::sin(theta), c = std::cos(theta);
    RotatedTests& rotated = rotatedPatterns[std::size_t(degree)];
    // Each test has two points of (x, y), hence four entries per test and steps of two.
    for (int i = 0; i < 4 * kBriefTestCount; i += 2) {
      const float px = kBriefTestPattern[i], py = kBriefTestPattern[i + 1];
      // Formed in single precision, rounded in double precision.
      rotated[i] = std::int8_t(int(double(c * px - s * py) + 0.5));
      // int() truncates toward zero after adding 0.5, so 2.7 becomes 3 and -2.7 becomes -2.
      rotated[i + 1] = std::int8_t(int(double(s * px + c * py) + 0.5));
    }
  }
}

float RotatedBriefPattern::computeOrientation(const ImageGray& image, int x, int y) const {
  const int r = kDiscRadius;
  // A disc reaching past an edge gives 0, the same value as a uniform disc.
  if (x < r || y < r || x >= image.width() - r || y >= image.height() - r) return 0.0f;
  const std::uint8_t* centre = &image.at(x, y)[0];
  // The vector path reads one column beyond the disc on the right.
  const DiscMoments m = UseAvx2() && x + r + 1 < image.width()
                            ? OrientationMomentsAvx2(centre, image.mRowPixels, umax)
                            : OrientationMomentsScalar(centre, image.mRowPixels, umax);
  // The moments point from the centre toward the intensity centroid, whose direction is the
  // orientation.
  return FastAtan2(m.m01, m.m10);
}

bool RotatedBriefPattern::compute(const ImageGray& image, int x, int y, BinaryDescriptor& descriptor) const {
  if (OutsideDescriptorArea(image, x, y)) return false;
  const float theta = computeOrientation(image, x, y);
  const float s = std::sin(theta), c = std::cos(theta);
  RotatedTests rotated;
  // Rotates by the exact angle, which the table reaches only to the whole degree.
  for (int i = 0; i < 4 * kBriefTestCount; i += 2) {
    const float px = kBriefTestPattern[i], py = kBriefTestPattern[i + 1];
    // Formed and rounded in single precision, whereas the table rounds in double.
    rotated[i] = std::int8_t(int(c * px - s * py + 0.5f));
    rotated[i + 1] = std::int8_t(int(s * px + c * py + 0.5f));
  }
  RunTests(image, x, y, rotated.data(), descriptor);
  return true;
}

int RotatedBriefPattern::DegreeOf(float angle) {
  // Moves negative angles up by 2 pi, so the result lies in [0, 2 pi].
  const float positive = angle < 0.0f ? angle + kTwoPi : angle;
  // Truncates, e.g. 0.5 radians gives 28.6 and degree 28.
  const int degree = int(positive * 180.0f / kPi);
  // A value that reaches 360 after rounding wraps to 0.
  return degree < 0 || degree > 359 ? 0 : degree;
}

bool RotatedBriefPattern::computeFromTable(const ImageGray& image, int x, int y,
                                           BinaryDescriptor& descriptor) const {
  // A pattern made without the table has an empty rotatedPatterns and always gives false here.
  if (rotatedPatterns.size() != 360 || OutsideDescriptorArea(image, x, y)) return false;
  const int degree = DegreeOf(computeOrientation(image, x, y));
  RunTests(image, x, y, rotatedPatterns[std::size_t(degree)].data(), descriptor);
  return true;
}

}  // namespace KYRVision
