#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KYRSDK/ObjectTracker/Target/ImageTargetDetectableData.h"
#include "KYRSDK/ObjectTracker/Target/QRCodeTargetModel.h"
#include "KYRVision/Image/Image.h"

// Small generated targets for the target tests.
namespace KYRTest {

// A 200 x 150 crop of the test photograph with six keypoints on three levels
// and a distorting 500 x 510 camera.
KYRSDK::ImageTargetDetectableData MakeImageTarget(const std::string& name);

// A 25 x 25 symbol with finder and alignment patterns and random data
// modules, drawn with p pixels per module (light 255, dark 0).
struct QRSymbol {
  KYRSDK::QRCodeTargetVer2::ModuleBits bits;  // set: light
  KYRVision::ImageGray image;
};
QRSymbol RenderQRSymbol(int pixelPerBlock, std::uint32_t seed);

// The header text of a QR-code target with the members in the given order.
std::string QRHeaderText(const std::vector<std::string>& members, const std::string& rootKey = "value0");

// Writes header and symbol image into dataPath/TRACK_<name>.
void WriteQRCodeTarget(const std::string& dataPath, const std::string& name, const std::string& headerText,
                       const KYRVision::ImageGray& image);

}  // namespace KYRTest
