#pragma once

// The random hand-held sequences the trackers' accuracy is measured on: the
// ground truth of every frame of a flat target, how it is rendered, and the
// detections a detector would hand in, all drawn from one seed. The image
// target's population shows the photograph target (PhotoFrames.h); others
// draw the same kind of motion within their own ranges.

#include <cstdint>
#include <vector>

#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Geometry/SE3.h"

namespace KYRBench {

inline constexpr int kAccuracyFrames = 40;

struct AccuracyFrameTruth {
  KYRVision::SE3 cameraFromTarget;
  double tiltDegrees = 0.0;  // between the target's normal and the optical axis
  double speedPixels = 0.0;  // image motion of the target's centre since the frame before
  int motionBlurPixels = 0;  // horizontal box of the exposure (0, 1: none)
  double blurSigma = 0.0;    // Gaussian blur of the grey frame
  double gain = 1.0;
  std::uint32_t noiseSeed = 1;
  // What a detection of this frame hands in (to start frame 0, or after the
  // tracker lost the target), and its rotation error; drawn only when the
  // population draws detections.
  KYRVision::SE3 detected;
  double detectedDegrees = 0.0;
};

struct AccuracySequence {
  double maxSpeedPixels = 0.0;             // the sequence's own limit of the image speed
  std::vector<AccuracyFrameTruth> frames;  // kAccuracyFrames
};

// The ranges of a population's motion; the defaults are the image target's.
// Every population shares the rest: the centre moving smoothly in the image,
// pulled back when it nears the frame's edges, so often partly out of view;
// motion and Gaussian blur growing with the image speed (full at 40 pixels a
// frame); the gain wandering in 0.8 to 1.2 with 1- to 3-frame changes of 0.6
// to 1.4 times.
struct HandHeldMotion {
  double minDistance = 0.3, maxDistance = 0.7;  // in the target's units
  double depthStep = 0.004;                     // of the depth's random velocity change a frame
  // The sequence's own limit of the image speed is drawn in this range, pixels a frame.
  double minSpeedLimit = 5.0, maxSpeedLimit = 40.0;
  // In this share of frames the image velocity changes at once by 0.5 to 1
  // times the sequence's speed limit, in any direction.
  double hardAccelerationShare = 0.0;
  double maxTiltDegrees = 60.0;
  double maxTurnDegrees = 8.0;   // a frame
  double turnStepDegrees = 1.5;  // of the turn's random change a frame, about each axis
  double jumpShare = 0.05;       // of frames turned at once by 10 to 18 degrees
  bool drawDetections = true;    // a synthetic detection of every frame
};

// The sequence of a seed and the motion's ranges in the camera's image, the
// same on every run.
AccuracySequence DrawHandHeldSequence(std::uint32_t seed, const KYRVision::Camera& camera,
                                      const HandHeldMotion& motion);

// The image target's sequence of a seed: the photograph 0.3 to 0.7 m away in
// the PhotoFrameCamera() image, tilted up to 60 degrees, turning up to 8
// degrees a frame with a 10 to 18 degree jump in 5 % of frames, up to the
// sequence's own speed (5 to 40 pixels a frame).
AccuracySequence DrawAccuracySequence(std::uint32_t seed);

}  // namespace KYRBench
