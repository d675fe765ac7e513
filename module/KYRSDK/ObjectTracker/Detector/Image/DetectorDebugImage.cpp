/*
 * Draws one detection for inspection: the frame, padded when it is 640 x 360, beside the target's
 * first image, with inlier matches as silver lines and cyan circles, the pose's axes and the
 * projected target rectangle in red. The canvas is saved as a numbered PNG under the debug output
 * path.
 */
#include <atomic>
#include <cstdio>
#include <cstring>

#include "KYRSDK/ObjectTracker/Detector/Image/DetectorBinaryImpl.h"
#include "KYRVision/Image/ColorConversion.h"
#include "KYRVision/Image/Draw/ColorPalette.h"
#include "KYRVision/Image/Draw/Draw.h"
#include "KYRVision/Image/IO/ImageFile.h"

namespace KYRSDK {
namespace {

// Numbers the debug images of the process.
std::atomic<int> gDebugImageCounter{0};

// Copies every row of the source into the destination starting at column x0; the destination must
// be wide and tall enough.
void CopyInto(const KYRVision::ImageGray& source, KYRVision::ImageGray& destination, int x0) {
  for (int y = 0; y < source.height(); ++y)
    std::memcpy(&destination.at(x0, y), &source.at(0, y), std::size_t(source.width()));
}

}  // namespace

void DetectorBinaryImpl::writeDebugImage(const ImageTargetDetectableData& target, const KYRVision::ImageGray& frame,
                                         const KYRVision::SE3& pose, const std::vector<KeypointMatch>& inliers) const {
  // The counter advances even when nothing is written, so gaps in the numbering mark skipped
  // images.
  const int number = gDebugImageCounter++;
  if (!mCamera || frame.empty() || target.mImages.empty()) return;

  // A 640 x 360 frame is shown on a 640 x 480 canvas, as targets are made at that size.
  KYRVision::ImageGray left = frame;
  // The frame fills the top 360 rows of a black 640 x 480 image.
  if (frame.width() == 640 && frame.height() == 360) {
    left = KYRVision::ImageGray(640, 480, KYRVision::PixelGray{{0}});
    CopyInto(frame, left, 0);
  }
  const KYRVision::ImageGray& targetImage = target.mImages.front();
  // The two halves must match in size, or nothing is written.
  if (targetImage.width() != left.width() || targetImage.height() != left.height()) return;

  const int w = left.width();
  KYRVision::ImageGray sideBySide(2 * w, left.height());
  CopyInto(left, sideBySide, 0);
  CopyInto(targetImage, sideBySide, w);
  KYRVision::ImageRGB canvas = KYRVision::ConvertGrayToRGB(sideBySide);

  const KYRVision::PixelRGB silver = KYRVision::ColorPalette::Silver.mRGB;
  const KYRVision::PixelRGB cyan = KYRVision::ColorPalette::Cyan.mRGB;
  for (const KeypointMatch& match : inliers) {
    if (match.keypoint >= target.mKeypoints.size() || match.corner >= mKeptCorners.size()) continue;
    const Eigen::Vector2d& keypoint = target.mKeypoints[match.keypoint].mPos;
    const Eigen::Vector2d& corner = mKeptCorners[match.corner].position;
    // Target keypoints are shifted by w into the right half.
    const Eigen::Vector2i a(w + int(keypoint.x()), int(keypoint.y()));
    const Eigen::Vector2i b(int(corner.x()), int(corner.y()));
    KYRVision::DrawLine(canvas, a, b, silver, 1, false);
    KYRVision::DrawCircle(canvas, a, cyan, 2, 1);
    KYRVision::DrawCircle(canvas, b, cyan, 2, 1);
  }
  KYRVision::DrawAxes(*mCamera, pose, canvas, 1, 0.1);
  const Eigen::Vector2d& lt = target.mTargetLeftTopObjPoint;
  const Eigen::Vector2d& rb = target.mTargetRightBottomObjPoint;
  KYRVision::DrawProjectedQuad(*mCamera, pose,
                               {Eigen::Vector3d(lt.x(), lt.y(), 0), Eigen::Vector3d(rb.x(), lt.y(), 0),
                                Eigen::Vector3d(rb.x(), rb.y(), 0), Eigen::Vector3d(lt.x(), rb.y(), 0)},
                               KYRVision::ColorPalette::Red.mRGB, canvas, 1);

  char name[32];
  std::snprintf(name, sizeof(name), "detected_image_%05d.png", number);
  std::string path = mParameters.debugOutputPath;
  // A separator is added when needed; an empty path leaves only the file name.
  if (!path.empty() && path.back() != '/') path += '/';
  KYRVision::SaveImage(canvas, path + name, false, 80);
}

}  // namespace KYRSDK
