// The kept fuzz findings through the public readers: each gives an empty
// image or a refused target load, never a crash, and asks for no single
// allocation above 64 MB: operator new is counted in every build, and under
// AddressSanitizer a larger malloc (stb's) aborts the program. gtest's
// per-case time shows each runs in milliseconds.
#include <gtest/gtest.h>

#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Target/TargetManager.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTargets.h"
#include "support/AllocationCeiling.h"
#include "support/TestSupport.h"

extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=64"; }

namespace {

using KYRFuzz::Bytes;

constexpr std::size_t kAllocationLimit = std::size_t(64) << 20;

enum class Reader {
  kImage,              // ReadImage as grey and as RGB, and as the symbol of a QR-code target
  kImageTargetFolder,  // a replacement input for an image-target folder
  kQRCodeTargetFolder  // a replacement input for a QR-code-target folder
};

struct MalformedFile {
  const char* name;  // under tests/fuzz/regression
  Reader reader;
};

std::string RegressionPath(const char* name) { return KYRTest::SourceDir() + "/tests/fuzz/regression/" + name; }

bool LoadsImageTarget(const Bytes& input) {
  const KYRTest::TempDir dir;
  KYRFuzz::OneFileReplaced folder(KYRFuzz::WriteValidImageTarget(dir.path()));
  folder.replace(input.data(), input.size());
  const KYRSDK::FrameworkConfig config;
  KYRSDK::TargetManager manager(config);
  return manager.addImageTarget(KYRFuzz::kTargetName, dir.path());
}

bool LoadsQRCodeTarget(const Bytes& input) {
  const KYRTest::TempDir dir;
  KYRFuzz::OneFileReplaced folder(KYRFuzz::WriteValidQRCodeTarget(dir.path()));
  folder.replace(input.data(), input.size());
  const KYRSDK::FrameworkConfig config;
  KYRSDK::TargetManager manager(config);
  return manager.addQRCodeTarget(KYRFuzz::kTargetName, dir.path());
}

class MalformedFiles : public testing::TestWithParam<MalformedFile> {};

TEST_P(MalformedFiles, AreRefused) {
  const std::string path = RegressionPath(GetParam().name);
  const Bytes bytes = KYRTest::ReadBytes(path);
  ASSERT_FALSE(bytes.empty()) << path;
  const KYRTest::AllocationCeiling ceiling(kAllocationLimit);
  switch (GetParam().reader) {
    case Reader::kImage:
      EXPECT_TRUE(KYRVision::ReadImage<KYRVision::PixelGray>(path).empty());
      EXPECT_TRUE(KYRVision::ReadImage<KYRVision::PixelRGB>(path).empty());
      EXPECT_FALSE(LoadsQRCodeTarget(KYRFuzz::ReplacementInput(1, bytes)));  // as the symbol PNG
      break;
    case Reader::kImageTargetFolder:
      EXPECT_FALSE(LoadsImageTarget(bytes));
      break;
    case Reader::kQRCodeTargetFolder:
      EXPECT_FALSE(LoadsQRCodeTarget(bytes));
      break;
  }
  EXPECT_LE(ceiling.largestRequest(), kAllocationLimit);
}

// What each file did before its reader was mended is in its name.
const MalformedFile kMalformedFiles[] = {
    {"image_file/jpeg-huffman-counts-over-256.jpg", Reader::kImage},            // stb wrote past its Huffman table
    {"image_file/jpeg-largest-frame-no-scan.jpg", Reader::kImage},              // 800 MB of component buffers
    {"image_file/jpeg-scan-with-undefined-huffman-table.jpg", Reader::kImage},  // decoded with uninitialised tables
    {"image_file/png-idat-length-2gb.png", Reader::kImage},                     // a 2 GB buffer for a chunk not there
    {"image_file/png-largest-size-little-data.png", Reader::kImage},            // 2 GB inflate guess
    {"image_file/bmp-largest-size-no-pixels.bmp", Reader::kImage},              // 800 MB of zero-filled rows
    {"image_file/tga-header-only.tga", Reader::kImage},                         // 800 MB, 268 million pixels
    {"netpbm/pnm-16-bit-samples.pgm", Reader::kImage},                          // heap over-read as RGB
    {"netpbm/pnm-overlong-width.ppm", Reader::kImage},                          // signed overflow in the header
    {"image_target/header-exponent-below-348", Reader::kImageTargetFolder},     // read past a power table
    {"qrcode_target/header-exponent-below-348", Reader::kQRCodeTargetFolder},
    {"qrcode_target/header-zero-mantissa", Reader::kQRCodeTargetFolder},  // width 0e100 read as -2e-193
    {"qrcode_target/symbol-png-idat-length-2gb", Reader::kQRCodeTargetFolder},
};

std::string CaseName(const testing::TestParamInfo<MalformedFile>& info) {
  std::string name = info.param.name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Regression, MalformedFiles, testing::ValuesIn(kMalformedFiles), CaseName);

// The valid folders the cases damage load, so a refusal is the damage's doing.
TEST(MalformedFiles, UndamagedFoldersLoad) {
  const KYRTest::TempDir dir;
  const std::vector<std::string> imageFiles = KYRFuzz::WriteValidImageTarget(dir.path());
  EXPECT_TRUE(LoadsImageTarget(KYRFuzz::ReplacementInput(1, KYRTest::ReadBytes(imageFiles[1]))));
  const std::vector<std::string> qrFiles = KYRFuzz::WriteValidQRCodeTarget(dir.path() + "/qr");
  EXPECT_TRUE(LoadsQRCodeTarget(KYRFuzz::ReplacementInput(0, KYRTest::ReadBytes(qrFiles[0]))));
}

}  // namespace
