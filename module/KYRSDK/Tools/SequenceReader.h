#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Geometry/SE3.h"
#include "KYRVision/Image/Image.h"

namespace KYRSDK {

struct SequenceFrame {
  std::string mPath;
  double mTimestamp = 0.0;             // milliseconds; 0 for plain image folders
  std::optional<KYRVision::SE3> mPose;  // only from index lines that carry numbers
};

// One frame handed out. The end of a sequence is the empty result (no image,
// no path); an unreadable file gives an empty image that still carries its path.
struct SequenceFrameResult {
  KYRVision::ImageRGB mImage;
  std::string mPath;
  double mTimestamp = 0.0;
  std::optional<KYRVision::SE3> mPose;
};

// Plays a folder of images back frame by frame, either the image files of the
// folder in path order (image mode) or the lines of a recording's "data.csv"
// with their time stamps and poses (index mode). Without a camera given from
// outside, the folder's "calibration.json" supplies it.
class SequenceReader {
 public:
  // Selects the data folder: the recording's sub-folder of that resolution,
  // or the folder itself (kFolderItself and any unknown value).
  enum ResolutionType : std::int32_t {
    kVGA = 0,
    kFullHD = 1,
    kHD = 2,
    kP480 = 3,
    kP360 = 4,
    kFolderItself = 5,
  };

  SequenceReader(const std::string& folder, std::int32_t resolutionType, bool loop, bool imageMode);

  // Shares the camera; "calibration.json" is then no longer read.
  void setCamera(std::shared_ptr<KYRVision::Camera> camera);
  // Builds the frame list afresh and rewinds; true when there is at least one frame.
  bool reload();
  // The frame at the cursor, read as RGB. Past the last frame it starts
  // again when looping, otherwise it marks the end and returns the empty result.
  SequenceFrameResult nextFrame();

  // "VGA" and "P360" (exact case) name their sub-folders; anything else is the folder itself.
  static std::int32_t resolutionFromName(const std::string& name);
  std::string dataFolder() const;

  bool endReached() const { return mEndReached; }
  const std::vector<SequenceFrame>& frames() const { return mFrames; }
  const std::shared_ptr<KYRVision::Camera>& camera() const { return mCamera; }

 private:
  bool loadCalibration();
  bool listImages();
  bool readIndexFile();

  std::string mFolder;
  std::int32_t mResolutionType = kFolderItself;
  bool mLoop = false;
  std::vector<SequenceFrame> mFrames;
  std::uint32_t mCursor = 0;
  std::shared_ptr<KYRVision::Camera> mCamera;
  bool mEndReached = false;
  bool mCameraGiven = false;
  bool mImageMode = true;
};

}  // namespace KYRSDK
