#pragma once

#include <Eigen/Core>

#include <array>
#include <bitset>
#include <cstdint>
#include <string>

namespace KYRSDK {
namespace QRCodeTargetVer2 {

// A version-2 symbol: 25 x 25 modules, three finder patterns, one alignment pattern.
constexpr int kModulesPerSide = 25;
constexpr int kModuleCount = kModulesPerSide * kModulesPerSide;

using ModuleBits = std::bitset<kModuleCount>;
using PixelQuad = std::array<Eigen::Vector2d, 4>;
using ModelQuad = std::array<Eigen::Vector3d, 4>;

// One module. Its corners are the centres of its outermost pixels, so the
// quad has side p - 1; corners run top-left, top-right, bottom-right, bottom-left.
struct QRCodeModule {
  std::uint8_t mValue = 0;  // 1 dark, 0 light
  std::int32_t mCol = 0;
  std::int32_t mRow = 0;
  Eigen::Vector2d mCenterPixel = Eigen::Vector2d::Zero();
  Eigen::Vector3d mCenterModel = Eigen::Vector3d::Zero();
  PixelQuad mCornersPixel{};
  ModelQuad mCornersModel{};
};

// An N x N pattern (finder N = 7, alignment N = 5) with its three concentric
// squares on module boundaries, square k inset by k modules.
template <int N>
struct QRCodePattern {
  static constexpr int kSide = N;
  std::array<Eigen::Vector2i, N * N> mCells{};  // (col, row), row by row
  Eigen::Vector2d mTopLeftPixel = Eigen::Vector2d::Zero();
  Eigen::Vector3d mTopLeftModel = Eigen::Vector3d::Zero();
  Eigen::Vector2d mCenterPixel = Eigen::Vector2d::Zero();
  Eigen::Vector3d mCenterModel = Eigen::Vector3d::Zero();
  std::array<PixelQuad, 3> mSquaresPixel{};
  std::array<ModelQuad, 3> mSquaresModel{};
  std::bitset<N * N> mBits;  // 1 light, 0 dark
};

using QRCodeFinderPattern = QRCodePattern<7>;
using QRCodeAlignmentPattern = QRCodePattern<5>;

// '0' dark, '1' light, row by row; bit k of a pattern is character N*N - 1 - k.
extern const char* const kFinderPatternText;
extern const char* const kAlignmentPatternText;

// Top-left modules of the finder patterns, in their stored order, and of the alignment pattern.
constexpr std::array<std::array<int, 2>, 3> kFinderOrigins{{{0, 0}, {18, 0}, {0, 18}}};
constexpr std::array<int, 2> kAlignmentOrigin{16, 16};

// The symbol model in pixels of the symbol image (origin top-left, y down) and
// in normalised model units: (pixel - J/2) / J with z = 0, J = 25 * p.
class QRCodeTarget {
 public:
  QRCodeTarget();

  // Fills every field from the sampled module bits (bit i set: module i light).
  void build(const std::string& name, const Eigen::Vector2d& physicalSize, int pixelPerModule,
             const ModuleBits& bits);

  Eigen::Vector3d toModel(const Eigen::Vector2d& pixel) const;

  std::string mName = "Default";
  Eigen::Vector2d mPhysicalSize = Eigen::Vector2d::Zero();
  Eigen::Vector2d mModelSize = Eigen::Vector2d::Zero();
  Eigen::Vector2d mCenterPixel = Eigen::Vector2d::Zero();
  Eigen::Vector3d mCenterModel = Eigen::Vector3d::Zero();
  double mPixelPerModule = 0.0;
  Eigen::Vector2d mSymbolSize = Eigen::Vector2d::Zero();
  PixelQuad mCornersPixel{};
  ModelQuad mCornersModel{};
  ModuleBits mModuleBits;
  std::array<QRCodeModule, kModuleCount> mModules{};
  std::array<QRCodeFinderPattern, 3> mFinderPatterns{};
  QRCodeAlignmentPattern mAlignmentPattern;
};

// The projective invariant of the top edge through the outer corners of the
// first two finder patterns; 18^4 / (11^2 * 25^2) for every built model.
double FinderCrossRatio(const QRCodeTarget& model);

}  // namespace QRCodeTargetVer2
}  // namespace KYRSDK
