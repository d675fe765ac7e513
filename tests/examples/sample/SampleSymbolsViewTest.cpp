/*
 * Checks two parts of the sample renderer. First, symbols drawn into a shared camera view each
 * appear at their own pose over the first scene's photograph, and an empty symbol list gives an
 * empty image. Second, the blur leaves an image unchanged at zero strength and, at strength one,
 * turns a hard colour step into a monotone ramp while flat regions and the mirrored borders keep
 * their values.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <vector>

#include "KYRVision/Image/IO/ImageFile.h"
#include "SampleScene.h"
#include "SampleSymbol.h"
#include "SampleSymbolsView.h"
#include "support/TestSupport.h"

namespace {

// Rounds the projected point to the nearest pixel and averages the three channels with integer
// division, so (200, 100, 50) gives 116.
int GreyAt(const KYRVision::ImageRGB& view, const Eigen::Vector2d& pixel) {
  const auto& p = view.at(int(std::lround(pixel.x())), int(std::lround(pixel.y())));
  return (p[0] + p[1] + p[2]) / 3;
}

TEST(SampleSymbolsView, EachSymbolAppearsAtItsOwnPose) {
  const KYRVision::Camera camera(640, 480, 600.0, 600.0, 320.0, 240.0);
  const KYRVision::ImageRGB photo = KYRVision::ReadImage<KYRVision::PixelRGB>(KYRTest::PhotoPath());
  ASSERT_FALSE(photo.empty());
  std::vector<KYRSample::PlacedSymbol> symbols;
  const Eigen::Vector3d centres[2] = {{-0.12, 0.0, 0.5}, {0.12, 0.03, 0.6}};
  for (int i = 0; i < 2; ++i) {
    KYRSample::PlacedSymbol placed;
    placed.scene = KYRSample::SymbolScene(KYRSample::DrawSymbol(KYRSample::MakeSymbolModules(i + 1), 8), 0.1);
    placed.scene.mBackground = photo;
    placed.pose = KYRVision::SE3(Eigen::Quaterniond(Eigen::AngleAxisd(0.3 * i - 0.1, Eigen::Vector3d::UnitY())),
                                 centres[i]);
    symbols.push_back(placed);
  }
  const KYRVision::ImageRGB view = KYRSample::RenderSymbolsView(camera, symbols, 2);
  ASSERT_EQ(view.size(), Eigen::Vector2i(640, 480));
  // The centre of the finder pattern (dark), its separator ring (light), and
  // the quiet zone (light) of each symbol; metres on the symbol plane.
  for (const KYRSample::PlacedSymbol& symbol : symbols) {
    // Each symbol is 0.1 m wide in 25 modules, so a module is 0.004 m and the symbol's corner sits
    // at -0.05. The three probes are 3.5 modules in (-0.036), 7.5 modules in (-0.02) and 2 modules
    // outside (-0.058).
    const double module = 0.1 / 25.0;
    EXPECT_LT(GreyAt(view, camera.project(symbol.pose * Eigen::Vector3d(-0.05 + 3.5 * module, -0.05 + 3.5 * module, 0))),
              40);
    EXPECT_GT(GreyAt(view, camera.project(symbol.pose * Eigen::Vector3d(-0.05 + 7.5 * module, -0.05 + 3.5 * module, 0))),
              215);
    EXPECT_GT(GreyAt(view, camera.project(symbol.pose * Eigen::Vector3d(-0.05 - 2.0 * module, 0.0, 0))), 215);
  }
  // Away from the symbols the first scene's photograph shows.
  const KYRVision::ImageRGB first = KYRSample::RenderView(camera, symbols[0].pose, symbols[0].scene, 2);
  // Pixels near the image corners are far from both symbols, so they must match a render of the
  // first scene alone exactly.
  EXPECT_EQ(view.at(5, 5), first.at(5, 5));
  EXPECT_EQ(view.at(630, 470), first.at(630, 470));
  EXPECT_TRUE(KYRSample::RenderSymbolsView(camera, {}, 2).empty());
}

TEST(SampleSymbolsView, BlurSoftensEdgesAndKeepsFlatAreas) {
  // The left half is black and the right half is (200, 100, 50), so the step lies between columns
  // 19 and 20.
  KYRVision::ImageRGB image(40, 20, KYRVision::PixelRGB{{0, 0, 0}});
  for (int y = 0; y < 20; ++y)
    for (int x = 20; x < 40; ++x) image.at(x, y) = KYRVision::PixelRGB{{200, 100, 50}};
  KYRVision::ImageRGB unchanged = image.clone();
  // A strength of zero must leave even the pixel right beside the step untouched.
  KYRSample::BlurImage(unchanged, 0.0);
  EXPECT_EQ(unchanged.at(19, 5), image.at(19, 5));

  KYRSample::BlurImage(image, 1.0);
  EXPECT_EQ(image.at(2, 10)[0], 0);
  EXPECT_EQ(image.at(37, 10)[0], 200);
  EXPECT_EQ(image.at(37, 0)[2], 50) << "mirrored edges keep the border flat";
  // Across the edge the values rise step by step, the two middle pixels near half way.
  for (int x = 15; x < 25; ++x) EXPECT_LE(image.at(x, 10)[0], image.at(x + 1, 10)[0]);
  // A symmetric blur across a 0-to-200 step leaves the two pixels beside it summing to about 200,
  // with 2 allowed for rounding.
  EXPECT_NEAR(image.at(19, 10)[0] + image.at(20, 10)[0], 200, 2);
  EXPECT_GT(image.at(19, 10)[0], 20);
}

}  // namespace
