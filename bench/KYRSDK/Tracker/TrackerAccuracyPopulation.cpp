#include "TrackerAccuracyPopulation.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <random>

#include "ImageTarget/PhotoFrames.h"

namespace KYRBench {
namespace {

using Rng = std::mt19937;

constexpr double kPi = 3.14159265358979323846;
constexpr double kMinJumpDegrees = 10.0, kMaxJumpDegrees = 18.0;
constexpr double kMinHardAcceleration = 0.5, kMaxHardAcceleration = 1.0;  // of the speed limit
// Per frame, the velocities keep this share of the last frame's and change
// by a random step (for the image motion, kSpeedStepShare of the sequence's
// speed limit): smooth motion whose direction wanders within a few frames.
constexpr double kMotionMemory = 0.8;
constexpr double kSpeedStepShare = 0.35;
// The centre is pulled back towards this margin inside the frame with this share of its distance outside.
constexpr double kViewMarginPixels = 40.0;
constexpr double kViewPull = 0.15;
// The blur of an exposure whose image moves kFullBlurSpeed pixels a frame, and proportionally less below.
constexpr double kFullBlurSpeed = 40.0;
constexpr int kMaxMotionBlurPixels = 5;
constexpr double kMaxBlurSigma = 1.5;
constexpr double kMinGain = 0.8, kMaxGain = 1.2, kGainStep = 0.01;
constexpr double kGainChangeShare = 0.08, kMinGainChange = 0.6, kMaxGainChange = 1.4;
constexpr int kMaxGainChangeFrames = 3;
constexpr double kMaxDetectionOffset = 0.004;  // metres

double Uniform(Rng& rng, double low, double high) { return std::uniform_real_distribution<double>(low, high)(rng); }
double Normal(Rng& rng, double sigma) { return std::normal_distribution<double>(0.0, sigma)(rng); }

// Drawn one coordinate after the other: the order in which a call's arguments are evaluated is not fixed.
template <int N>
Eigen::Matrix<double, N, 1> NormalVector(Rng& rng, double sigma) {
  Eigen::Matrix<double, N, 1> vector;
  for (int i = 0; i < N; ++i) vector[i] = Normal(rng, sigma);
  return vector;
}

Eigen::Vector3d RandomDirection(Rng& rng) {
  Eigen::Vector3d direction;
  do direction = NormalVector<3>(rng, 1.0);
  while (direction.norm() < 1e-6);
  return direction.normalized();
}

Eigen::Quaterniond Turn(double degrees, const Eigen::Vector3d& axis) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(degrees * kPi / 180.0, axis.normalized()));
}

template <typename Vector>
void LimitNorm(Vector& vector, double limit) {
  if (vector.norm() > limit) vector *= limit / vector.norm();
}

// The target's centre in the image, in pixels a frame.
struct ImageMotion {
  Eigen::Vector2d centre;
  Eigen::Vector2d velocity;
  double limit;
};

Eigen::Vector2d RandomHeading(Rng& rng) {
  const double heading = Uniform(rng, 0.0, 2.0 * kPi);
  return Eigen::Vector2d(std::cos(heading), std::sin(heading));
}

void StepImageMotion(ImageMotion& motion, const KYRVision::Camera& camera, double hardAccelerationShare, Rng& rng) {
  const double step = kSpeedStepShare * motion.limit;
  motion.velocity = kMotionMemory * motion.velocity + NormalVector<2>(rng, step);
  // Drawn only where hard accelerations happen, so that the others' sequences stay as they are.
  if (hardAccelerationShare > 0.0 && Uniform(rng, 0.0, 1.0) < hardAccelerationShare) {
    const double change = Uniform(rng, kMinHardAcceleration, kMaxHardAcceleration) * motion.limit;
    motion.velocity += change * RandomHeading(rng);
  }
  const Eigen::Vector2d low = Eigen::Vector2d::Constant(kViewMarginPixels);
  const Eigen::Vector2d high = Eigen::Vector2d(camera.width(), camera.height()) - low;
  const Eigen::Vector2d inside = motion.centre.cwiseMax(low).cwiseMin(high);
  motion.velocity += kViewPull * (inside - motion.centre);
  LimitNorm(motion.velocity, motion.limit);
  motion.centre += motion.velocity;
}

