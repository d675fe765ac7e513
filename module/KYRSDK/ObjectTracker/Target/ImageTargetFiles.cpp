/*
 * Reads and writes an image target as four files in its target folder: a JSON header of fourteen
 * values, a binary keypoint table, the pixels of the first image, and the camera. Loading reads
 * into a fresh target and moves it over the caller's only when every file passes its checks; any
 * exception thrown while reading counts as a failure. Saving first checks that the first image has
 * pixels, then writes the files in read order and stops at the first one that fails.
 */
#include "KYRSDK/ObjectTracker/Target/ImageTargetFiles.h"

#include <cereal/archives/json.hpp>
#include <cereal/archives/portable_binary.hpp>

#include <cfloat>
#include <cmath>
#include <vector>

#include "KYRVision/File/PortableBinaryFile.h"
#include "KYRSDK/ObjectTracker/Target/TargetFileNames.h"
#include "KYRSDK/ObjectTracker/Target/TargetFileWriter.h"
#include "KYRSDK/ObjectTracker/Target/TargetHeader.h"
#include "KYRVision/File/FileSystem.h"
#include "KYRVision/Image/IO/ImageRecord.h"

namespace KYRSDK {
namespace {

using namespace TargetFileNames;
using KYRVision::LoadMatrixBlock;
using KYRVision::PortableBinaryInputFile;
using KYRVision::SaveMatrixBlock;

// Name, two size values, image count, then ten numbers for corners, centre, factor and the two
// scores; a header may hold more members, and those past the fourteenth are ignored.
constexpr std::size_t kHeaderFieldCount = 14;
// Only the first image carries pixels; the others are empty placeholders.
constexpr std::uint64_t kMaxImageCount = 64;
// Three 2 x 1 double blocks, level, score and descriptor.
constexpr std::uint64_t kKeypointRecordBytes = 3 * (8 + 16) + 4 + 4 + 32;

// The four paths of one target folder, all built on the image-target stem.
struct ImageTargetPaths {
  std::string header, keypoints, image, camera;
};

ImageTargetPaths PathsOf(const std::string& folder) {
  return {TargetFilePath(folder, kImageTargetStem, kConfigSuffix, kJsonExtension),
          TargetFilePath(folder, kImageTargetStem, kKeypointSuffix, kDataExtension),
          TargetFilePath(folder, kImageTargetStem, kImageSuffix, kDataExtension),
          TargetFilePath(folder, kImageTargetStem, kCameraSuffix, kCameraExtension)};
}

// True within ±FLT_MAX, so the later cast to float stays finite; NaN fails too, since any
// comparison with it is false.
bool FitsFloat(double value) { return std::fabs(value) <= FLT_MAX; }

// The header's members are read by position, in file order; their keys are
// not looked at.
bool ReadHeader(const std::string& path, ImageTargetDetectableData& target, std::uint64_t& imageCount) {
  std::vector<TargetHeaderMember> members;
  // With fewer than fourteen members the read fails before any is taken, so the readers below can
  // index without their own bounds checks.
  if (!ReadTargetHeader(path, members) || members.size() < kHeaderFieldCount) return false;
  std::size_t next = 0;
  // Each reader consumes the next member whether or not it has the expected kind, and writes out
  // only when it does; the && chain below stops at the first mismatch.
  auto text = [&](std::string& out) {
    const auto& value = members[next++].mText;
    if (value) out = *value;
    return value.has_value();
  };
  auto number = [&](double& out) {
    const auto& value = members[next++].mNumber;
    if (value) out = *value;
    return value.has_value();
  };
  auto count = [&](std::uint64_t& out) {
    const auto& value = members[next++].mUnsigned;
    if (value) out = *value;
    return value.has_value();
  };
  std::string name;
  Eigen::Vector2d size, leftTop, rightBottom, center, factor;
  double trackability = 0, detectability = 0;
  // The order of these calls is the file's layout: a text member where a number is expected, say,
  // fails the whole header.
  const bool complete = text(name) && number(size.x()) && number(size.y()) && count(imageCount) &&
                        number(leftTop.x()) && number(leftTop.y()) && number(rightBottom.x()) &&
                        number(rightBottom.y()) && number(center.x()) && number(center.y()) && number(factor.x()) &&
                        number(factor.y()) && number(trackability) && number(detectability);
  // Zero images would leave no image for the pixels to go into. The cap bounds the placeholder
  // vector that ReadAll allocates from this count.
  if (!complete || imageCount == 0 || imageCount > kMaxImageCount) return false;
  // The scores are kept as floats, and so are the corners in the target's summary.
  if (!FitsFloat(trackability) || !FitsFloat(detectability) || !FitsFloat(leftTop.x()) || !FitsFloat(leftTop.y()) ||
      !FitsFloat(rightBottom.x()) || !FitsFloat(rightBottom.y()))
    return false;

  // Fields are set only after every check; the caller passes a scratch target, so a later failure
  // still leaves the caller's target untouched.
  target.mStoredName = name;
  // The stored size is planar, with z always 0.
  target.mTargetPhysicalSize = Eigen::Vector3d(size.x(), size.y(), 0.0);
  target.mTargetLeftTopObjPoint = leftTop;
  target.mTargetRightBottomObjPoint = rightBottom;
  target.mTargetCenter = center;
  target.mFactorFromImageToPhysics = factor;
  target.mTrackabilityScore = static_cast<float>(trackability);
  target.mDetectabilityScore = static_cast<float>(detectability);
  return true;
}

bool ReadKeypoints(const std::string& path, std::vector<ImageTargetKeypoint>& keypoints) {
  PortableBinaryInputFile file;
  if (!file.open(path)) return false;
  cereal::PortableBinaryInputArchive& archive = file.archive();
  std::uint64_t count = 0;
  archive(count);
  // A count too large for the remaining bytes at kKeypointRecordBytes (112) per record is rejected
  // before anything is allocated. For example, 1120 remaining bytes allow at most 10 keypoints.
  if (count > file.remainingBytes() / kKeypointRecordBytes) return false;
  // Every record starts at its defaults; a failure partway through returns false, and
  // loadImageTarget then drops the whole target.
  keypoints.assign(static_cast<std::size_t>(count), ImageTargetKeypoint());
  for (ImageTargetKeypoint& keypoint : keypoints) {
    if (!LoadMatrixBlock(archive, keypoint.mPos) || !LoadMatrixBlock(archive, keypoint.mPosRes) ||
        !LoadMatrixBlock(archive, keypoint.mObjPos))
      return false;
    archive(keypoint.mLevel, keypoint.mScore);
    // Reads as many raw bytes as the descriptor buffer holds, the same count WriteKeypoints
    // writes.
    archive(cereal::binary_data(keypoint.mDescriptor.mBytes.data(), keypoint.mDescriptor.mBytes.size()));
    // Non-finite positions or a non-finite score reject the whole file; the level and the
    // descriptor bytes are kept as read.
    if (!keypoint.mPos.allFinite() || !keypoint.mPosRes.allFinite() || !keypoint.mObjPos.allFinite() ||
        !std::isfinite(keypoint.mScore))
      return false;
  }
  return true;
}

bool ReadImage(const std::string& path, KYRVision::ImageGray& image) {
  PortableBinaryInputFile file;
  if (!file.open(path)) return false;
  // Only a failed open is reported here; an exception from the archive is caught in
  // loadImageTarget.
  KYRVision::LoadImageRecord(file.archive(), image);
  return true;
}

bool ReadCamera(const std::string& path, KYRVision::Camera& camera) {
  PortableBinaryInputFile file;
  if (!file.open(path)) return false;
  cereal::PortableBinaryInputArchive& archive = file.archive();
  Eigen::Vector2i size;
  Eigen::Vector2d focal, principal;
  Eigen::Matrix<double, 5, 1> distortion;
  if (!LoadMatrixBlock(archive, size) || !LoadMatrixBlock(archive, focal) || !LoadMatrixBlock(archive, principal) ||
      !LoadMatrixBlock(archive, distortion))
    return false;
  // Rejects a non-positive width or height, a zero in either focal component, and any non-finite
  // focal, principal or distortion value.
  if ((size.array() <= 0).any() || !focal.allFinite() || (focal.array() == 0.0).any() || !principal.allFinite() ||
      !distortion.allFinite())
    return false;
  // The five distortion values go to RadTanModel in file order, which is the order WriteCamera
  // saves them: K1, K2, P1, P2, K3.
  camera = KYRVision::Camera(size.x(), size.y(), focal.x(), focal.y(), principal.x(), principal.y(),
                             KYRVision::RadTanModel(distortion[0], distortion[1], distortion[2], distortion[3],
                                                    distortion[4]));
  return true;
}

bool ReadAll(const ImageTargetPaths& paths, ImageTargetDetectableData& target) {
  std::uint64_t imageCount = 0;
  if (!ReadHeader(paths.header, target, imageCount)) return false;
  // Creates imageCount empty images and fills only the first from the image file. For example, a
  // count of 3 gives one image with pixels and two empty placeholders.
  target.mImages.assign(static_cast<std::size_t>(imageCount), KYRVision::ImageGray());
  // Keypoints, then image, then camera; the first failure ends the read.
  return ReadKeypoints(paths.keypoints, target.mKeypoints) && ReadImage(paths.image, target.mImages.front()) &&
         ReadCamera(paths.camera, target.mCamera);
}

void WriteHeader(std::ostream& stream, const ImageTargetDetectableData& target) {
  // Writes the members under a root node named value0, in the order ReadHeader reads them by
  // position. The keys only serve people reading the file.
  cereal::JSONOutputArchive archive(stream);
  archive.setNextName("value0");
  archive.startNode();
  // The header gets mName, the name the target was loaded or made under, not mStoredName. The
  // float scores are widened to double so they read back as numbers.
  archive(cereal::make_nvp("mTargetName", target.mName),
          cereal::make_nvp("mTargetPhysicalSize(0)", target.mTargetPhysicalSize.x()),
          cereal::make_nvp("mTargetPhysicalSize(1)", target.mTargetPhysicalSize.y()),
          cereal::make_nvp("mImages.size()", static_cast<std::uint64_t>(target.mImages.size())),
          cereal::make_nvp("mTargetLeftTopObjPoint(0)", target.mTargetLeftTopObjPoint.x()),
          cereal::make_nvp("mTargetLeftTopObjPoint(1)", target.mTargetLeftTopObjPoint.y()),
          cereal::make_nvp("mTargetRightBottomObjPoint(0)", target.mTargetRightBottomObjPoint.x()),
          cereal::make_nvp("mTargetRightBottomObjPoint(1)", target.mTargetRightBottomObjPoint.y()),
          cereal::make_nvp("mTargetCenter(0)", target.mTargetCenter.x()),
          cereal::make_nvp("mTargetCenter(1)", target.mTargetCenter.y()),
          cereal::make_nvp("mFactorFromImageToPhysics(0)", target.mFactorFromImageToPhysics.x()),
          cereal::make_nvp("mFactorFromImageToPhysics(1)", target.mFactorFromImageToPhysics.y()),
          cereal::make_nvp("mTrackabilityScore", static_cast<double>(target.mTrackabilityScore)),
          cereal::make_nvp("mDetectabilityScore", static_cast<double>(target.mDetectabilityScore)));
  archive.finishNode();
}

void WriteKeypoints(std::ostream& stream, const std::vector<ImageTargetKeypoint>& keypoints) {
  cereal::PortableBinaryOutputArchive archive(stream);
  // The count comes first so that ReadKeypoints can check it against the remaining bytes before
  // allocating.
  archive(static_cast<std::uint64_t>(keypoints.size()));
  for (const ImageTargetKeypoint& keypoint : keypoints) {
    SaveMatrixBlock(archive, keypoint.mPos);
    SaveMatrixBlock(archive, keypoint.mPosRes);
    SaveMatrixBlock(archive, keypoint.mObjPos);
    archive(keypoint.mLevel, keypoint.mScore);
    archive(cereal::binary_data(keypoint.mDescriptor.mBytes.data(), keypoint.mDescriptor.mBytes.size()));
  }
}

void WriteImage(std::ostream& stream, const KYRVision::ImageGray& image) {
  cereal::PortableBinaryOutputArchive archive(stream);
  KYRVision::SaveImageRecord(archive, image);
}

void WriteCamera(std::ostream& stream, const KYRVision::Camera& camera) {
  cereal::PortableBinaryOutputArchive archive(stream);
  const KYRVision::RadTanModel& d = camera.distortion();
  // Integer width and height, then focal, principal and the five distortion values: the same
  // blocks, in the same order, that ReadCamera loads.
  SaveMatrixBlock(archive, Eigen::Vector2i(camera.width(), camera.height()));
  SaveMatrixBlock(archive, camera.focalLength());
  SaveMatrixBlock(archive, camera.principalPoint());
  SaveMatrixBlock(archive, (Eigen::Matrix<double, 5, 1>() << d.mK1, d.mK2, d.mP1, d.mP2, d.mK3).finished());
}

}  // namespace

// The header must exist as a regular file before anything is read; each of the other three files
// is checked when it is opened.
bool loadImageTarget(const std::string& dataPath, const std::string& name, ImageTargetDetectableData& target) {
  const std::string folder = TargetFolderPath(dataPath, name);
  if (folder.empty()) return false;
  const ImageTargetPaths paths = PathsOf(folder);
  if (!KYRVision::IsRegularFile(paths.header)) return false;

  // Loads into a local target, so a failure or exception leaves the caller's target unchanged.
  ImageTargetDetectableData loaded;
  try {
    if (!ReadAll(paths, loaded)) return false;
  } catch (const std::exception&) {
    return false;
  }
  // The requested name replaces whatever the header stored; the stored name stays in mStoredName.
  loaded.mName = name;
  target = std::move(loaded);
  return true;
}

bool saveImageTarget(const std::string& outputFolder, const ImageTargetDetectableData& target) {
  // Only the first image is written, so a target whose first image has no pixels cannot be saved.
  if (target.mImages.empty() || target.mImages.front().empty()) return false;
  // An empty result means the name was not accepted as a target folder name.
  const std::string folder = MakeTargetFolder(outputFolder, target.mName);
  if (folder.empty()) return false;
  const ImageTargetPaths paths = PathsOf(folder);
  // Writes in the same order the files are read and stops at the first failure; files written
  // before it are not removed here.
  return WriteTargetFile(paths.header, [&](std::ostream& s) { WriteHeader(s, target); }) &&
         WriteTargetFile(paths.keypoints, [&](std::ostream& s) { WriteKeypoints(s, target.mKeypoints); }) &&
         WriteTargetFile(paths.image, [&](std::ostream& s) { WriteImage(s, target.mImages.front()); }) &&
         WriteTargetFile(paths.camera, [&](std::ostream& s) { WriteCamera(s, target.mCamera); });
}

}  // namespace KYRSDK
