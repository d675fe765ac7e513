/*
 * Exercises loading and saving of QR code targets on disk: a target folder holds a JSON header and
 * a grey symbol image, written here by fixture helpers into a temporary directory and read back
 * through loadQRCodeTarget. The tests check that header members are found by key in any order,
 * that each module's value comes from one sample pixel of the image, and that a saved target
 * produces exact header text and reloads. They also check that every malformed header or image is
 * refused without changing the output object.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "KYRSDK/ObjectTracker/Target/QRCodeTargetFiles.h"
#include "KYRSDK/ObjectTracker/Target/TargetFileNames.h"
#include "KYRVision/File/FileSystem.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "TargetFixtures.h"
#include "support/TestSupport.h"

using namespace KYRSDK;
using KYRTest::QRHeaderText;

namespace {

// Each member is kept as raw JSON text so a test can reorder, drop or replace single members
// before QRHeaderText assembles them.
const std::string kVersion = "\"Version\": 2";
const std::string kName = "\"Target Name\": \"Marker One\"";
const std::string kWidth = "\"Target Width (m)\": 0.2";
const std::string kHeight = "\"Target Height (m)\": 0.3";
const std::string kBlock = "\"Pixel per Block\": 15";

std::string StandardHeader() { return QRHeaderText({kVersion, kName, kWidth, kHeight, kBlock}); }

// Symbol bits are true for light modules, and loaded module values invert them: light gives 0,
// dark gives 1. The 625 entries are the 25 x 25 module grid.
void ExpectModulesMatch(const QRCodeTargetDetectableData& target, const KYRTest::QRSymbol& symbol) {
  ASSERT_NE(target.mModel, nullptr);
  EXPECT_EQ(target.mModel->mModuleBits, symbol.bits);
  for (int i = 0; i < 625; ++i) ASSERT_EQ(target.mModel->mModules[i].mValue, symbol.bits[i] ? 0 : 1) << i;
}

}  // namespace

TEST(QRCodeTargetFiles, LoadsRenderedSymbolIntoItsModel) {
  KYRTest::TempDir dir;
  // 15 pixels per module over 25 modules gives the 375 x 375 image checked below.
  const KYRTest::QRSymbol symbol = KYRTest::RenderQRSymbol(15, 5);
  KYRTest::WriteQRCodeTarget(dir.path(), "marker", StandardHeader(), symbol.image);

  QRCodeTargetDetectableData target;
  ASSERT_TRUE(loadQRCodeTarget(dir.path(), "marker", target));
  EXPECT_EQ(target.mName, "marker");
  EXPECT_EQ(target.mStoredName, "Marker One");
  EXPECT_EQ(target.mPixelPerBlock, 15);
  EXPECT_EQ(target.mPrintedSize, Eigen::Vector2d(0.2, 0.3));
  // The detectable keeps a unit model size, while the header's 0.2 x 0.3 metres goes to
  // mPrintedSize and to the model.
  EXPECT_EQ(target.mTargetPhysicalSize, Eigen::Vector3d(1, 1, 0));
  EXPECT_EQ(target.mTargetImage.size(), Eigen::Vector2i(375, 375));
  // This is the same value the model test gets for any block size.
  EXPECT_NEAR(target.mFinderCrossRatio, 1.388112, 1e-6);
  ExpectModulesMatch(target, symbol);
  EXPECT_EQ(target.mModel->mName, "marker");
  EXPECT_EQ(target.mModel->mPhysicalSize, Eigen::Vector2d(0.2, 0.3));
  EXPECT_EQ(target.mModel->mPixelPerModule, 15);
}

TEST(QRCodeTargetFiles, HeaderIsReadByKeyWhereverItStands) {
  // The first header has no Version, the second has a different Version, and the third has unknown
  // members, one holding nested JSON; all must load the same way.
  const std::vector<std::vector<std::string>> headers = {
      {kBlock, kHeight, kName, kWidth},
      {"\"Version\": 3", kWidth, kName, kBlock, kHeight},
      {kName, "\"Comment\": [1, {\"a\": 2}]", kWidth, kHeight, kBlock, "\"Extra\": null"},
  };
  const KYRTest::QRSymbol symbol = KYRTest::RenderQRSymbol(6, 9);
  for (const auto& members : headers) {
    // The root member's name is not checked, so both the name used when saving and any other one
    // must work.
    for (const char* rootKey : {"value0", "other"}) {
      KYRTest::TempDir dir;
      std::vector<std::string> scaled = members;
      // The symbol is drawn at 6 pixels per module, so the block size in each header is rewritten
      // to match its 150 x 150 image.
      for (std::string& m : scaled)
        if (m == kBlock) m = "\"Pixel per Block\": 6";
      KYRTest::WriteQRCodeTarget(dir.path(), "marker", QRHeaderText(scaled, rootKey), symbol.image);
      QRCodeTargetDetectableData target;
      ASSERT_TRUE(loadQRCodeTarget(dir.path(), "marker", target)) << QRHeaderText(scaled, rootKey);
      EXPECT_EQ(target.mStoredName, "Marker One");
      EXPECT_EQ(target.mPrintedSize, Eigen::Vector2d(0.2, 0.3));
      ExpectModulesMatch(target, symbol);
    }
  }
}

TEST(QRCodeTargetFiles, OnlyPureWhiteSamplesAreLight) {
  KYRTest::TempDir dir;
  KYRTest::QRSymbol symbol = KYRTest::RenderQRSymbol(5, 2);
  // Module (10, 3) lies outside the patterns: light, but its sample pixel is 254.
  symbol.bits[3 * 25 + 10] = true;
  // At 5 pixels per module, module (10, 3) spans x 50..54 and y 15..19, and its centre pixel is
  // (10 * 5 + 2, 3 * 5 + 2) = (52, 17).
  for (int y = 15; y < 20; ++y)
    for (int x = 50; x < 55; ++x) symbol.image.at(x, y)[0] = 255;
  symbol.image.at(52, 17)[0] = 254;
  KYRTest::WriteQRCodeTarget(dir.path(), "marker", QRHeaderText({kName, kWidth, kHeight, "\"Pixel per Block\": 5"}),
                             symbol.image);
  QRCodeTargetDetectableData target;
  ASSERT_TRUE(loadQRCodeTarget(dir.path(), "marker", target));
  // Value 1 means dark, so a 254 sample reads dark even with 24 pure white neighbours.
  EXPECT_EQ(target.mModel->mModules[3 * 25 + 10].mValue, 1);
  // Only the sample pixel counts: the other 24 white pixels change nothing.
  symbol.image.at(52, 17)[0] = 255;
  symbol.image.at(50, 15)[0] = 0;
  // Only the image is rewritten; the header from the first write stays, and loading into the
  // already filled target must succeed and replace its model.
  KYRVision::SaveImage(symbol.image, TargetFolderPath(dir.path(), "marker") + "/TRACK_QRCODE_TARGET_IMG.png");
  ASSERT_TRUE(loadQRCodeTarget(dir.path(), "marker", target));
  EXPECT_EQ(target.mModel->mModules[3 * 25 + 10].mValue, 0);
}

TEST(QRCodeTargetFiles, SavedTargetLoadsBack) {
  KYRTest::TempDir dir;
  const KYRTest::QRSymbol symbol = KYRTest::RenderQRSymbol(8, 4);
  QRCodeTargetDetectableData prepared;
  prepared.mName = "printed";
  prepared.mTargetPhysicalSize = Eigen::Vector3d(0.053, 0.053, 0);
  prepared.mPixelPerBlock = 8;
  prepared.mTargetImage = symbol.image;
  // The name comes from mName, and width and height come from x and y of mTargetPhysicalSize, as
  // the expected header text below shows.
  ASSERT_TRUE(saveQRCodeTarget(dir.path(), prepared));

  const std::vector<std::uint8_t> header =
      KYRTest::ReadBytes(TargetFolderPath(dir.path(), "printed") + "/TRACK_QRCODE_TARGET_CONFIG.json");
  // The header must match byte for byte: root member value0, four-space indentation, Version 2 and
  // no trailing newline.
  EXPECT_EQ(std::string(header.begin(), header.end()),
            "{\n    \"value0\": {\n        \"Version\": 2,\n        \"Target Name\": \"printed\",\n"
            "        \"Target Width (m)\": 0.053,\n        \"Target Height (m)\": 0.053,\n"
            "        \"Pixel per Block\": 8\n    }\n}");

  QRCodeTargetDetectableData loaded;
  ASSERT_TRUE(loadQRCodeTarget(dir.path(), "printed", loaded));
  EXPECT_EQ(loaded.mPrintedSize, Eigen::Vector2d(0.053, 0.053));
  ExpectModulesMatch(loaded, symbol);

  // A name holding a path separator is refused.
  prepared.mName = "a/b";
  EXPECT_FALSE(saveQRCodeTarget(dir.path(), prepared));
  prepared.mName = "blank";
  // An empty image makes saving fail before any folder is created, which the next lines check.
  prepared.mTargetImage = KYRVision::ImageGray();
  EXPECT_FALSE(saveQRCodeTarget(dir.path(), prepared));
  EXPECT_FALSE(KYRVision::IsDirectory(TargetFolderPath(dir.path(), "blank")));
}

// Every bad header or symbol image is refused, and the target stays as it was.
TEST(QRCodeTargetFiles, CorruptFilesAreRefused) {
  const KYRTest::QRSymbol symbol = KYRTest::RenderQRSymbol(15, 1);
  // Builds a header whose block size is the given raw JSON text. The block must be a positive JSON
  // integer, so 0, -15, 15.0 and "15" fail. 4294967311 is 2^32 + 15, which would equal the image's
  // 15 if cut to 32 bits. 85899345 times 25 modules is 2147483625, which still fits in int32. Both
  // are still refused.
  auto withBlock = [](const std::string& block) {
    return QRHeaderText({kName, kWidth, kHeight, "\"Pixel per Block\": " + block});
  };
  struct Case {
    const char* label;
    std::string header;
    KYRVision::ImageGray image;
  };
  // Each image side must be exactly 25 times the header's block size, so 374 or 376 pixels, or a
  // symbol drawn at 14 pixels, fail against 15. Width and height must be positive finite numbers,
  // and 1e400 exceeds the double range. Name, width, height and block must be present as direct
  // members of the root object.
  const Case cases[] = {
      {"image one column short", StandardHeader(), symbol.image.roi(0, 0, 374, 375).clone()},
      {"image one row long", StandardHeader(), KYRVision::ImageGray(375, 376)},
      {"image of another block size", StandardHeader(), KYRTest::RenderQRSymbol(14, 1).image},
      {"image larger on both sides", StandardHeader(), KYRVision::ImageGray(400, 400)},
      {"block size 0", withBlock("0"), symbol.image},
      {"block size negative", withBlock("-15"), symbol.image},
      {"block size not integer", withBlock("15.0"), symbol.image},
      {"block size a string", withBlock("\"15\""), symbol.image},
      {"block size beyond int32", withBlock("4294967311"), symbol.image},
      {"block size huge", withBlock("85899345"), symbol.image},
      {"width zero", QRHeaderText({kName, "\"Target Width (m)\": 0", kHeight, kBlock}), symbol.image},
      {"width negative", QRHeaderText({kName, "\"Target Width (m)\": -0.2", kHeight, kBlock}), symbol.image},
      {"height zero", QRHeaderText({kName, kWidth, "\"Target Height (m)\": 0", kBlock}), symbol.image},
      {"height negative", QRHeaderText({kName, kWidth, "\"Target Height (m)\": -0.3", kBlock}), symbol.image},
      {"height beyond double", QRHeaderText({kName, kWidth, "\"Target Height (m)\": 1e400", kBlock}), symbol.image},
      {"width a string", QRHeaderText({kName, "\"Target Width (m)\": \"0.2\"", kHeight, kBlock}), symbol.image},
      {"name missing", QRHeaderText({kWidth, kHeight, kBlock}), symbol.image},
      {"height missing", QRHeaderText({kName, kWidth, kBlock}), symbol.image},
      {"block missing", QRHeaderText({kName, kWidth, kHeight}), symbol.image},
      {"keys one level deeper", QRHeaderText({"\"inner\": {" + kName + "," + kWidth + "," + kHeight + "," + kBlock + "}"}),
       symbol.image},
      {"header not json", "{\"value0\": {" + kName, symbol.image},
      {"header empty", "", symbol.image},
      {"image missing", StandardHeader(), KYRVision::ImageGray()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KYRTest::TempDir dir;
    KYRTest::WriteQRCodeTarget(dir.path(), "marker", c.header, c.image);
    QRCodeTargetDetectableData target;
    // The sentinel name shows that a failed load leaves the output untouched rather than half
    // filled.
    target.mName = "sentinel";
    EXPECT_FALSE(loadQRCodeTarget(dir.path(), "marker", target));
    EXPECT_EQ(target.mName, "sentinel");
    EXPECT_EQ(target.mModel, nullptr);
    EXPECT_TRUE(target.mTargetImage.empty());
  }

  KYRTest::TempDir dir;
  KYRTest::WriteQRCodeTarget(dir.path(), "marker", StandardHeader(), symbol.image);
  // A file starting like a PNG but holding no valid image data must fail to decode.
  KYRTest::WriteText(TargetFolderPath(dir.path(), "marker") + "/TRACK_QRCODE_TARGET_IMG.png", "\x89PNG garbage");
  QRCodeTargetDetectableData target;
  EXPECT_FALSE(loadQRCodeTarget(dir.path(), "marker", target));
  // An empty root directory and a name that climbs out with .. are refused as well.
  EXPECT_FALSE(loadQRCodeTarget("", "marker", target));
  EXPECT_FALSE(loadQRCodeTarget(dir.path(), "../marker", target));
}
