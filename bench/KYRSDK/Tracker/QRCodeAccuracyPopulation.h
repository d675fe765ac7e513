#pragma once

// The random hand-held sequences of one QR-code symbol that the QR-code
// tracker's accuracy is measured on (QRCodeFixtures.h): the motion of the
// image target's population (TrackerAccuracyPopulation.h) within the
// symbol's own ranges, and how old a detection is once the tracker lost it.

#include <cstdint>
#include <vector>

#include "TrackerAccuracyPopulation.h"

namespace KYRBench {

struct QRAccuracySequence {
  // Poses in symbol widths, in the QRTestCamera() image; no synthetic
  // detections: the detector runs on the rendered frames.
  AccuracySequence motion;
  // Per frame, how many frames old (1 or 2) the detections are that follow
  // a loss there.
  std::vector<int> detectionAges;
};

// The sequence of a seed, the same on every run: the symbol where its
// modules span 3.5 to 7 pixels face on (a 10 cm code 34 to 69 cm away),
// tilted up to 60 degrees, turning up to 4 degrees a frame; its centre moving
// up to the sequence's own speed (0 to 30 pixels a frame), accelerating hard
// in 6 % of frames. Detections are one frame old after 70 % of losses, two
// after the rest.
QRAccuracySequence DrawQRAccuracySequence(std::uint32_t seed);

}  // namespace KYRBench
