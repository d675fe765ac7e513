/*
 * Builds small, repeatable targets for the target tests: an image target cut from the test
 * photograph with six seeded keypoints, a 25 x 25 module symbol drawn into a grey image, a JSON
 * header string and a writer that puts a header and an image into a target folder. Descriptor
 * bytes and data modules come from std::mt19937 with fixed seeds, so the same arguments always
 * give the same content. RenderQRSymbol fills its bit grid before drawing, so the image matches
 * the returned bits.
 */
#include "TargetFixtures.h"

#include <fstream>
#include <iterator>
#include <random>

#include "KYRSDK/ObjectTracker/Target/TargetFileNames.h"
#include "KYRVision/File/FileSystem.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "support/TestSupport.h"

namespace KYRTest {

using namespace KYRSDK;

ImageTargetDetectableData MakeImageTarget(const std::string& name) {
  ImageTargetDetectableData target;
  target.mName = name;
  const KYRVision::ImageGray photo = KYRVision::ReadImage<KYRVision::PixelGray>(PhotoPath());
  target.mImages.push_back(photo.roi(150, 200, 200, 150).clone());
  target.mTargetPhysicalSize = Eigen::Vector3d(0.4, 0.3, 0);
  target.mTargetLeftTopObjPoint = Eigen::Vector2d(-0.2, -0.15);
  target.mTargetRightBottomObjPoint = Eigen::Vector2d(0.2, 0.15);
  target.mTargetCenter = Eigen::Vector2d(0.0125, -0.25);
  // 0.002 units per pixel ties the crop to the physical size: 200 x 0.002 = 0.4 and 150 x 0.002 =
  // 0.3, with corners at plus and minus half of each.
  target.mFactorFromImageToPhysics = Eigen::Vector2d(0.002, 0.002);
  target.mTrackabilityScore = 0.75f;
  target.mDetectabilityScore = 0.1f;
  target.mCamera =
      KYRVision::Camera(200, 150, 500, 510, 100.5, 75.25, KYRVision::RadTanModel(0.1, 0.02, 0.001, -0.002, 0.003));

  // Fixed seed, so every call gives the same descriptor bytes.
  std::mt19937 rng(11);
  // Three keypoints on level 0, two on level 1 and one on level 2.
  const int levels[] = {0, 1, 0, 2, 0, 1};
  for (int i = 0; i < 6; ++i) {
    ImageTargetKeypoint keypoint;
    keypoint.mLevel = levels[i];
    // For i = 3 (level 2): mPos = (100.25, 80.5), mPosRes = mPos / 4 = (25.0625, 20.125), and
    // mObjPos = (0.25, 5.5) x 0.002 = (0.0005, 0.011), measured from the crop centre (100, 75).
    keypoint.mPos = Eigen::Vector2d(10.25 + 30 * i, 140.5 - 20 * i);
    keypoint.mPosRes = keypoint.mPos / double(1 << levels[i]);
    keypoint.mObjPos = (keypoint.mPos - Eigen::Vector2d(100, 75)) * 0.002;
    keypoint.mScore = 17.5f + i;
    // Each byte takes the low eight bits of the next generator value.
    for (auto& byte : keypoint.mDescriptor.mBytes) byte = std::uint8_t(rng());
    target.mKeypoints.push_back(keypoint);
  }
  return target;
}

namespace {

// Fills the p x p pixel block of one module with 255 if light, else 0; for p = 8, col 2 and row 1
// this covers x 16..23 and y 8..15.
void DrawModule(KYRVision::ImageGray& image, int col, int row, int p, bool light) {
  for (int y = row * p; y < (row + 1) * p; ++y)
    for (int x = col * p; x < (col + 1) * p; ++x) image.at(x, y)[0] = light ? 255 : 0;
}

// Copies an N x N pattern, given as a row-major string, into the 25-wide grid with its top-left
// module at (c0, r0); only a '1' sets a bit.
template <int N>
void PlacePattern(QRSymbol& symbol, int c0, int r0, const char* text) {
  for (int k = 0; k < N; ++k)
    for (int j = 0; j < N; ++j) symbol.bits[(r0 + k) * 25 + c0 + j] = text[k * N + j] == '1';
}

}  // namespace

QRSymbol RenderQRSymbol(int p, std::uint32_t seed) {
  QRSymbol symbol;
  std::mt19937 rng(seed);
  // Random modules go in first so the fixed patterns placed next overwrite them.
  for (int i = 0; i < 625; ++i) symbol.bits[i] = rng() & 1;
  for (const auto& origin : QRCodeTargetVer2::kFinderOrigins)
    PlacePattern<7>(symbol, origin[0], origin[1], QRCodeTargetVer2::kFinderPatternText);
  // The 5 x 5 alignment pattern covers modules 16..20 in both directions.
  PlacePattern<5>(symbol, 16, 16, QRCodeTargetVer2::kAlignmentPatternText);
  // One module is p pixels, so p = 8 gives a 200 x 200 image.
  symbol.image.create(25 * p, 25 * p);
  for (int row = 0; row < 25; ++row)
    for (int col = 0; col < 25; ++col) DrawModule(symbol.image, col, row, p, symbol.bits[row * 25 + col]);
  return symbol;
}

// Members are pasted in verbatim, so callers pass quoted keys with JSON values, and all but the
// last get a comma; e.g. {"\"a\": 1", "\"b\": 2"} gives an object "value0" holding a and b; no
// members give an empty inner object.
std::string QRHeaderText(const std::vector<std::string>& members, const std::string& rootKey) {
  std::string text = "{\n    \"" + rootKey + "\": {\n";
  for (std::size_t i = 0; i < members.size(); ++i)
    text += "        " + members[i] + (i + 1 < members.size() ? ",\n" : "\n");
  return text + "    }\n}\n";
}

void WriteQRCodeTarget(const std::string& dataPath, const std::string& name, const std::string& headerText,
                       const KYRVision::ImageGray& image) {
  // The folder comes from the same path function the detection and loading code use, and the two
  // file names are the QR-code file set.
  const std::string folder = TargetFolderPath(dataPath, name);
  KYRVision::CreateDirectories(folder);
  WriteText(folder + "/TRACK_QRCODE_TARGET_CONFIG.json", headerText);
  KYRVision::SaveImage(image, folder + "/TRACK_QRCODE_TARGET_IMG.png");
}

}  // namespace KYRTest
