#pragma once

#include "KYRVision/Image/Pixel.h"

namespace KYRVision {

// One drawing colour in the three pixel types. The grey values are the
// palette's own, not a conversion of the RGB values.
struct PaletteColor {
  PixelGray mGray;
  PixelRGB mRGB;
  PixelRGBA mRGBA;
};

// The fixed colours of debug drawing.
struct ColorPalette {
  static constexpr PaletteColor Red{{{76}}, {{255, 0, 0}}, {{255, 0, 0, 255}}};
  static constexpr PaletteColor Green{{{149}}, {{0, 255, 0}}, {{0, 255, 0, 255}}};
  static constexpr PaletteColor Blue{{{29}}, {{0, 0, 255}}, {{0, 0, 255, 255}}};
  static constexpr PaletteColor White{{{255}}, {{255, 255, 255}}, {{255, 255, 255, 255}}};
  static constexpr PaletteColor Black{{{0}}, {{0, 0, 0}}, {{0, 0, 0, 255}}};
  static constexpr PaletteColor Yellow{{{225}}, {{255, 255, 0}}, {{255, 255, 0, 255}}};
  static constexpr PaletteColor Gray{{{127}}, {{128, 128, 128}}, {{128, 128, 128, 255}}};
  static constexpr PaletteColor Purple{{{52}}, {{128, 0, 128}}, {{128, 0, 128, 255}}};
  static constexpr PaletteColor Navy{{{14}}, {{0, 0, 128}}, {{0, 0, 128, 255}}};
  static constexpr PaletteColor Cyan{{{178}}, {{0, 255, 255}}, {{0, 255, 255, 255}}};
  static constexpr PaletteColor Magenta{{{105}}, {{255, 0, 255}}, {{255, 0, 255, 255}}};
  static constexpr PaletteColor Olive{{{113}}, {{128, 128, 0}}, {{128, 128, 0, 255}}};
  static constexpr PaletteColor Teal{{{89}}, {{0, 128, 128}}, {{0, 128, 128, 255}}};
  static constexpr PaletteColor Silver{{{192}}, {{192, 192, 192}}, {{192, 192, 192, 255}}};
};

}  // namespace KYRVision
