#pragma once

#include <vector>

#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Geometry/SE3.h"
#include "KYRVision/Image/Image.h"
#include "SampleScene.h"

namespace KYRSample {

// One symbol (or any picture) of a view with several: its scene and the pose
// of the scene plane in the camera frame (in the scene's own units).
struct PlacedSymbol {
  PlanarScene scene;
  KYRVision::SE3 pose;
};

// The camera's view of several symbols, each on its own plane. The first
// scene's photograph fills the background; every further picture is pasted
// with its white border over what lies before it in the list. Rendered by
// RenderView, so the lens distortion bends every symbol alike.
KYRVision::ImageRGB RenderSymbolsView(const KYRVision::Camera& camera, const std::vector<PlacedSymbol>& symbols,
                                      int supersampling);

// Gaussian blur of each channel with mirrored edges, the kernel cut at 3
// sigma: a defocused or shaken camera. A sigma of 0 or less changes nothing.
void BlurImage(KYRVision::ImageRGB& image, double sigma);

}  // namespace KYRSample
