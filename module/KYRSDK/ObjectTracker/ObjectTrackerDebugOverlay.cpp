/*
 * Builds a debug picture from a grey frame. It converts the frame to RGB, takes the tracking
 * results of the current frame (or else the previous one) sorted by name, and draws for each
 * target its axes, outline, ground grid or point crosses, with status lines down the left. When
 * relocator visualisation is on, it adds relocator status lines and two thumbnails below them. A
 * TextColumn holds the running y position for all text, so the lines stack in calling order.
 * DrawPoints both counts level-0 point states and marks points, and its summary feeds
 * WriteTrackedLines.
 */
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Detector/Relocator/Relocator.h"
#include "KYRSDK/ObjectTracker/Framework/TargetTypeCodes.h"
#include "KYRSDK/ObjectTracker/Node/SLAMNode.h"
#include "KYRSDK/ObjectTracker/ObjectTrackerFramework.h"
#include "KYRSDK/ObjectTracker/Target/QRCodeTargetDetectableData.h"
#include "KYRSDK/ObjectTracker/Target/TargetManager.h"
#include "KYRSDK/SLAM/Common/Map.h"
#include "KYRSDK/SLAM/Framework/SLAMFramework.h"
#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Image/ColorConversion.h"
#include "KYRVision/Image/Draw/Draw.h"

namespace KYRSDK {
namespace {

using KYRVision::ColorPalette;
using KYRVision::PixelRGB;

// Pixels between text lines; TextColumn moves down by this after every line.
constexpr int kLineHeight = 13;
// A level-0 inlier must score strictly above this to be marked and to count toward the error.
constexpr double kMarkedPointScore = 0.9;

// Status text written line by line down the left side of the picture.
class TextColumn {
 public:
  TextColumn(KYRVision::ImageRGB& image, int top) : mImage(image), mY(top) {}

  template <typename... Args>
  void line(const PixelRGB& color, const char* format, Args... args) {
    char text[160];
    // snprintf cuts the text to 159 characters plus the terminator, so a long target name is
    // shortened, not spilled.
    std::snprintf(text, sizeof text, format, args...);
    KYRVision::DrawText(mImage, {10, mY}, color, text);
    mY += kLineHeight;
  }
  int y() const { return mY; }
  // Only ever moves down: with mY at 70, skipTo(40) leaves it at 70.
  void skipTo(int y) { mY = std::max(mY, y); }

