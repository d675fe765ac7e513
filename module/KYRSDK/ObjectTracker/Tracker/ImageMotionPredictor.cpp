#include "KYRSDK/ObjectTracker/Tracker/ImageMotionPredictor.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <limits>

#include "KYRVision/Core/Profiling.h"
#include "KYRVision/File/FileSystem.h"
#include "KYRVision/Geometry/PoseFromHomography.h"
#include "KYRVision/Image/ColorConversion.h"
#include "KYRVision/Image/Draw/Draw.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "KYRVision/Image/ImageRecycler.h"

namespace KYRSDK {

using KYRVision::ImageGray;
using KYRVision::SE3;

namespace {

Eigen::Matrix3d Translation(double x, double y) {
  Eigen::Matrix3d T = Eigen::Matrix3d::Identity();
  T(0, 2) = x;
  T(1, 2) = y;
  return T;
}

// [r1 r2 t]: the homography from target-plane points (X, Y, 1) to normalised image coordinates.
Eigen::Matrix3d PlaneHomography(const SE3& pose) {
  Eigen::Matrix3d A;
  A.leftCols<2>() = pose.rotationMatrix().leftCols<2>();
  A.col(2) = pose.mTranslation;
  return A;
}

bool IsNextFrame(const FrameKey& previous, const FrameKey& current) {
  return previous.mFrameId != FrameKey::kNoFrame && current.mFrameId == previous.mFrameId + 1;
}

// The pixel of camera-frame point p through a pinhole camera, rounded to the
// nearest; false when p is not in front or the pixel is not an int32.
bool PinholePixel(const KYRVision::Camera& camera, const Eigen::Vector3d& p, Eigen::Vector2i& pixel) {
  if (!(p.z() > 0.0)) return false;
  const double u = camera.fx() * p.x() / p.z() + camera.cx() + 0.5;
  const double v = camera.fy() * p.y() / p.z() + camera.cy() + 0.5;
  constexpr double kLimit = std::numeric_limits<std::int32_t>::max();
  if (!(std::abs(u) < kLimit && std::abs(v) < kLimit)) return false;
  pixel = Eigen::Vector2i(int(u), int(v));
  return true;
}

// The mean and standard deviation of an image's pixels, in grey levels.
struct Brightness {
  double mean = 0.0;
  double deviation = 0.0;
};

// Of the pixels of `image` inside `window` (inclusive, within the image); zeros for an empty window.
Brightness MeasureBrightness(const ImageGray& image, const Eigen::AlignedBox2i& window) {
  Brightness brightness;
  if (window.isEmpty()) return brightness;
  assert(window.min().minCoeff() >= 0 && window.max().x() < image.width() && window.max().y() < image.height());
  std::int64_t sum = 0, squares = 0;
  for (int y = window.min().y(); y <= window.max().y(); ++y) {
    const KYRVision::PixelGray* row = image.row(y);
    for (int x = window.min().x(); x <= window.max().x(); ++x) {
      const std::int64_t v = row[x][0];
      sum += v;
      squares += v * v;
    }
  }
  const Eigen::Vector2i extent = window.sizes() + Eigen::Vector2i::Ones();
  const double count = double(extent.x()) * double(extent.y());
  brightness.mean = double(sum) / count;
  brightness.deviation = std::sqrt(std::max(double(squares) / count - brightness.mean * brightness.mean, 0.0));
  return brightness;
}

// The level pixels within ImageMotionPredictor::kBrightnessMargin of where
// `warp` puts a template of `size` pixels: the box of its warped corners,
// widened and clipped to the level. Empty when a corner is not finite or not
// in front, or the box misses the level.
Eigen::AlignedBox2i BrightnessWindow(const Eigen::Matrix3d& warp, const Eigen::Vector2i& size,
                                     const Eigen::Vector2i& levelSize) {
  Eigen::AlignedBox2d box;  // empty
  const Eigen::Vector2d far = size.cast<double>() - Eigen::Vector2d::Ones();
  for (const Eigen::Vector2d& corner :
       {Eigen::Vector2d(0, 0), Eigen::Vector2d(far.x(), 0), far, Eigen::Vector2d(0, far.y())}) {
    const Eigen::Vector3d p = warp * corner.homogeneous();
    if (!(p.z() > 0.0) || !p.allFinite()) return Eigen::AlignedBox2i();
    const Eigen::Vector2d pixel = p.hnormalized();
    if (!pixel.allFinite()) return Eigen::AlignedBox2i();
    box.extend(pixel);
  }
  // Clipped in doubles first, so that far corners convert to int defined.
  const double margin = ImageMotionPredictor::kBrightnessMargin;
  const Eigen::Vector2d last = levelSize.cast<double>() - Eigen::Vector2d::Ones();
  const Eigen::Vector2d low = (box.min().array().floor() - margin).max(0.0).matrix();
  const Eigen::Vector2d high = (box.max().array().ceil() + margin).min(last.array()).matrix();
  if (!(low.array() <= high.array()).all()) return Eigen::AlignedBox2i();
  return Eigen::AlignedBox2i(low.cast<int>(), high.cast<int>());
}

bool SameWindow(const Eigen::AlignedBox2i& a, const Eigen::AlignedBox2i& b) {
  return a.min() == b.min() && a.max() == b.max();
}

// The table that brings grey levels of a frame whose window about the
// template reads `now` to the template frame's brightness `then`: the gain
// and bias that match mean and spread, clipped to 0..255 as the sensor
// clipped that frame (where it was overexposed, the same whites saturate
// here too). False when either spread is 0 or the table changes no level.
bool MatchingTable(const Brightness& then, const Brightness& now, KYRVision::GreyTable& table) {
  if (!(now.deviation > 0.0 && then.deviation > 0.0)) return false;
  const double gain = then.deviation / now.deviation;
  const double bias = then.mean - gain * now.mean;
  bool identity = true;
  for (int v = 0; v < 256; ++v) {
    table[std::size_t(v)] = std::uint8_t(std::lround(std::clamp(gain * v + bias, 0.0, 255.0)));
    identity = identity && table[std::size_t(v)] == v;
  }
  return !identity;
}

}  // namespace

ImageMotionPredictor::ImageMotionPredictor(const KYRVision::Camera* baseCamera,
                                           const MotionPredictorParameters& parameters)
    : mBaseCamera(baseCamera), mParameters(parameters) {
  assert(baseCamera && "the predictor needs the tracker's camera");
}

void ImageMotionPredictor::addTarget(const std::string& name) {
  KYRVision::EsmTemplate& esmTemplate = mTargets[name].mTemplate;
  esmTemplate.maxIterations = mParameters.mMaxIterations;
  esmTemplate.minError = mParameters.mStopError;
  esmTemplate.degreesOfFreedom = std::uint32_t(mParameters.mDegreesOfFreedom);
  esmTemplate.debug = false;
}

const PredictorTargetState* ImageMotionPredictor::findTarget(const std::string& name) const {
  const auto found = mTargets.find(name);
  return found == mTargets.end() ? nullptr : &found->second;
}

bool ImageMotionPredictor::buildLevelCamera(const ImageGray& level) {
  if (mLevelCamera) return true;
  const KYRVision::Camera& base = *mBaseCamera;
  if (base.width() <= 0 || base.height() <= 0) return false;
  const double sx = double(level.width()) / base.width(), sy = double(level.height()) / base.height();
  mLevelCamera = std::make_unique<KYRVision::Camera>(level.width(), level.height(), base.fx() * sx, base.fy() * sy,
                                                     base.cx() * sx, base.cy() * sy);
  return true;
}

void ImageMotionPredictor::updateTargetTemplate(const KYRVision::ImagePyramid& pyramid, const std::string& name,
                                                const SE3& pose, const std::vector<Eigen::Vector3d>& targetCorners,
                                                const FrameKey& frameKey) {
  KYR_PROFILE_SCOPE("updateTargetTemplate");
  if (mParameters.mLevel >= pyramid.getNumLevels()) return;
  const ImageGray& level = pyramid.getImage(mParameters.mLevel);
  if (level.empty() || !buildLevelCamera(level)) return;
  PredictorTargetState& state = mTargets[name];
  if (state.mTargetCorners.empty()) state.mTargetCorners = targetCorners;

  if (mParameters.mMotionModel && IsNextFrame(state.mTemplateFrameKey, frameKey)) {
    const Eigen::Matrix3d& K = mLevelCamera->intrinsicMatrix();
    const Eigen::Matrix3d motion =
        K * PlaneHomography(pose) * PlaneHomography(state.mTemplatePose).inverse() * K.inverse();
    // A camera in the target's plane gives no motion; the last one stays.
    if (motion.allFinite()) {
      state.mMotionHomography = motion;
      state.mMotionFrameKey = frameKey;
    }
  }

  const bool cut = mParameters.mRectangleTemplate ? cutRectangleTemplate(state, level, pose)
                                                  : cutPolygonTemplate(state, level, pose);
  if (!cut) return;
  state.mTemplateFrameKey = frameKey;
  state.mTemplatePose = pose;
  const Eigen::Vector2d origin = state.mTemplateOrigin.cast<double>();
  const Brightness brightness = MeasureBrightness(
      level, BrightnessWindow(Translation(origin.x(), origin.y()), state.mTemplate.templateImage.size(), level.size()));
  state.mTemplateMean = brightness.mean;
  state.mTemplateDeviation = brightness.deviation;
}

bool ImageMotionPredictor::cutRectangleTemplate(PredictorTargetState& state, const ImageGray& level, const SE3& pose) {
  const Eigen::Vector3d& t = pose.mTranslation;
  if (!(t.z() > 0.0)) return false;
  const double x = mLevelCamera->fx() * t.x() / t.z() + mLevelCamera->cx();
  const double y = mLevelCamera->fy() * t.y() / t.z() + mLevelCamera->cy();
  // Far outside the level no window fits; this also keeps the conversion defined.
  if (!(std::abs(x) < 1e6 && std::abs(y) < 1e6)) return false;
  const int x0 = std::max(int(x) - mParameters.mWindowWidth / 2, 1);
  const int y0 = std::max(int(y) - mParameters.mWindowHeight / 2, 1);
  const int w = std::min(mParameters.mWindowWidth, level.width() - x0 - 2);
  const int h = std::min(mParameters.mWindowHeight, level.height() - y0 - 2);
  if (w < 0 || h < 0 || w < mParameters.mWindowWidth / 2 || h < mParameters.mWindowHeight / 2) return false;
  const ImageGray window = level.roi(x0, y0, w, h);
  if (window.empty()) return false;
  state.mTemplate.setTemplate(window, 0.0, 0.0);
  state.mTemplateOrigin = Eigen::Vector2i(x0, y0);
  return true;
}

bool ImageMotionPredictor::cutPolygonTemplate(PredictorTargetState& state, const ImageGray& level, const SE3& pose) {
  std::vector<Eigen::Vector2i> polygon;
  for (const Eigen::Vector3d& corner : state.mTargetCorners) {
    Eigen::Vector2i pixel;
    if (!PinholePixel(*mLevelCamera, pose * corner, pixel)) return false;
    polygon.push_back(pixel);
  }
  const KYRVision::PolygonSpans spans = KYRVision::ComputePolygonSpans(level, polygon);
  const int W = level.width(), H = level.height();
  const int minX = spans.mMinX, maxX = spans.mMaxX, first = spans.mFirstRow, last = spans.mLastRow;
  if (spans.mSpans.empty() || minX < 0 || first < 0 || minX >= W || first >= H || maxX < 2 || last < 2 ||
      maxX - 1 > W || last - 1 > H || maxX - minX - 1 <= 0 || last - first - 1 <= 0)
    return false;
  // Cut to the polygon's box, so the origin is the template's pixel (0, 0);
  // span ends are exclusive, so the box ends one column before the right end.
  const int boxWidth = std::min(maxX - minX, W - minX), boxHeight = std::min(last - first + 1, H - first);
  KYRVision::RowSpans region(std::size_t(boxHeight), KYRVision::RowSpan{-1, -1});
  std::int64_t pixels = 0;
  for (int row = 0; row < boxHeight && row < int(spans.mSpans.size()); ++row) {
    const auto& span = spans.mSpans[std::size_t(row)];
    if (span.first > span.second) continue;
    region[std::size_t(row)] = {span.first - minX, span.second - minX};
    pixels += span.second - span.first;
  }
  if (pixels < mParameters.mMinTemplatePixels) return false;
  state.mTemplate.setTemplateInRegion(level.roi(minX, first, boxWidth, boxHeight), region, 0.0, 0.0);
  state.mTemplateOrigin = Eigen::Vector2i(minX, first);
  return true;
}

bool ImageMotionPredictor::estimate(const KYRVision::ImagePyramid& pyramid, const std::string& name,
                                    const SE3& lastPose, const FrameKey& frameKey, bool force) {
  KYR_PROFILE_SCOPE("estimate");
  const auto found = mTargets.find(name);
  if (!mLevelCamera || found == mTargets.end() || mParameters.mLevel >= pyramid.getNumLevels()) return false;
  PredictorTargetState& state = found->second;
  if (!force && !IsNextFrame(state.mTemplateFrameKey, frameKey)) return false;

  // The pyramid is shared and const: smoothing works on a copy.
  const ImageGray& level = pyramid.getImage(mParameters.mLevel);
  const bool blurred = mParameters.mBlur && KYRVision::GaussianBlur(level, mBlurred, 3, true, &mBlurScratch, true, 0.2);

  const Eigen::Vector2d origin = state.mTemplateOrigin.cast<double>();
  Eigen::Matrix3d initialWarp = Translation(origin.x(), origin.y());
  if (mParameters.mMotionModel) initialWarp = state.mMotionHomography * initialWarp;
  alignAtTemplateBrightness(state, blurred ? mBlurred : level, level, initialWarp);
  if (state.mTemplate.errors.empty()) return false;
  state.mError = state.mTemplate.errors.back();

  // Level pixels of the previous frame to level pixels of this one, then in
  // normalised camera coordinates.
  const Eigen::Matrix3d H = state.mTemplate.warp * Translation(-origin.x(), -origin.y());
  const Eigen::Matrix3d& K = mLevelCamera->intrinsicMatrix();
  state.mNormalisedHomography = K.inverse() * H * K;

  state.mPredictedPose = lastPose;
  // A not-a-number error fails this test too.
  if (!(state.mError < mParameters.mAcceptanceError)) return false;
  if (!KYRVision::PoseFromHomography(state.mNormalisedHomography * PlaneHomography(lastPose), state.mPredictedPose))
    return false;
  if (mParameters.mDebugImages) saveDebugImage(pyramid, state, lastPose, frameKey);
  return true;
}

bool ImageMotionPredictor::extrapolate(const std::string& name, const SE3& pose, int frames, SE3& moved) const {
  const auto found = mTargets.find(name);
  if (!mLevelCamera || found == mTargets.end() || frames < 1) return false;
  Eigen::Matrix3d motion = Eigen::Matrix3d::Identity();
  for (int k = 0; k < frames; ++k) motion = found->second.mMotionHomography * motion;
  const Eigen::Matrix3d& K = mLevelCamera->intrinsicMatrix();
  const Eigen::Vector3d origin = K * pose.mTranslation;
  const Eigen::Vector3d movedOrigin = motion * origin;
  if (!(origin.z() > 0.0 && movedOrigin.z() > 0.0) || !movedOrigin.allFinite()) return false;
  moved = pose;
  return KYRVision::PoseFromHomography(K.inverse() * motion * K * PlaneHomography(pose), moved);
}

void ImageMotionPredictor::alignAtTemplateBrightness(PredictorTargetState& state, const ImageGray& image,
                                                     const ImageGray& level, const Eigen::Matrix3d& initialWarp) {
  // Measured about the target in both frames: the rest of the view changes
  // its content in a fast pan, exactly when the prediction is needed, and
  // such a change is no change of the camera's gain or exposure. Where the
  // motion model misplaces the template (a target that speeds up), its
  // window reads part of the background: the brightness is measured again
  // where the alignment settled, and the alignment goes on from there with
  // it, until it settles where the brightness was already measured or the
  // new measure changes no grey level.
  KYRVision::EsmTemplate& esmTemplate = state.mTemplate;
  const Brightness then{state.mTemplateMean, state.mTemplateDeviation};
  std::array<Eigen::AlignedBox2i, kMaxBrightnessMeasures> measured;
  KYRVision::GreyTable table, previous;
  bool matched = false;
  Eigen::Matrix3d warp = initialWarp;
  state.mAlignments = 0;
  state.mUpdates = 0;
  for (int k = 0; k < kMaxBrightnessMeasures; ++k) {
    const Eigen::AlignedBox2i window = BrightnessWindow(warp, esmTemplate.templateImage.size(), level.size());
    const auto end = measured.begin() + k;
    if (std::any_of(measured.begin(), end, [&](const Eigen::AlignedBox2i& w) { return SameWindow(w, window); })) return;
    measured[std::size_t(k)] = window;
    const bool wasMatched = matched;
    previous = table;
    matched = MatchingTable(then, MeasureBrightness(level, window), table);
    if (k > 0 && matched == wasMatched && (!matched || table == previous)) return;
    align(esmTemplate, image, warp, matched ? &table : nullptr);
    ++state.mAlignments;
    state.mUpdates += esmTemplate.steps.size();
    if (esmTemplate.errors.empty() || !std::isfinite(esmTemplate.errors.back())) return;
    warp = esmTemplate.warp;
  }
}

void ImageMotionPredictor::align(KYRVision::EsmTemplate& esmTemplate, const ImageGray& image,
                                 const Eigen::Matrix3d& initialWarp, const KYRVision::GreyTable* table) {
  esmTemplate.iteration = 0;
  esmTemplate.errors.clear();
  esmTemplate.steps.clear();
  esmTemplate.travels.clear();
  esmTemplate.warp = Eigen::Matrix3d::Identity();
  switch (esmTemplate.degreesOfFreedom) {
    case 8:
      alignHomography(esmTemplate, image, initialWarp, table);
      break;
    case 5:
      alignAffine(esmTemplate, image, initialWarp, table);
      break;
    case 2:
      alignTranslation(esmTemplate, image, initialWarp, table);
      break;
    default:
      break;
  }
}

void ImageMotionPredictor::drawTargetOutline(KYRVision::ImageRGB& image, const SE3& pose,
                                             const std::vector<Eigen::Vector3d>& targetCorners,
                                             const KYRVision::PixelRGB& color) const {
  if (image.empty() || targetCorners.size() < 3) return;
  const std::size_t n = targetCorners.size();
  std::vector<Eigen::Vector2i> pixels(n);
  std::vector<bool> visible(n);
  for (std::size_t k = 0; k < n; ++k) visible[k] = PinholePixel(*mBaseCamera, pose * targetCorners[k], pixels[k]);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t next = (k + 1) % n;
    if (visible[k] && visible[next]) KYRVision::DrawLine(image, pixels[k], pixels[next], color, 2, false);
  }
}

void ImageMotionPredictor::saveDebugImage(const KYRVision::ImagePyramid& pyramid, const PredictorTargetState& state,
                                          const SE3& lastPose, const FrameKey& frameKey) const {
  KYRVision::ImageRGB image = KYRVision::ConvertGrayToRGB(pyramid.getImage(0));
  drawTargetOutline(image, lastPose, state.mTargetCorners, KYRVision::PixelRGB{{255, 0, 0}});
  drawTargetOutline(image, state.mPredictedPose, state.mTargetCorners, KYRVision::PixelRGB{{0, 255, 0}});
  char name[64];
  std::snprintf(name, sizeof name, "predict_%05lld.png", static_cast<long long>(frameKey.mFrameId));
  KYRVision::SaveImage(image, KYRVision::JoinPath(mParameters.mDebugFolder, name));
}

}  // namespace KYRSDK
