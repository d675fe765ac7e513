/*
 * Checks GetColormapColor at fixed points of each colour map, its fallback for unknown map types,
 * and ApplyColormap on a small grey image. Map colours are compared as doubles within a norm of
 * 1e-9, applied images as bytes.
 */
#include <gtest/gtest.h>

#include "KYRVision/Image/ImageOP.h"

using namespace KYRVision;

TEST(GetColormapColor, KnownColours) {
  struct Case {
    ColormapType type;
    double x;
    Eigen::Vector3d colour;
  };
  // Arguments outside 0..1 are clamped to the nearest end: -3 and -1 give a map's first colour, 7
  // its last.
  const Case cases[] = {
      {ColormapType::Jet, 0.5, {0.5, 1, 0.5}},
      {ColormapType::Jet, 1.0 / 16, {0, 0, 0.75}},  // halfway between the first two entries
      {ColormapType::InvertedGray, 0.25, {0.75, 0.75, 0.75}},
      {ColormapType::InvertedGray, -3.0, {1, 1, 1}},
      {ColormapType::Heat, 0.0, {0, 0, 1}},
      {ColormapType::Heat, 7.0, {1, 0, 0}},
      {ColormapType::Hot, 0.2, {0.5, 0, 0}},
      {ColormapType::Hot, 0.6, {1, 0.5, 0}},
      {ColormapType::Hot, -1.0, {0, 0, 0}},
      {ColormapType::Greens, 1.0, {0.098039, 0.380392, 0.152941}},
      {ColormapType::Parula, 0.0, {0.2081, 0.1663, 0.5292}},
      {ColormapType::Parula, 1.0, {0.9763, 0.9831, 0.0538}},
      {ColormapType::Turbo, 0.0, {0.18995, 0.07176, 0.23217}},
      {ColormapType::Turbo, 1.0, {0.4796, 0.01583, 0.01055}},
      {ColormapType::Magma, 1.0, {0.987053, 0.991438, 0.749504}},
      {ColormapType::Inferno, 1.0, {0.988362, 0.998364, 0.644924}},
      {ColormapType::Plasma, 0.0, {0.050383, 0.029803, 0.527975}},
      {ColormapType::Viridis, 0.0, {0.267004, 0.004874, 0.329415}},
      {ColormapType::Viridis, 1.0, {0.993248, 0.906157, 0.143936}},
  };
  for (const auto& c : cases)
    EXPECT_LT((GetColormapColor(c.type, c.x) - c.colour).norm(), 1e-9) << int(c.type) << " at " << c.x;
}

TEST(GetColormapColor, UnknownTypesUseViridis) {
  // 42 is not a listed type, so the fallback must answer exactly like Viridis at every sampled x.
  for (double x : {0.0, 0.3, 0.77, 1.0})
    EXPECT_EQ(GetColormapColor(static_cast<ColormapType>(42), x), GetColormapColor(ColormapType::Viridis, x));
}

TEST(ApplyColormap, HeatMapsTheGreyRangeEnds) {
  ImageGray grey(2, 1);
  grey.at(1, 0)[0] = 255;
  ImageRGB colour;
  // Grey 0 and 255 must map to the two ends of the Heat map, blue and red at full byte scale; the
  // source goes in as a full-size view.
  ASSERT_TRUE(ApplyColormap(grey.roi(0, 0, 2, 1), colour, ColormapType::Heat));
  EXPECT_EQ(colour.at(0, 0), (PixelRGB{{0, 0, 255}}));
  EXPECT_EQ(colour.at(1, 0), (PixelRGB{{255, 0, 0}}));
  ImageRGB wrong(3, 3);
  // A 3x3 destination does not match the 2x1 source, so the call fails.
  EXPECT_FALSE(ApplyColormap(grey, wrong, ColormapType::Heat));
}
