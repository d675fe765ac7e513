#pragma once

// An image target made from the test photograph and frames that show it
// under known poses: the ground truth of the tracker suites.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Geometry/SE3.h"
#include "KYRVision/Image/Image.h"

namespace KYRTest {

// The photograph is 0.2 m wide; object points are in metres.
inline constexpr double kTargetWidth = 0.2;

// The grey photograph as a tracking model: keypoints on corners of the
// photograph (highest minimum-eigenvalue scores), a unit target camera, a
// four-level pyramid at factor 0.5 unless told otherwise.
std::unique_ptr<KYRSDK::ImageTargetTrackingModel> MakePhotoModel(const std::string& name, std::uint8_t levels = 4,
                                                                 double factor = 0.5);

// The same target as a target folder dataPath/TRACK_<name> (keypoints
// without descriptors), for suites that load targets through the manager.
// `keypoints` limits the count (the best-scoring first; 0: all).
bool WritePhotoTargetFolder(const std::string& dataPath, const std::string& name, std::size_t keypoints = 0);

// A model with the same geometry and pyramid but only the listed keypoints.
std::unique_ptr<KYRSDK::ImageTargetTrackingModel> SubsetModel(const KYRSDK::ImageTargetTrackingModel& model,
                                                              const std::vector<std::int64_t>& ids,
                                                              const std::string& name);

// The frame camera: 640 x 480, fx = fy = 600, centred; with a barrel lens when asked.
KYRVision::Camera FrameCamera(bool distorted);

// What the camera sees of the model's target image under a pose (target to
// camera), bilinear, mid-grey where the target is not. The rays of the
// camera's pixels are computed once, so a sequence costs little per frame.
class ViewRenderer {
 public:
  // Both are read, not copied; they must outlive the renderer.
  ViewRenderer(const KYRSDK::ImageTargetTrackingModel& model, const KYRVision::Camera& camera);
  KYRVision::ImageGray render(const KYRVision::SE3& pose) const;

 private:
  const KYRSDK::ImageTargetTrackingModel& mModel;
  const KYRVision::Camera& mCamera;
  std::vector<Eigen::Vector2d> mRays;  // undistorted normalised point of each pixel, row-major
};

// One view, for callers that render a single frame.
KYRVision::ImageGray RenderView(const KYRSDK::ImageTargetTrackingModel& model, const KYRVision::Camera& camera,
                                const KYRVision::SE3& pose);

// A smooth hand-held motion about 0.4 m in front of the target: frame k's pose.
KYRVision::SE3 SequencePose(int frame);

// Errors of an estimate against the truth: rotation in degrees, translation
// relative to the true distance.
double RotationErrorDegrees(const KYRVision::SE3& estimate, const KYRVision::SE3& truth);
double RelativeTranslationError(const KYRVision::SE3& estimate, const KYRVision::SE3& truth);

// The share of the target's image area inside the frame under the pose
// (target to camera), 0 to 1; 0 when a corner of the target is not in front
// of the camera. The camera's lens distortion is not applied.
double ShareInView(const KYRVision::Camera& camera, const KYRVision::SE3& cameraFromTarget,
                   const KYRSDK::ImageTargetTrackingModel& model);
// The same for a flat target outlined by four corners, in order around it, in
// its own frame.
double ShareInView(const KYRVision::Camera& camera, const KYRVision::SE3& cameraFromTarget,
                   const std::array<Eigen::Vector3d, 4>& corners);

}  // namespace KYRTest