struct DepthMotion {
  double depth;
  double velocity = 0.0;
};

void StepDepth(DepthMotion& motion, const HandHeldMotion& ranges, Rng& rng) {
  motion.velocity = kMotionMemory * motion.velocity + Normal(rng, ranges.depthStep);
  motion.depth += motion.velocity;
  // Turned back at the range's ends.
  if (motion.depth < ranges.minDistance || motion.depth > ranges.maxDistance) {
    motion.depth = std::clamp(motion.depth, ranges.minDistance, ranges.maxDistance);
    motion.velocity = -motion.velocity;
  }
}

double TiltDegrees(const Eigen::Quaterniond& rotation) {
  const Eigen::Vector3d normal = rotation * Eigen::Vector3d::UnitZ();
  return std::acos(std::clamp(normal.z(), -1.0, 1.0)) * 180.0 / kPi;
}

// Target to camera rotation, and its turn a frame about the camera's axes in degrees.
struct Attitude {
  Eigen::Quaterniond rotation;
  Eigen::Vector3d turn;
};

// Turns the target back to the tilt limit and stops the turn that tilts it further.
void LimitTilt(Attitude& attitude, double maxTiltDegrees) {
  const double excess = TiltDegrees(attitude.rotation) - maxTiltDegrees;
  if (excess <= 0.0) return;
  const Eigen::Vector3d normal = attitude.rotation * Eigen::Vector3d::UnitZ();
  const Eigen::Vector3d tilting = Eigen::Vector3d::UnitZ().cross(normal).normalized();
  attitude.rotation = (Turn(-excess, tilting) * attitude.rotation).normalized();
  const double further = attitude.turn.dot(tilting);
  if (further > 0.0) attitude.turn -= further * tilting;
}

void StepAttitude(Attitude& attitude, const HandHeldMotion& ranges, Rng& rng) {
  attitude.turn = kMotionMemory * attitude.turn + NormalVector<3>(rng, ranges.turnStepDegrees);
  LimitNorm(attitude.turn, ranges.maxTurnDegrees);
  if (attitude.turn.norm() > 0.0) attitude.rotation = Turn(attitude.turn.norm(), attitude.turn) * attitude.rotation;
  if (Uniform(rng, 0.0, 1.0) < ranges.jumpShare) {
    const double jump = Uniform(rng, kMinJumpDegrees, kMaxJumpDegrees);
    attitude.rotation = Turn(jump, RandomDirection(rng)) * attitude.rotation;
  }
  attitude.rotation.normalize();
  LimitTilt(attitude, ranges.maxTiltDegrees);
}

// The auto exposure's gain, and a short change of it.
struct Exposure {
  double gain;
  double change = 1.0;
  int changeFrames = 0;
};

double StepGain(Exposure& exposure, Rng& rng) {
  exposure.gain = std::clamp(exposure.gain + Normal(rng, kGainStep), kMinGain, kMaxGain);
  if (exposure.changeFrames == 0 && Uniform(rng, 0.0, 1.0) < kGainChangeShare) {
    exposure.change = Uniform(rng, kMinGainChange, kMaxGainChange);
    exposure.changeFrames = std::uniform_int_distribution<int>(1, kMaxGainChangeFrames)(rng);
  }
  if (exposure.changeFrames == 0) return exposure.gain;
  --exposure.changeFrames;
  return exposure.gain * exposure.change;
}

// A detection: turned about a random axis through the target's centre, moved a few millimetres.
KYRVision::SE3 Detection(const KYRVision::SE3& truth, double degrees, Rng& rng) {
  const Eigen::Quaterniond rotation = (Turn(degrees, RandomDirection(rng)) * truth.mSO3).normalized();
  const double offset = Uniform(rng, 0.0, kMaxDetectionOffset);
  return KYRVision::SE3(rotation, truth.mTranslation + offset * RandomDirection(rng));
}

// A detection's rotation error, at frame 0 as after a loss: 60 % within 5 degrees,
// 30 % 5 to 15, 10 % 15 to 28.
double DetectionDegrees(Rng& rng) {
  const double share = Uniform(rng, 0.0, 1.0);
  if (share < 0.6) return Uniform(rng, 0.0, 5.0);
  if (share < 0.9) return Uniform(rng, 5.0, 15.0);
  return Uniform(rng, 15.0, 28.0);
}

