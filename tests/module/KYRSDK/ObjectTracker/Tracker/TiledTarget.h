#pragma once

#include <memory>

#include "ImageTarget/PhotoFrames.h"
#include "ImageTarget/PhotoTarget.h"
#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "KYRVision/Image/ColorConversion.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "SampleImageTarget.h"
#include "SampleScene.h"
#include "TrackingFrames.h"
#include "support/TestSupport.h"

namespace KYRTest {

// A picture of one 80-pixel tile of the photograph repeated 6.4 times across,
// printed as wide as the photograph target: a period of 28 mm, which the
// coarse search can reach from a start a period or less away.
struct TiledTarget {
  KYRSample::PlanarScene scene;
  std::unique_ptr<KYRSDK::ImageTargetTrackingModel> model;
};

// Made once per test program.
inline const TiledTarget& SharedTiledTarget() {
  static const TiledTarget target = [] {
    constexpr int kTile = 80, kSize = 512;
    const auto photo = KYRVision::ReadImage<KYRVision::PixelGray>(PhotoPath());
    KYRVision::ImageGray picture(kSize, kSize);
    const int x0 = photo.width() / 2 - kTile / 2, y0 = photo.height() / 2 - kTile / 2;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) picture.at(x, y) = photo.at(x0 + x % kTile, y0 + y % kTile);
    TiledTarget t;
    t.scene = PhotoScene();
    t.scene.mPicture = KYRVision::ConvertGrayToRGB(picture);
    t.scene.mPictureWidth = kPhotoTargetWidth;
    t.model = TrackingModel(KYRSample::MakeImageTarget("tiled", picture, kPhotoTargetWidth));
    return t;
  }();
  return target;
}

}  // namespace KYRTest
