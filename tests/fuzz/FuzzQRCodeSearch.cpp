// The QR-code marker search on a grey frame: the input's first byte sets the
// frame's width (1 to 256), the rest are its pixels row by row. Without a
// registered target no pose is estimated, so this runs the contour finder,
// the marker filters and the linking.
#include <memory>
#include <vector>

#include "KYRSDK/ObjectTracker/Detector/QRCode/QRCodeDetectorImpl.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int width = int(data[0]) + 1;
  const int height = int((size - 1) / std::size_t(width));
  if (height == 0) return 0;
  KYRVision::ImageGray frame(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) frame.at(x, y)[0] = data[1 + std::size_t(y) * width + x];

  KYRSDK::QRCodeDetectorImpl detector;
  detector.parameters.thresholds = {127, 177, 77};
  detector.camera = std::make_shared<KYRVision::Camera>(256, 256, 200.0, 200.0, 128.0, 128.0);
  std::vector<KYRSDK::QRMarkerCandidate> candidates;
  detector.binaryThreshold(frame, detector.binaryImage, candidates);
  detector.findTargets(candidates);
  return 0;
}
