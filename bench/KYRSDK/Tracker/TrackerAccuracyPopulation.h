#pragma once

// The random hand-held sequences the image-target tracker's accuracy is
// measured on: the ground truth of every frame of the photograph target
// (PhotoFrames.h), how it is rendered, and the detections a detector would
// hand in, all drawn from one seed.

#include <cstdint>
#include <vector>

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
  // tracker lost the target), and its rotation error.
  KYRVision::SE3 detected;
  double detectedDegrees = 0.0;
};

struct AccuracySequence {
  double maxSpeedPixels = 0.0;  // the sequence's own limit of the image speed
  std::vector<AccuracyFrameTruth> frames;  // kAccuracyFrames
};

// The sequence of a seed, the same on every run: the target 0.3 to 0.7 m
// away, tilted up to 60 degrees, turning up to 8 degrees a frame with a 10
// to 18 degree jump in 5 % of frames; its centre moving smoothly in the
// PhotoFrameCamera() image, up to the sequence's own speed (5 to 40 pixels a
// frame), often partly out of view; blur growing with the speed, the gain
// wandering in 0.8 to 1.2 with 1- to 3-frame changes of 0.6 to 1.4 times.
AccuracySequence DrawAccuracySequence(std::uint32_t seed);

}  // namespace KYRBench
