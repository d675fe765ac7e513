/*
 * Lays out a version-2 symbol both in the pixels of its image and in normalised model units. build
 * derives every module, the three finder patterns and the alignment pattern from the block size
 * and the sampled bits, converting each point with toModel. PlacePattern places each pattern as
 * three concentric squares. The finder squares are then rotated so that corner 0 faces the symbol
 * centre, and FinderCrossRatio relies on that order when it picks the top-edge corners.
 */
#include "KYRSDK/ObjectTracker/Target/QRCodeTargetModel.h"


namespace KYRSDK {
namespace QRCodeTargetVer2 {

const char* const kFinderPatternText =
    "0000000"
    "0111110"
    "0100010"
    "0100010"
    "0100010"
    "0111110"
    "0000000";
const char* const kAlignmentPatternText =
    "00000"
    "01110"
    "01010"
    "01110"
    "00000";

namespace {

template <int N>
std::bitset<N * N> PatternBits(const char* text) {
  std::bitset<N * N> bits;
  for (int k = 0; k < N * N; ++k) bits[k] = text[N * N - 1 - k] == '1';
  return bits;
}

// Each finder square starts at the corner nearest the symbol centre, keeping
// the cyclic order; indices name the old corners (0 TL, 1 TR, 2 BR, 3 BL).
constexpr std::array<std::array<int, 4>, 3> kFinderCornerOrder{{{2, 3, 0, 1}, {3, 0, 1, 2}, {1, 2, 3, 0}}};

template <typename Quad>
Quad Reordered(const Quad& quad, const std::array<int, 4>& order) {
  Quad out;
  for (int i = 0; i < 4; ++i) out[i] = quad[order[i]];
  return out;
}

}  // namespace

// A default-built model already holds the alignment bits; build places them again.
QRCodeTarget::QRCodeTarget() { mAlignmentPattern.mBits = PatternBits<5>(kAlignmentPatternText); }

Eigen::Vector3d QRCodeTarget::toModel(const Eigen::Vector2d& pixel) const {
  const double J = mSymbolSize.x();
  // Pixel 0 maps to -0.5 and pixel J to 0.5; with p = 15, J = 375 and pixel 187.5 maps to 0.
  return Eigen::Vector3d((pixel.x() - J / 2) / J, (pixel.y() - J / 2) / J, 0.0);
}

namespace {

template <int N>
void PlacePattern(const QRCodeTarget& model, int c0, int r0, const char* text, QRCodePattern<N>& pattern) {
  const double p = model.mPixelPerModule;
  for (int k = 0; k < N; ++k)
    for (int j = 0; j < N; ++j) pattern.mCells[k * N + j] = Eigen::Vector2i(c0 + j, r0 + k);
  const Eigen::Vector2d d(p * c0, p * r0);
  pattern.mTopLeftPixel = d;
  pattern.mTopLeftModel = model.toModel(d);
  pattern.mCenterPixel = d + Eigen::Vector2d::Constant(N * p / 2);
  pattern.mCenterModel = model.toModel(pattern.mCenterPixel);
  for (int k = 0; k < 3; ++k) {
    // Square k runs from k to N - k modules inside the pattern; for a finder with p = 15, square 1
    // spans pixels 15 to 90 from the pattern's top-left.
    const double lo = k * p, hi = (N - k) * p;
    pattern.mSquaresPixel[k] = {d + Eigen::Vector2d(lo, lo), d + Eigen::Vector2d(hi, lo),
                                d + Eigen::Vector2d(hi, hi), d + Eigen::Vector2d(lo, hi)};
    for (int c = 0; c < 4; ++c) pattern.mSquaresModel[k][c] = model.toModel(pattern.mSquaresPixel[k][c]);
  }
  pattern.mBits = PatternBits<N>(text);
}

}  // namespace

void QRCodeTarget::build(const std::string& name, const Eigen::Vector2d& physicalSize, int pixelPerModule,
                         const ModuleBits& bits) {
  const double p = pixelPerModule;
  const double J = kModulesPerSide * p;
  mName = name;
  mPhysicalSize = physicalSize;
  mModelSize = Eigen::Vector2d(1.0, 1.0);
  mPixelPerModule = p;
  mSymbolSize = Eigen::Vector2d(J, J);
  mCenterPixel = Eigen::Vector2d(J / 2, J / 2);
  mCenterModel = Eigen::Vector3d::Zero();
  mCornersPixel = {Eigen::Vector2d(0, 0), Eigen::Vector2d(J, 0), Eigen::Vector2d(J, J), Eigen::Vector2d(0, J)};
  for (int c = 0; c < 4; ++c) mCornersModel[c] = toModel(mCornersPixel[c]);
  mModuleBits = bits;

  // Corners sit on pixel centres, so a module spans p - 1; with p = 15, module (col 2, row 3) has
  // corners from (30, 45) to (44, 59) and centre (37, 52).
  const double m = p - 1;
  for (int row = 0; row < kModulesPerSide; ++row) {
    for (int col = 0; col < kModulesPerSide; ++col) {
      const int i = row * kModulesPerSide + col;
      QRCodeModule& module = mModules[i];
      const double x = p * col, y = p * row;
      // The bits mark light modules, so the value is inverted: a set bit gives 0.
      module.mValue = bits[i] ? 0 : 1;
      module.mCol = col;
      module.mRow = row;
      module.mCenterPixel = Eigen::Vector2d(x + m / 2, y + m / 2);
      module.mCenterModel = toModel(module.mCenterPixel);
      module.mCornersPixel = {Eigen::Vector2d(x, y), Eigen::Vector2d(x + m, y), Eigen::Vector2d(x + m, y + m),
                              Eigen::Vector2d(x, y + m)};
      for (int c = 0; c < 4; ++c) module.mCornersModel[c] = toModel(module.mCornersPixel[c]);
    }
  }

  for (int f = 0; f < 3; ++f) {
    QRCodeFinderPattern& finder = mFinderPatterns[f];
    PlacePattern(*this, kFinderOrigins[f][0], kFinderOrigins[f][1], kFinderPatternText, finder);
    for (int k = 0; k < 3; ++k) {
      // Finder 0 takes old corner 2 first, finder 1 old corner 3 and finder 2 old corner 1, in
      // each case the corner nearest the centre. Pixel and model quads are reordered alike so they
      // stay paired.
      finder.mSquaresPixel[k] = Reordered(finder.mSquaresPixel[k], kFinderCornerOrder[f]);
      finder.mSquaresModel[k] = Reordered(finder.mSquaresModel[k], kFinderCornerOrder[f]);
    }
  }
  PlacePattern(*this, kAlignmentOrigin[0], kAlignmentOrigin[1], kAlignmentPatternText, mAlignmentPattern);
}

double FinderCrossRatio(const QRCodeTarget& model) {
  // After reordering, outer-square corners 2, 3 of finder 0 and 1, 2 of finder 1
  // are the top-edge points at 0, 7, 18 and 25 modules.
  const ModelQuad& first = model.mFinderPatterns[0].mSquaresModel[0];
  const ModelQuad& second = model.mFinderPatterns[1].mSquaresModel[0];
  const Eigen::Vector2d A = first[2].head<2>(), B = first[3].head<2>();
  const Eigen::Vector2d C = second[1].head<2>(), D = second[2].head<2>();
  // The squared distances give the square of the usual cross ratio. With A, B, C and D at 0, 7, 18
  // and 25 modules it is about 1.388, and it does not depend on p because the scale cancels.
  return ((C - A).squaredNorm() * (D - B).squaredNorm()) / ((C - B).squaredNorm() * (D - A).squaredNorm());
}

}  // namespace QRCodeTargetVer2
}  // namespace KYRSDK
