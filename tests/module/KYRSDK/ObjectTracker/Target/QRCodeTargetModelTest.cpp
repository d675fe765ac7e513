/*
 * Checks the geometry that QRCodeTarget::build derives from a name, a physical size, a
 * pixels-per-module value and a 25 x 25 grid of module bits. Pixel coordinates run from the
 * symbol's top-left corner. Model coordinates subtract the symbol centre and divide by the symbol
 * side, so they are the same for every block size. The tests cover the default model, module and
 * pattern corners, finder and alignment cells and bits, and FinderCrossRatio.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "KYRSDK/ObjectTracker/Target/QRCodeTargetModel.h"

using namespace KYRSDK::QRCodeTargetVer2;

namespace {

constexpr double kTol = 1e-12;

void ExpectNear(const Eigen::Vector2d& actual, double x, double y) {
  EXPECT_NEAR(actual.x(), x, kTol);
  EXPECT_NEAR(actual.y(), y, kTol);
}

// Points on the target plane must carry z exactly 0.
void ExpectNear(const Eigen::Vector3d& actual, double x, double y) {
  ExpectNear(Eigen::Vector2d(actual.head<2>()), x, y);
  EXPECT_EQ(actual.z(), 0.0);
}

// Module 7 of row 3 light, everything else dark: shows the bit-to-module mapping.
QRCodeTarget BuildModel(int p) {
  ModuleBits bits;
  // Bits are indexed row * kModulesPerSide + column, and a true bit marks a light module.
  bits[3 * kModulesPerSide + 7] = true;
  QRCodeTarget model;
  model.build("marker", Eigen::Vector2d(0.2, 0.3), p, bits);
  return model;
}

}  // namespace

TEST(QRCodeTargetModel, CreatedEmptyWithAlignmentBitsOnly) {
  const QRCodeTarget model;
  EXPECT_EQ(model.mName, "Default");
  EXPECT_EQ(model.mPixelPerModule, 0.0);
  EXPECT_TRUE(model.mModuleBits.none());
  // Unbuilt modules hold value 0, whereas a build gives dark modules 1.
  EXPECT_EQ(model.mModules[624].mValue, 0);
  EXPECT_TRUE(model.mFinderPatterns[0].mBits.none());
  // Ring of dark, ring of light, dark centre.
  EXPECT_EQ(model.mAlignmentPattern.mBits.count(), 8u);
  // Index 12 is row 2, column 2 of the 5 x 5 pattern.
  EXPECT_FALSE(model.mAlignmentPattern.mBits[12]);
}

TEST(QRCodeTargetModel, SymbolGeometryForFifteenPixelModules) {
  const QRCodeTarget model = BuildModel(15);
  EXPECT_EQ(model.mName, "marker");
  ExpectNear(model.mPhysicalSize, 0.2, 0.3);
  ExpectNear(model.mModelSize, 1, 1);
  ExpectNear(model.mSymbolSize, 375, 375);
  // The centre is 25 * 15 / 2 = 187.5, and the model corners are ±0.5 because the 375-pixel side
  // maps to 1.
  ExpectNear(model.mCenterPixel, 187.5, 187.5);
  ExpectNear(model.mCornersPixel[2], 375, 375);
  ExpectNear(model.mCornersModel[0], -0.5, -0.5);
  ExpectNear(model.mCornersModel[1], 0.5, -0.5);
  ExpectNear(model.mCornersModel[3], -0.5, 0.5);
}

TEST(QRCodeTargetModel, ModulesUseTheirOutermostPixelCentres) {
  const QRCodeTarget model = BuildModel(15);
  const QRCodeModule& first = model.mModules[0];
  // Module corners sit on the centres of its outermost pixels, 0 and p - 1 = 14, not on the edges
  // at 0 and 15, and its centre is their midpoint 7.
  ExpectNear(first.mCornersPixel[0], 0, 0);
  ExpectNear(first.mCornersPixel[1], 14, 0);
  ExpectNear(first.mCornersPixel[2], 14, 14);
  ExpectNear(first.mCornersPixel[3], 0, 14);
  ExpectNear(first.mCenterPixel, 7, 7);
  // Model coordinate = (pixel - 187.5) / 375.
  ExpectNear(first.mCenterModel, (7 - 187.5) / 375, (7 - 187.5) / 375);
  ExpectNear(first.mCornersModel[2], (14 - 187.5) / 375, (14 - 187.5) / 375);

  const QRCodeModule& light = model.mModules[3 * 25 + 7];
  EXPECT_EQ(light.mCol, 7);
  EXPECT_EQ(light.mRow, 3);
  EXPECT_EQ(light.mValue, 0);
  EXPECT_EQ(first.mValue, 1);
  // Column 7 and row 3 start at 7 * 15 = 105 and 3 * 15 = 45.
  ExpectNear(light.mCornersPixel[0], 105, 45);
  ExpectNear(model.mModules[624].mCornersPixel[2], 374, 374);
}

TEST(QRCodeTargetModel, FinderSquaresStartNearestTheSymbolCentre) {
  const QRCodeTarget model = BuildModel(15);
  // Unlike modules, finder squares use pixel edges. Square k spans modules k to 6 - k of its 7 x 7
  // block, so corner 0 moves inward 15 pixels per step: finder 0 square 1 runs from (90, 90) to
  // (15, 15). Corner 0 is the corner nearest the symbol centre, and corner 2 is opposite it.
  struct Case {
    int finder;
    int square;
    double firstX, firstY;
    double thirdX, thirdY;
  };
  // Finder 0 starts bottom-right, finder 1 bottom-left, finder 2 top-right.
  const Case cases[] = {
      {0, 0, 105, 105, 0, 0},     {0, 1, 90, 90, 15, 15},     {0, 2, 75, 75, 30, 30},
      {1, 0, 270, 105, 375, 0},   {1, 2, 300, 75, 345, 30},   {2, 0, 105, 270, 0, 375},
      {2, 1, 90, 285, 15, 360},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "finder " << c.finder << " square " << c.square);
    const PixelQuad& square = model.mFinderPatterns[c.finder].mSquaresPixel[c.square];
    ExpectNear(square[0], c.firstX, c.firstY);
    ExpectNear(square[2], c.thirdX, c.thirdY);
    const ModelQuad& normalised = model.mFinderPatterns[c.finder].mSquaresModel[c.square];
    // Squares are normalised the same way as modules.
    ExpectNear(normalised[0], (c.firstX - 187.5) / 375, (c.firstY - 187.5) / 375);
  }
}

TEST(QRCodeTargetModel, PatternsKnowTheirCellsCentresAndBits) {
  const QRCodeTarget model = BuildModel(15);
  const QRCodeFinderPattern& finder = model.mFinderPatterns[2];
  // Cells are (column, row), listed row by row across the 7 x 7 block. Index 8 is row 1, column 1,
  // and finder 2 covers columns 0..6 and rows 18..24.
  EXPECT_EQ(finder.mCells[0], Eigen::Vector2i(0, 18));
  EXPECT_EQ(finder.mCells[8], Eigen::Vector2i(1, 19));
  EXPECT_EQ(finder.mCells[48], Eigen::Vector2i(6, 24));
  // The midpoint of the block's pixel edges 0..105 and 270..375.
  ExpectNear(finder.mCenterPixel, 52.5, 322.5);
  ExpectNear(finder.mTopLeftPixel, 0, 270);
  // Dark ring, light ring, dark 3 x 3 centre.
  EXPECT_EQ(finder.mBits.count(), 16u);
  // Index 24 is the block centre (3, 3), which is dark; index 8 at (1, 1) lies in the light ring.
  EXPECT_FALSE(finder.mBits[24]);
  EXPECT_TRUE(finder.mBits[8]);

  const QRCodeAlignmentPattern& alignment = model.mAlignmentPattern;
  EXPECT_EQ(alignment.mCells[0], Eigen::Vector2i(16, 16));
  // The centre is 18.5 * 15 = 277.5 pixels, and (277.5 - 187.5) / 375 = 0.24.
  ExpectNear(alignment.mCenterPixel, 277.5, 277.5);
  ExpectNear(alignment.mCenterModel, 0.24, 0.24);
  // The alignment pattern keeps top-left first; its innermost square is the centre module.
  ExpectNear(alignment.mSquaresPixel[0][0], 240, 240);
  // Square 2 covers module 18 alone, from pixel 270 to 285.
  ExpectNear(alignment.mSquaresPixel[2][0], 270, 270);
  ExpectNear(alignment.mSquaresPixel[2][2], 285, 285);
}

TEST(QRCodeTargetModel, ModelCoordinatesDoNotDependOnTheBlockSize) {
  const QRCodeTarget small = BuildModel(4);
  const QRCodeTarget large = BuildModel(21);
  // Compares the normalised outer finder squares at 4 and 21 pixels per module.
  for (int f = 0; f < 3; ++f)
    for (int c = 0; c < 4; ++c)
      EXPECT_TRUE(small.mFinderPatterns[f].mSquaresModel[0][c].isApprox(large.mFinderPatterns[f].mSquaresModel[0][c]));
  EXPECT_TRUE(small.mAlignmentPattern.mCenterModel.isApprox(large.mAlignmentPattern.mCenterModel));
}

TEST(QRCodeTargetModel, FinderCrossRatioOfTheTopEdge) {
  for (int p : {1, 15, 32}) {
    // The ratio is the same for 1, 15 and 32 pixels per module, so it does not depend on block
    // size.
    EXPECT_NEAR(FinderCrossRatio(BuildModel(p)), std::pow(18.0, 4) / (121.0 * 625.0), 1e-12) << p;
  }
  EXPECT_NEAR(FinderCrossRatio(BuildModel(15)), 1.388112, 1e-6);
}
