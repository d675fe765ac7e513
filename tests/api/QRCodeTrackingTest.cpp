#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HALVORN/Tools.h"
#include "HALVORN/TrackingFramework.h"

// The example's sample through the exported interface: a 10 cm QR code on a
// closed loop, 60 frames with their true poses.
namespace {

const std::string kSample = KYR_SAMPLE_DIR;
constexpr double kFramesPerSecond = 30.0;
constexpr double kMaxTranslationErrorMetres = 0.005;
constexpr double kMaxRotationErrorDegrees = 2.5;  // measured worst 1.9
constexpr double kMinTrackedShare = 0.8;
constexpr double kSymbolWidthMetres = 0.1;
// The tracker searches each block within 5 pixels of its prediction at half
// resolution; a code moving further between frames is lost and detected
// again, and the frame before the loss may carry a wrong pose.
constexpr double kSearchRadiusHalfResolution = 5.0;

struct TruePose {
  Eigen::Vector3d translation;  // metres, camera frame (x right, y down, z forward)
  Eigen::Matrix3d rotation;
};

// Largest move of an outline corner from the previous frame, in half-resolution pixels.
double OutlineMotion(const HALVORN::CameraCalibration& camera, const TruePose& previous, const TruePose& current) {
  const auto project = [&](const TruePose& pose, const Eigen::Vector3d& point) {
    const Eigen::Vector3d p = pose.rotation * point + pose.translation;
    return Eigen::Vector2d(camera.mFx * p.x() / p.z() + camera.mCx, camera.mFy * p.y() / p.z() + camera.mCy);
  };
  double largest = 0.0;
  const double h = 0.5 * kSymbolWidthMetres;
  for (const Eigen::Vector3d& corner :
       {Eigen::Vector3d(-h, -h, 0), Eigen::Vector3d(h, -h, 0), Eigen::Vector3d(h, h, 0), Eigen::Vector3d(-h, h, 0)})
    largest = std::max(largest, 0.5 * (project(current, corner) - project(previous, corner)).norm());
  return largest;
}

std::vector<TruePose> ReadGroundTruth(const std::string& path) {
  std::vector<TruePose> poses;
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);  // header
  while (std::getline(file, line)) {
    std::stringstream fields(line);
    std::string field;
    std::vector<double> values;
    for (int column = 0; std::getline(fields, field, ','); ++column)
      if (column >= 2) values.push_back(std::stod(field));
    if (values.size() != 7) return {};
    const Eigen::Quaterniond q(values[3], values[4], values[5], values[6]);
    poses.push_back({Eigen::Vector3d(values[0], values[1], values[2]), q.normalized().toRotationMatrix()});
  }
  return poses;
}

TEST(QRCodeTracking, SampleIsTrackedWithinMillimetresAndDegrees) {
  const std::vector<TruePose> truth = ReadGroundTruth(kSample + "/frames/ground_truth.csv");
  ASSERT_EQ(truth.size(), 60u) << "build the target halvorn_sample";
  HALVORN::CameraCalibration calibration;
  ASSERT_TRUE(HALVORN::TOOLS::readCalibrationFile(kSample + "/calibration.json", calibration));

  HALVORN::TrackingFramework framework;
  framework.setCameraCalibration(calibration);
  framework.setTargetDataPath(kSample + "/targets");
  framework.setTargetNames({"SampleQR"});
  ASSERT_TRUE(framework.initialize());
  ASSERT_TRUE(HALVORN::TOOLS::activateImageSourceFileSequence(kSample + "/frames", false));

  // Paced like a camera.
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(1.0 / kFramesPerSecond));
  auto due = std::chrono::steady_clock::now();
  int frames = 0, tracked = 0, checked = 0;
  double worstTranslation = 0.0, worstRotation = 0.0;
  const Eigen::Matrix3d flip = Eigen::Vector3d(1.0, -1.0, -1.0).asDiagonal();
  while (framework.process()) {
    ++frames;
    const auto results = framework.getTrackingResult();
    const auto found = results.find("SampleQR");
    if (found != results.end() && found->second.mTracked) {
      const HALVORN::TrackingResult& result = found->second;
      ASSERT_GE(result.mFrameId, 0);
      ASSERT_LT(result.mFrameId, std::int64_t(truth.size()));
      const TruePose& expected = truth[std::size_t(result.mFrameId)];
      // The interface reports y up and z backwards.
      const Eigen::Vector3d position = flip * Eigen::Map<const Eigen::Vector3d>(result.mPosition.data());
      const Eigen::Matrix3d rotation =
          flip * Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(result.mRotation.data()) * flip;
      const double translationError = (position - expected.translation).norm();
      const double rotationError =
          Eigen::AngleAxisd(rotation.transpose() * expected.rotation).angle() * 180.0 / 3.14159265358979;
      ++tracked;
      const std::size_t id = std::size_t(result.mFrameId);
      if (id == 0 || OutlineMotion(calibration, truth[id - 1], expected) <= kSearchRadiusHalfResolution) {
        EXPECT_LT(translationError, kMaxTranslationErrorMetres) << "frame " << id;
        EXPECT_LT(rotationError, kMaxRotationErrorDegrees) << "frame " << id;
        worstTranslation = std::max(worstTranslation, translationError);
        worstRotation = std::max(worstRotation, rotationError);
        ++checked;
      }
    }
    due += period;
    std::this_thread::sleep_until(due);
  }
  EXPECT_EQ(frames, int(truth.size()));
  EXPECT_GE(tracked, kMinTrackedShare * frames);
  RecordProperty("tracked", tracked);
  RecordProperty("worstTranslationMillimetres", std::to_string(1000.0 * worstTranslation));
  RecordProperty("worstRotationDegrees", std::to_string(worstRotation));
  EXPECT_GE(checked, frames / 2) << "most frames move within the search radius";
  std::printf("%d of %d frames tracked; in the %d within the search radius the worst error is %.2f mm, %.2f degrees\n",
              tracked, frames, checked, 1000.0 * worstTranslation, worstRotation);
}

}  // namespace