 private:
  KYRVision::ImageRGB& mImage;
  int mY;
};

// What the point table of one target says at level 0.
struct PointSummary {
  // One counter per level-0 state; other takes every state the switch does not name.
  int inliers = 0, outliers = 0, belowNCC = 0, notTried = 0, other = 0;
  double errorInPixels = 0.0;  // root mean square over the marked points
};

// Width and height are exclusive bounds, so the int cast of an accepted position lands on an
// existing pixel.
bool InsideImage(const KYRVision::ImageRGB& image, const Eigen::Vector2d& position) {
  // Also false for NaN.
  return position.x() >= 0.0 && position.y() >= 0.0 && position.x() < image.width() && position.y() < image.height();
}

// Counts the states and marks the confident inliers with a magenta cross.
PointSummary DrawPoints(const TargetPointMap& points, double fx, KYRVision::ImageRGB& image) {
  PointSummary summary;
  double squaredErrorSum = 0.0;
  int marked = 0;
  for (const auto& entry : points) {
    const TargetPointState& point = entry.second;
    switch (point.mState[0]) {
      case TargetPointState::kInlier:
        ++summary.inliers;
        break;
      case TargetPointState::kOutlier:
        ++summary.outliers;
        break;
      case TargetPointState::kBelowNCCThreshold:
        ++summary.belowNCC;
        break;
      case TargetPointState::kNotTried:
        ++summary.notTried;
        break;
      default:
        ++summary.other;
        break;
    }
    // The negated comparison also skips a NaN score, which would fail the > test.
    if (point.mState[0] != TargetPointState::kInlier || !(point.mNCCScore[0] > kMarkedPointScore)) continue;
    squaredErrorSum += point.mSquaredError[0];
    ++marked;
    // A point off the picture still counts toward the error; it is only not drawn.
    if (!InsideImage(image, point.mPosition[0])) continue;
    const Eigen::Vector2i at = point.mPosition[0].cast<int>();
    KYRVision::DrawLine(image, at - Eigen::Vector2i(2, 0), at + Eigen::Vector2i(2, 0), ColorPalette::Magenta.mRGB);
    KYRVision::DrawLine(image, at - Eigen::Vector2i(0, 2), at + Eigen::Vector2i(0, 2), ColorPalette::Magenta.mRGB);
  }
  // RMS of the squared errors, scaled by fx: squared errors 1e-6 and 3e-6 give sqrt(2e-6) ≈
  // 0.001414, times fx 500 ≈ 0.71. With nothing marked the error stays 0.
  if (marked > 0) summary.errorInPixels = std::sqrt(squaredErrorSum / marked) * fx;
  return summary;
}

void WriteTrackedLines(TextColumn& text, const std::string& name, const PointSummary& points) {
  text.line(ColorPalette::Green.mRGB, "[%s]OK,Err:%2.2f", name.c_str(), points.errorInPixels);
  text.line(ColorPalette::Yellow.mRGB, "G[%d],L[%d],NCC[%d],NT[%d],XX[%d]", points.inliers, points.outliers,
            points.belowNCC, points.notTried, points.other);
}

// The closed outline of the rectangle [min, max] in the target plane.
void DrawRectangle(const KYRVision::Camera& camera, const KYRVision::SE3& pose, const Eigen::Vector2d& min,
                   const Eigen::Vector2d& max, KYRVision::ImageRGB& image) {
  const std::vector<Eigen::Vector3d> corners = {
      {min.x(), min.y(), 0.0}, {max.x(), min.y(), 0.0}, {max.x(), max.y(), 0.0}, {min.x(), max.y(), 0.0}};
  KYRVision::DrawProjectedQuad(camera, pose, corners, ColorPalette::Red.mRGB, image, 2);
}

// Eleven lines each way over [-0.2, 0.2]^2 of the map's ground plane.
void DrawGroundGrid(const KYRVision::Camera& camera, const KYRVision::SE3& pose, KYRVision::ImageRGB& image) {
  constexpr double kHalfSpan = 0.2;
  constexpr int kLines = 11;
  for (int i = 0; i < kLines; ++i) {
    // Steps of 0.04: i = 0 gives -0.2, i = 5 gives 0, i = 10 gives 0.2.
    const double at = -kHalfSpan + 2.0 * kHalfSpan * i / (kLines - 1);
    KYRVision::DrawProjectedSegment(camera, pose, {at, -kHalfSpan, 0.0}, {at, kHalfSpan, 0.0}, ColorPalette::Gray.mRGB,
                                    image, 1);
    KYRVision::DrawProjectedSegment(camera, pose, {-kHalfSpan, at, 0.0}, {kHalfSpan, at, 0.0}, ColorPalette::Gray.mRGB,
                                    image, 1);
  }
}

// Copies the grey thumbnail into the picture with its top-left corner there.
void DrawThumbnail(const KYRVision::ImageGray& thumbnail, const Eigen::Vector2i& topLeft, KYRVision::ImageRGB& image) {
  for (int y = 0; y < thumbnail.height(); ++y) {
    const int row = topLeft.y() + y;
    // Rows and columns outside the picture are skipped, so a thumbnail near any edge is clipped
    // rather than written out of range.
    if (row < 0 || row >= image.height()) continue;
    for (int x = 0; x < thumbnail.width(); ++x) {
      const int column = topLeft.x() + x;
      if (column < 0 || column >= image.width()) continue;
      const std::uint8_t value = thumbnail.at(x, y)[0];
      image.at(column, row) = PixelRGB{{value, value, value}};
    }
  }
}

}  // namespace

KYRVision::ImageRGB ObjectTrackerFramework::drawDebugOverlay(const KYRVision::ImageGray& grey) const {
  KYRVision::ImageRGB image = KYRVision::ConvertGrayToRGB(grey);
  // An empty frame, or no frame state yet, gives back the plain converted picture with nothing
  // drawn.
  if (image.empty() || !mFrameState) return image;
  const TargetResultMap results = getTrackingResults();
  const KYRVision::Camera* camera = mFrameState->mCamera.get();
  const TargetManager* manager = mFrameState->mTargetManager.get();
  // Without a camera, fx of 0 makes every reported error 0, while point counts and crosses are
  // still produced.
  const double fx = camera ? camera->fx() : 0.0;

  TextColumn text(image, 5);
  text.line(ColorPalette::Green.mRGB, "FrameID:%" PRId64, mFrameState->mCurrentKey.load().mFrameId);

  // Name order, so the lines keep their places from frame to frame.
  std::vector<const TargetResult*> ordered;
  // Pointers into the local results copy, valid until this method returns.
  for (const auto& entry : results) ordered.push_back(&entry.second);
  std::sort(ordered.begin(), ordered.end(),
            [](const TargetResult* a, const TargetResult* b) { return a->mName < b->mName; });

  for (const TargetResult* result : ordered) {
    const std::string& name = result->mName;
    // A lost target gets one red line and nothing drawn, whatever its type.
    if (result->mStatus == kTargetNotFound) {
      text.line(ColorPalette::Red.mRGB, "[%s] FAIL", name.c_str());
      continue;
    }
    const KYRVision::SE3& pose = result->mPose;
    switch (result->mType) {
      case kImageTargetType: {
        const Eigen::Vector2d min = result->mSummary.mMinCorner.head<2>().cast<double>();
        const Eigen::Vector2d max = result->mSummary.mMaxCorner.head<2>().cast<double>();
        if (camera) {
          // Axis length is half the rectangle's width along x.
          KYRVision::DrawAxes(*camera, pose, image, 1, (max.x() - min.x()) / 2.0);
          DrawRectangle(*camera, pose, min, max, image);
        }
        WriteTrackedLines(text, name, DrawPoints(result->mPoints, fx, image));
        break;
      }
      case kQRCodeTargetType: {
        // The merged pose is in metres: the symbol is drawn at its printed width.
        double width = 0.0;
        if (manager) {
          const auto target = manager->qrCodeTargets().find(name);
          // An unknown name leaves the width at 0: nothing is drawn, but the text lines are still
          // written.
          if (target != manager->qrCodeTargets().end()) width = target->second->mPrintedSize.x();
        }
        if (camera && width > 0.0) {
          // A square of side width centred on the pose origin, with axes two thirds of the width
          // long.
          DrawRectangle(*camera, pose, Eigen::Vector2d::Constant(-width / 2.0), Eigen::Vector2d::Constant(width / 2.0),
                        image);
          KYRVision::DrawAxes(*camera, pose, image, 1, 0.66 * width);
        }
        WriteTrackedLines(text, name, DrawPoints(result->mPoints, fx, image));
        break;
      }
      case kCADTargetType:
        // CAD targets get axes only and write no text line.
        if (camera) KYRVision::DrawAxes(*camera, pose, image, 1, 0.15);
        break;
      case kMapTargetType: {
        // Points are drawn before the grid and axes, so those lines are painted over the crosses.
        const PointSummary points = DrawPoints(result->mPoints, fx, image);
        if (camera) {
          DrawGroundGrid(*camera, pose, image);
          KYRVision::DrawAxes(*camera, pose, image, 1, 0.2);
        }
        WriteTrackedLines(text, name, points);
        std::size_t mapPoints = 0, keyframes = 0, observations = 0;
        if (mSLAMNode) {
          SLAM::SLAMFrameState& slam = *SLAM::SLAMFramework::getInstance(mSLAMNode->getSLAMConfig())->getFrameState();
          // The map mutex is held while the three sizes are read; without a SLAM node or a
          // matching map they print as 0.
          std::lock_guard<std::mutex> lock(slam.mMapMutex);
          const auto map = slam.mMaps.find(name);
          if (map != slam.mMaps.end() && map->second) {
            mapPoints = map->second->mMapPoints.size();
            keyframes = map->second->mKeyframes.size();
            observations = map->second->mObservations.size();
          }
        }
        text.line(ColorPalette::Magenta.mRGB, "MP[%08zu], KF[%05zu], MOP[%08zu]", mapPoints, keyframes, observations);
        break;
      }
      default:
        break;
    }
  }

  // Needs both the config switch and a relocator.
  if (mConfig->mDetectRelocatorVisualize.mValue && mRelocator) {
    // Below the target lines, starting no higher than y = 40.
    text.skipTo(40);
    const Relocator::VisualizationData relocator = mRelocator->getVisualizationData();
    text.line(ColorPalette::Yellow.mRGB, "Relocator Buffer:  %zu", relocator.mBufferedFrameCount);
    text.line(ColorPalette::Yellow.mRGB, "Last Buffered FID: %" PRId64, relocator.mLastBufferedFrameId);
    text.line(ColorPalette::Yellow.mRGB, "Last Request FID:  %" PRId64, relocator.mAttemptedFrameId);
    if (relocator.mRestoredFrameId >= 0) {
      // Green when the restored frame is the one last attempted, red otherwise; a negative
      // restored id skips the line.
      const bool latest = relocator.mRestoredFrameId == relocator.mAttemptedFrameId;
      text.line(latest ? ColorPalette::Green.mRGB : ColorPalette::Red.mRGB,
                "+ Restored Frame %" PRId64 " with %" PRId64, relocator.mRestoredFrameId, relocator.mSourceFrameId);
    }
    // Both labels and thumbnails share this row, just below the last text line.
    const int top = text.y();
    KYRVision::DrawText(image, {10, top}, ColorPalette::Yellow.mRGB, "Ref:");
    DrawThumbnail(relocator.mBufferedThumbnail, {50, top}, image);
    // The second label sits 10 px right of the first thumbnail: a width of 80 gives right = 140
    // and the second thumbnail at x = 180.
    const int right = 50 + relocator.mBufferedThumbnail.width() + 10;
    KYRVision::DrawText(image, {right, top}, ColorPalette::Yellow.mRGB, "Res:");
    DrawThumbnail(relocator.mCurrentThumbnail, {right + 40, top}, image);
  }
  return image;
}

}  // namespace KYRSDK
