/*
 * Builds the target folders, camera, frames and frame keys shared by the object tracker's node
 * tests. Image and QR targets are written through the SDK's save functions. CAD and map folders
 * are written by hand as dataPath/TRACK_<name> with fixed file names. The helpers return void and
 * report failures through gtest assertions, which end only the helper and not the calling test.
 */
#include "PipelineFixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "KYRSDK/ObjectTracker/Target/ImageTargetFiles.h"
#include "KYRSDK/ObjectTracker/Target/QRCodeTargetFiles.h"
#include "KYRVision/File/FileSystem.h"
#include "KYRVision/Image/ColorConversion.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "support/TestSupport.h"

namespace KYRTest {
namespace {

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream stream(path, std::ios::binary);
  stream << text;
  // The stream is checked after the write, so a failed open or write is reported with the path.
  ASSERT_TRUE(stream.good()) << path;
}

std::string MakeFolder(const std::string& dataPath, const std::string& name) {
  const std::string folder = dataPath + "/TRACK_" + name;
  // A failed directory creation is recorded as a non-fatal failure, and the path is still
  // returned.
  EXPECT_TRUE(KYRVision::CreateDirectories(folder));
  return folder;
}

}  // namespace

void WriteImageTargetFolder(const std::string& dataPath, const std::string& name, int keypoints) {
  KYRSDK::ImageTargetDetectableData target;
  target.mName = name;
  target.mStoredName = name;
  const auto photo = KYRVision::ReadImage<KYRVision::PixelGray>(PhotoPath());
  ASSERT_FALSE(photo.empty());
  // Clone gives the target its own pixels instead of a view into the photograph.
  target.mImages.push_back(photo.roi(150, 200, 200, 150).clone());
  // The physical size is the crop's 200 x 150 pixels times 0.002 m per pixel: 0.4 x 0.3 m. The
  // corners sit at plus or minus half of that around a zero centre.
  target.mTargetPhysicalSize = Eigen::Vector3d(0.4, 0.3, 0.0);
  target.mTargetLeftTopObjPoint = Eigen::Vector2d(-0.2, -0.15);
  target.mTargetRightBottomObjPoint = Eigen::Vector2d(0.2, 0.15);
  target.mTargetCenter = Eigen::Vector2d(0.0, 0.0);
  target.mFactorFromImageToPhysics = Eigen::Vector2d(0.002, 0.002);
  target.mCamera = KYRVision::Camera(200, 150, 500, 500, 100, 75);
  // The fixed seed makes the descriptor bytes the same on every run.
  std::mt19937 rng(7);
  for (int i = 0; i < keypoints; ++i) {
    KYRSDK::ImageTargetKeypoint keypoint;
    keypoint.mLevel = 0;
    // The positions stay within x 10 to 189 and y 10 to 139, inside the 200 x 150 crop. For i = 1
    // this gives (47, 33), whose object position is ((47 - 100) * 0.002, (33 - 75) * 0.002) =
    // (-0.106, -0.084) m.
    keypoint.mPos = Eigen::Vector2d(10 + (i * 37) % 180, 10 + (i * 23) % 130);
    keypoint.mPosRes = keypoint.mPos;
    keypoint.mObjPos = (keypoint.mPos - Eigen::Vector2d(100, 75)) * 0.002;
    keypoint.mScore = 20.0f;
    for (auto& byte : keypoint.mDescriptor.mBytes) byte = std::uint8_t(rng());
    target.mKeypoints.push_back(keypoint);
  }
  ASSERT_TRUE(KYRSDK::saveImageTarget(dataPath, target)) << name;
}

void WriteQRCodeTargetFolder(const std::string& dataPath, const std::string& name) {
  KYRSDK::QRCodeTargetDetectableData target;
  target.mName = name;
  target.mPixelPerBlock = 4;
  target.mTargetPhysicalSize = Eigen::Vector3d(0.05, 0.05, 0.0);
  target.mTargetImage = RandomImage<KYRVision::PixelGray>(100, 100, 3);
  ASSERT_TRUE(KYRSDK::saveQRCodeTarget(dataPath, target)) << name;
}

void WriteCADTargetFolder(const std::string& dataPath, const std::string& name) {
  const std::string folder = MakeFolder(dataPath, name);
  // The model is a single triangle, and the template file is empty.
  WriteFile(folder + "/TRACK_CAD_TARGET_CAD_MODEL.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  WriteFile(folder + "/TRACK_CAD_TARGET_TEMPLATE.dat", "");
}

void WriteMapTargetFolder(const std::string& dataPath, const std::string& name) {
  const std::string folder = MakeFolder(dataPath, name);
  WriteFile(folder + "/TRACK_MAP_TARGET_CONFIG.json", "{ not json");
  WriteFile(folder + "/TRACK_MAP_TARGET_DATA.dat", "\x01");
}

std::shared_ptr<KYRVision::Camera> MakePhotoCamera() {
  // The principal point is the centre of the 512 x 600 photograph.
  return std::make_shared<KYRVision::Camera>(512, 600, 500.0, 500.0, 256.0, 300.0);
}

KYRSDK::FrameRecord MakePhotoFrame() {
  KYRSDK::FrameRecord record;
  // Unlike the camera test's resized frames, this is the photograph at full size.
  record.mColorImage = KYRVision::ReadImage<KYRVision::PixelRGB>(PhotoPath());
  EXPECT_FALSE(record.mColorImage.empty());
  KYRVision::ConvertRGBToGray(record.mColorImage, record.mGrayImage);
  return record;
}

KYRSDK::FrameKey AdvanceFrame(KYRSDK::TargetFrameState& state) {
  // The key advances exactly as in the camera test's pushFrame, but no frame record is stored.
  const KYRSDK::FrameKey key(state.mCurrentKey.load().mFrameId + 1, 255);
  state.mCurrentKey.store(key);
  return key;
}

}  // namespace KYRTest
