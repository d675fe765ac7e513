/*
 * Loads and saves a QR-code target folder made of a JSON header and a grey symbol image. Loading
 * reads the header members by key through ReadTargetHeader and checks that the image is exactly 25
 * modules of the stored block size on each side. It then samples the modules into bits, builds the
 * symbol model from them, and moves a fresh target over the caller's in one step. Saving writes
 * the header through cereal in the layout the reader expects, then the image.
 */
#include "KYRSDK/ObjectTracker/Target/QRCodeTargetFiles.h"

#include <cereal/archives/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "KYRSDK/ObjectTracker/Target/TargetFileNames.h"
#include "KYRSDK/ObjectTracker/Target/TargetFileWriter.h"
#include "KYRSDK/ObjectTracker/Target/TargetHeader.h"
#include "KYRVision/File/FileSystem.h"
#include "KYRVision/Image/IO/ImageFile.h"

namespace KYRSDK {
namespace {

using namespace TargetFileNames;
using QRCodeTargetVer2::kModulesPerSide;

constexpr std::uint32_t kHeaderVersion = 2;

struct QRCodeHeader {
  std::string name;
  Eigen::Vector2d size;
  std::int32_t pixelPerBlock = 0;
};

// A printed side of zero, below zero or not finite would give the target an
// empty or inverted extent.
bool IsPositiveFinite(double metres) { return metres > 0.0 && std::isfinite(metres); }

// Members are looked up by key, wherever they stand; others are ignored.
bool ReadHeader(const std::string& path, QRCodeHeader& header) {
  std::vector<TargetHeaderMember> members;
  if (!ReadTargetHeader(path, members)) return false;
  const TargetHeaderMember* name = FindHeaderMember(members, "Target Name");
  const TargetHeaderMember* width = FindHeaderMember(members, "Target Width (m)");
  const TargetHeaderMember* height = FindHeaderMember(members, "Target Height (m)");
  const TargetHeaderMember* block = FindHeaderMember(members, "Pixel per Block");
  if (!name || !name->mText || !width || !width->mNumber || !height || !height->mNumber || !block ||
      !block->mInteger)
    return false;
  // Above the int32 range the cast below would not keep the value, so such a block size is refused
  // here; zero is refused because it would make the image side zero.
  if (*block->mInteger <= 0 || *block->mInteger > std::numeric_limits<std::int32_t>::max()) return false;
  if (!IsPositiveFinite(*width->mNumber) || !IsPositiveFinite(*height->mNumber)) return false;
  header.name = *name->mText;
  header.size = Eigen::Vector2d(*width->mNumber, *height->mNumber);
  header.pixelPerBlock = static_cast<std::int32_t>(*block->mInteger);
  return true;
}

// One sample at the centre of every module, row by row; a white (255) sample
// marks a light module.
QRCodeTargetVer2::ModuleBits SampleModules(const KYRVision::ImageGray& image, int p) {
  QRCodeTargetVer2::ModuleBits bits;
  // Samples land at p / 2 + k * p with integer division, e.g. 7, 22, ..., 367 for p = 15, all
  // inside an image of side 25 * p. Only exactly 255 counts as light, so any grey reads as dark;
  // the first image coordinate steps with the column.
  for (int row = 0; row < kModulesPerSide; ++row)
    for (int col = 0; col < kModulesPerSide; ++col)
      bits[row * kModulesPerSide + col] = image.at(p / 2 + col * p, p / 2 + row * p)[0] == 255;
  return bits;
}

void WriteHeader(std::ostream& stream, const QRCodeTargetDetectableData& target) {
  cereal::JSONOutputArchive archive(stream);
  // The fields go in an object under "value0", the root's first member, which is where
  // ReadTargetHeader looks for them; the root object itself is closed when the archive is
  // destroyed.
  archive.setNextName("value0");
  archive.startNode();
  archive(cereal::make_nvp("Version", kHeaderVersion), cereal::make_nvp("Target Name", target.mName),
          cereal::make_nvp("Target Width (m)", target.mTargetPhysicalSize.x()),
          cereal::make_nvp("Target Height (m)", target.mTargetPhysicalSize.y()),
          cereal::make_nvp("Pixel per Block", target.mPixelPerBlock));
  archive.finishNode();
}

}  // namespace

bool loadQRCodeTarget(const std::string& dataPath, const std::string& name, QRCodeTargetDetectableData& target) {
  const std::string folder = TargetFolderPath(dataPath, name);
  if (folder.empty()) return false;
  const std::string headerPath = TargetFilePath(folder, kQRCodeTargetStem, kConfigSuffix, kJsonExtension);
  if (!KYRVision::IsRegularFile(headerPath)) return false;

  QRCodeHeader header;
  if (!ReadHeader(headerPath, header)) return false;
  // Computed in 64 bits so 25 times any accepted block size cannot overflow; with p = 15 the image
  // must be 375 x 375.
  const std::int64_t side = std::int64_t(kModulesPerSide) * header.pixelPerBlock;
  const KYRVision::ImageGray image =
      KYRVision::ReadImage<KYRVision::PixelGray>(TargetFilePath(folder, kQRCodeTargetStem, kImageSuffix, kPngExtension), false);
  if (image.empty() || image.width() != side || image.height() != side) return false;

  const int p = header.pixelPerBlock;
  auto model = std::make_shared<QRCodeTargetVer2::QRCodeTarget>();
  model->build(name, header.size, p, SampleModules(image, p));

  // Built in a local so the caller's target changes only through the single move at the end, after
  // every check has passed.
  QRCodeTargetDetectableData loaded;
  loaded.mName = name;
  loaded.mStoredName = header.name;
  loaded.mTargetImage = image;
  loaded.mPixelPerBlock = p;
  loaded.mPrintedSize = header.size;
  // A unit square in model units, where the symbol spans -0.5 to 0.5 on each axis; the printed
  // metres stay in mPrintedSize.
  loaded.mTargetPhysicalSize = Eigen::Vector3d(1.0, 1.0, 0.0);
  loaded.mFinderCrossRatio = QRCodeTargetVer2::FinderCrossRatio(*model);
  loaded.mModel = std::move(model);
  target = std::move(loaded);
  return true;
}

bool saveQRCodeTarget(const std::string& outputFolder, const QRCodeTargetDetectableData& target) {
  // Checked before the folder is made, so a target without an image creates nothing on disk.
  if (target.mTargetImage.empty()) return false;
  const std::string folder = MakeTargetFolder(outputFolder, target.mName);
  if (folder.empty()) return false;
  const bool headerWritten =
      WriteTargetFile(TargetFilePath(folder, kQRCodeTargetStem, kConfigSuffix, kJsonExtension),
                      [&](std::ostream& s) { WriteHeader(s, target); });
  const bool imageWritten = KYRVision::SaveImage(
      target.mTargetImage, TargetFilePath(folder, kQRCodeTargetStem, kImageSuffix, kPngExtension), false, 80);
  return headerWritten && imageWritten;
}

}  // namespace KYRSDK
