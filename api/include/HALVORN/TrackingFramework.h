#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "HALVORN/Export.h"
#include "HALVORN/Log.h"
#include "HALVORN/Types.h"

namespace HALVORN {

// The entry to the tracking library. Objects hold no state of their own:
// every object acts on one process-wide context, and destroying any object
// resets that context. Calls are made from one thread at a time, except
// that a viewer's thread may read the last image, the tracking results, the
// map points and the map version while frames are processed.
class HALVORN_API TrackingFramework {
 public:
  TrackingFramework();
  ~TrackingFramework();

  // Settings, read at the next initialize().
  bool setCameraCalibration(const CameraCalibration& calibration);
  bool setTargetDataPath(const std::string& path);
  bool setTargetNames(const std::vector<std::string>& names);
  bool enableMapTargetGeneration(bool enable, const std::string& targetName, const std::string& outputFolder);

  bool initialize();
  // The next frame of the active image source.
  bool process();
  // A frame of packed RGB rows, processed at its own size. One too small to
  // track in (under 40 pixels on a side with the default pyramid of four
  // levels at half scale) is still processed, with warning 21201, and
  // reports every target untracked.
  bool process(const Image<3>& image);
  // A frame of packed RGBA rows, processed at the calibration's size.
  bool process(const Image<4>& image);
  void stop();

  std::unordered_map<std::string, TrackingResult> getTrackingResult() const;
  std::vector<TrackingResult> getConcurrentTrackingResult(std::uint8_t maxCount) const;
  Image<3> getLastProcessedImage() const;
  std::vector<Point3D> getMapPoints() const;
  std::uint64_t getMapVersion() const;
  bool saveMapTarget();
  std::unordered_map<std::string, TargetInformation> getTargetInformation() const;
  bool setTargetInformation(const std::unordered_map<std::string, TargetInformation>& information);
  CADModel getCADModel() const;
  CameraCalibration getCameraCalibration();
  int getFrameworkState() const;
  std::string getVersion() const;
  std::string getSupportedTargetVersion() const;
};

}  // namespace HALVORN
