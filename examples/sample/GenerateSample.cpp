// Writes the samples the tracking example runs on: a QR-code target and an
// image target, a sequence of frames rendered from each at known poses, their
// poses and the calibration of the camera that "took" them.
//
//   generate_sample <output folder> <photograph>
//
// The photograph lies behind the symbol and is the printed image target.
//
// Output, all under the output folder:
//   calibration.json                 640 x 480 pinhole camera without distortion
//   targets/TRACK_SampleQR/          the QR-code target "SampleQR", 0.1 m wide
//   targets/TRACK_SamplePhoto/       the image target "SamplePhoto": the grey
//                                    photograph, 0.18 m wide
//   frames/000000.jpg ...            60 frames of the symbol (JPEG, quality 95)
//   photo_frames/000000.jpg ...      60 frames of the printed photograph on a table
//   */ground_truth.csv               per frame: the target's pose in the camera
//                                    frame (x right, y down, z forward; metres),
//                                    mapping target-plane points (origin at the
//                                    target's centre, x right, y down, z = 0) to
//                                    camera points; quaternion as w, x, y, z
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "KYRSDK/Config/CalibrationFile.h"
#include "KYRSDK/ObjectTracker/Target/ImageTargetFiles.h"
#include "KYRSDK/ObjectTracker/Target/QRCodeTargetFiles.h"
#include "KYRVision/Core/ParallelFor.h"
#include "KYRVision/File/FileSystem.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "KYRVision/Image/ColorConversion.h"
#include "SampleImageTarget.h"
#include "SampleScene.h"
#include "SampleSymbol.h"