KYRVision::SE3 CameraFromTarget(const KYRVision::Camera& camera, const Eigen::Vector2d& centre, double depth,
                                const Eigen::Quaterniond& rotation) {
  const Eigen::Vector3d ray((centre.x() - camera.cx()) / camera.fx(), (centre.y() - camera.cy()) / camera.fy(), 1.0);
  return KYRVision::SE3(rotation, depth * ray);
}

// Everything a frame's rendering and detection take from the motion at that frame.
AccuracyFrameTruth FrameTruth(const KYRVision::Camera& camera, const ImageMotion& image, const DepthMotion& depth,
                              const Attitude& attitude, Exposure& exposure, bool drawDetection, Rng& rng) {
  AccuracyFrameTruth frame;
  frame.cameraFromTarget = CameraFromTarget(camera, image.centre, depth.depth, attitude.rotation);
  frame.tiltDegrees = TiltDegrees(attitude.rotation);
  frame.speedPixels = image.velocity.norm();
  const double blur = std::min(1.0, frame.speedPixels / kFullBlurSpeed);
  frame.motionBlurPixels = int(std::lround(kMaxMotionBlurPixels * blur));
  frame.blurSigma = kMaxBlurSigma * blur;
  frame.gain = StepGain(exposure, rng);
  frame.noiseSeed = rng();
  if (!drawDetection) return frame;
  frame.detectedDegrees = DetectionDegrees(rng);
  frame.detected = Detection(frame.cameraFromTarget, frame.detectedDegrees, rng);
  return frame;
}

// Starts in the middle half of the frame, heading anywhere at up to the limit.
ImageMotion InitialImageMotion(const KYRVision::Camera& camera, double limit, Rng& rng) {
  const double x = Uniform(rng, 0.25, 0.75) * camera.width();
  const Eigen::Vector2d centre(x, Uniform(rng, 0.25, 0.75) * camera.height());
  const Eigen::Vector2d heading = RandomHeading(rng);
  const Eigen::Vector2d velocity = Uniform(rng, 0.0, limit) * heading;
  return ImageMotion{centre, velocity, limit};
}

// Any turn in the target's plane, tilted up to the limit towards any side, not yet turning.
Attitude InitialAttitude(double maxTiltDegrees, Rng& rng) {
  const double azimuth = Uniform(rng, 0.0, 2.0 * kPi);
  const Eigen::Vector3d tiltAxis(std::cos(azimuth), std::sin(azimuth), 0.0);
  const Eigen::Quaterniond tilt = Turn(Uniform(rng, 0.0, maxTiltDegrees), tiltAxis);
  const Eigen::Quaterniond roll = Turn(Uniform(rng, -180.0, 180.0), Eigen::Vector3d::UnitZ());
  return Attitude{(tilt * roll).normalized(), Eigen::Vector3d::Zero()};
}

}  // namespace

AccuracySequence DrawHandHeldSequence(std::uint32_t seed, const KYRVision::Camera& camera,
                                      const HandHeldMotion& motion) {
  Rng rng(seed);
  AccuracySequence sequence;
  sequence.maxSpeedPixels = Uniform(rng, motion.minSpeedLimit, motion.maxSpeedLimit);
  ImageMotion image = InitialImageMotion(camera, sequence.maxSpeedPixels, rng);
  DepthMotion depth{Uniform(rng, motion.minDistance, motion.maxDistance)};
  Attitude attitude = InitialAttitude(motion.maxTiltDegrees, rng);
  Exposure exposure{Uniform(rng, kMinGain, kMaxGain)};
  for (int k = 0; k < kAccuracyFrames; ++k) {
    if (k > 0) {
      StepImageMotion(image, camera, motion.hardAccelerationShare, rng);
      StepDepth(depth, motion, rng);
      StepAttitude(attitude, motion, rng);
    }
    sequence.frames.push_back(FrameTruth(camera, image, depth, attitude, exposure, motion.drawDetections, rng));
  }
  return sequence;
}

AccuracySequence DrawAccuracySequence(std::uint32_t seed) {
  return DrawHandHeldSequence(seed, KYRTest::PhotoFrameCamera(), HandHeldMotion());
}

}  // namespace KYRBench