namespace {

constexpr const char* kTargetName = "SampleQR";
constexpr const char* kPhotoTargetName = "SamplePhoto";
constexpr double kPhotoWidth = 0.18;        // metres
constexpr double kPhotoBorder = 0.005;      // metres of white paper around the print
// The photograph is larger than the symbol: the same loop, farther away.
constexpr double kPhotoDistanceFactor = 1.3;
constexpr double kSymbolWidth = 0.1;  // metres
constexpr int kPixelPerBlock = 12;
constexpr std::uint32_t kSymbolSeed = 2024;
constexpr int kFrameCount = 60;
constexpr int kSupersampling = 2;
constexpr double kNoiseSigma = 2.0;
constexpr int kJpegQuality = 95;

KYRVision::Camera SampleCamera() { return KYRVision::Camera(640, 480, 600.0, 600.0, 320.0, 240.0); }

bool WriteTarget(const std::string& targetsFolder, const KYRVision::ImageGray& symbol) {
  KYRSDK::QRCodeTargetDetectableData target;
  target.mName = kTargetName;
  target.mTargetPhysicalSize = Eigen::Vector3d(kSymbolWidth, kSymbolWidth, 0.0);
  target.mPixelPerBlock = kPixelPerBlock;
  target.mTargetImage = symbol;
  if (!KYRSDK::saveQRCodeTarget(targetsFolder, target)) return false;
  // The folder must read back as the tracker will read it.
  KYRSDK::QRCodeTargetDetectableData loaded;
  return KYRSDK::loadQRCodeTarget(targetsFolder, kTargetName, loaded);
}

bool WritePhotoTarget(const std::string& targetsFolder, const KYRVision::ImageRGB& photo) {
  KYRVision::ImageGray grey;
  KYRVision::ConvertRGBToGray(photo, grey);
  const KYRSDK::ImageTargetDetectableData target = KYRSample::MakeImageTarget(kPhotoTargetName, grey, kPhotoWidth);
  if (target.mKeypoints.empty() || !KYRSDK::saveImageTarget(targetsFolder, target)) return false;
  KYRSDK::ImageTargetDetectableData loaded;
  return KYRSDK::loadImageTarget(targetsFolder, kPhotoTargetName, loaded);
}

// Every frame must show the whole picture with its border, well inside the image.
bool QuietZoneInView(const KYRVision::Camera& camera, const KYRVision::SE3& pose, const KYRSample::PlanarScene& scene) {
  constexpr double kMargin = 8.0;
  const double halfWidth = 0.5 * scene.mPictureWidth + scene.mBorderWidth;
  const double halfHeight = 0.5 * scene.pictureHeight() + scene.mBorderWidth;
  for (const double x : {-halfWidth, halfWidth})
    for (const double y : {-halfHeight, halfHeight}) {
      const Eigen::Vector3d point = pose * Eigen::Vector3d(x, y, 0.0);
      if (point.z() <= 0.0) return false;
      const Eigen::Vector2d pixel = camera.project(point);
      if (pixel.x() < kMargin || pixel.y() < kMargin || pixel.x() > camera.width() - 1 - kMargin ||
          pixel.y() > camera.height() - 1 - kMargin)
        return false;
    }
  return true;
}

std::string FrameName(int index) {
  char name[32];
  std::snprintf(name, sizeof(name), "%06d.jpg", index);
  return name;
}

// Renders the loop with the scene's picture into `folder`, `distanceFactor`
// times as far as the loop's own translation, with its ground truth.
bool WriteSequence(const KYRVision::Camera& camera, const KYRSample::PlanarScene& scene, const std::string& folder,
                   double distanceFactor) {
  std::vector<KYRVision::SE3> poses;
  for (int i = 0; i < kFrameCount; ++i) {
    KYRVision::SE3 pose = KYRSample::TrajectoryPose(i, kFrameCount);
    pose.mTranslation *= distanceFactor;
    poses.push_back(pose);
    if (!QuietZoneInView(camera, poses.back(), scene)) {
      std::cerr << "frame " << i << " does not show the whole picture\n";
      return false;
    }
  }
  // One frame per worker; each frame's own loops then run inline.
  std::atomic<bool> framesWritten{true};
  KYRVision::parallelFor(poses.size(), [&](std::size_t i) {
    KYRVision::ImageRGB view = KYRSample::RenderView(camera, poses[i], scene, kSupersampling);
    KYRSample::AddSensorNoise(view, kNoiseSigma, std::uint32_t(i + 1));
    if (!KYRVision::SaveImage(view, folder + "/" + FrameName(int(i)), false, kJpegQuality)) framesWritten = false;
  });
  if (!framesWritten) {
    std::cerr << "cannot write the frames into " << folder << "\n";
    return false;
  }

  std::ofstream table(folder + "/ground_truth.csv");
  table << "frame,file,tx,ty,tz,qw,qx,qy,qz\n" << std::setprecision(12);
  for (int i = 0; i < kFrameCount; ++i) {
    const Eigen::Quaterniond& q = poses[i].mSO3;
    const Eigen::Vector3d& t = poses[i].mTranslation;
    table << i << ',' << FrameName(i) << ',' << t.x() << ',' << t.y() << ',' << t.z() << ',' << q.w() << ','
          << q.x() << ',' << q.y() << ',' << q.z() << '\n';
  }
  table.close();
  if (!table) {
    std::cerr << "cannot write the ground-truth poses\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " <output folder> <photograph>\n";
    return 2;
  }
  const std::string output = argv[1];
  const std::string targets = output + "/targets";
  const std::string frames = output + "/frames";
  const std::string photoFrames = output + "/photo_frames";

  const KYRVision::ImageGray symbol = KYRSample::DrawSymbol(KYRSample::MakeSymbolModules(kSymbolSeed), kPixelPerBlock);
  KYRSample::PlanarScene scene = KYRSample::SymbolScene(symbol, kSymbolWidth);
  scene.mBackgroundAnchor = Eigen::Vector2d(0.45, 0.72);  // below the face, on the jacket
  scene.mBackground = KYRVision::ReadImage<KYRVision::PixelRGB>(argv[2]);
  if (scene.mBackground.empty()) {
    std::cerr << "cannot read the photograph " << argv[2] << "\n";
    return 1;
  }

  // Start from empty folders so a shorter sequence leaves no old frames behind.
  KYRVision::RemoveAll(frames);
  KYRVision::RemoveAll(targets);
  KYRVision::CreateDirectories(frames);
  const KYRVision::Camera camera = SampleCamera();
  if (!KYRVision::IsDirectory(frames) || !KYRSDK::writeCalibrationFile(camera, output, "calibration.json") ||
      !WriteTarget(targets, symbol)) {
    std::cerr << "cannot write the calibration or the target under " << output << "\n";
    return 1;
  }

  if (!WriteSequence(camera, scene, frames, 1.0)) return 1;

  KYRSample::PlanarScene photoScene;
  photoScene.mPicture = scene.mBackground;
  photoScene.mPictureWidth = kPhotoWidth;
  photoScene.mBorderWidth = kPhotoBorder;
  photoScene.mSampling = KYRSample::PictureSampling::Bilinear;
  // A plain light table: no second copy of the photograph to confuse the detector.
  photoScene.mBackground = KYRVision::ImageRGB(8, 8, KYRVision::PixelRGB{{196, 190, 180}});
  KYRVision::RemoveAll(photoFrames);
  KYRVision::CreateDirectories(photoFrames);
  if (!KYRVision::IsDirectory(photoFrames) || !WritePhotoTarget(targets, photoScene.mPicture)) {
    std::cerr << "cannot write the photograph target under " << output << "\n";
    return 1;
  }
  if (!WriteSequence(camera, photoScene, photoFrames, kPhotoDistanceFactor)) return 1;

  std::cout << "sample written to " << output << "\n";
  return 0;
}
