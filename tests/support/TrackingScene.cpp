/*
 * Builds synthetic ground truth for tracker tests. MakePhotoModel turns the grey photograph into a
 * tracking model whose keypoints are its strongest corners, numbered from the best score down.
 * WritePhotoTargetFolder and SubsetModel reuse that geometry and numbering. ViewRenderer warps the
 * model's first pyramid image into a camera frame through the plane homography of a pose, and
 * SequencePose supplies such poses frame by frame. The error functions and ShareInView judge an
 * estimate against a pose and measure how much of the target is on screen, by projecting its
 * outline and clipping it to the frame.
 */
#include "support/TrackingScene.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <vector>

#include "KYRSDK/ObjectTracker/Target/ImageTargetFiles.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "KYRVision/Image/ImagePyramid.h"
#include "support/TestSupport.h"

namespace KYRTest {
namespace {

// Candidates are every third pixel. The 12-pixel border keeps the 7 x 7 window and its central
// differences, which reach 4 pixels out, inside the image. At most 1500 candidates are kept.
constexpr int kKeypointStep = 3;
constexpr int kKeypointBorder = 12;
constexpr std::size_t kKeypointCount = 1500;

// Smaller eigenvalue of the structure tensor over a 7 x 7 window.
double CornerScore(const KYRVision::ImageGray& image, int x, int y) {
  double xx = 0, xy = 0, yy = 0;
  for (int v = y - 3; v <= y + 3; ++v)
    for (int u = x - 3; u <= x + 3; ++u) {
      const double gx = 0.5 * (image.at(u + 1, v)[0] - image.at(u - 1, v)[0]);
      const double gy = 0.5 * (image.at(u, v + 1)[0] - image.at(u, v - 1)[0]);
      xx += gx * gx, xy += gx * gy, yy += gy * gy;
    }
  // Closed-form smaller eigenvalue of [[xx, xy], [xy, yy]]. For a straight edge with xx = 4, yy =
  // 0 and xy = 0, half = 2 and root = 2, so the edge scores 0; only windows with gradients in two
  // directions score high.
  const double half = 0.5 * (xx + yy), root = std::sqrt(0.25 * (xx - yy) * (xx - yy) + xy * xy);
  return half - root;
}

Eigen::Matrix3d RotationFromDegrees(double rx, double ry, double rz) {
  const double d = kPi / 180.0;
  // The product is Rz * Ry * Rx, so the x rotation acts on a vector first and the z rotation last.
  return (Eigen::AngleAxisd(rz * d, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(ry * d, Eigen::Vector3d::UnitY()) *
          Eigen::AngleAxisd(rx * d, Eigen::Vector3d::UnitX()))
      .toRotationMatrix();
}

}  // namespace

std::unique_ptr<KYRSDK::ImageTargetTrackingModel> MakePhotoModel(const std::string& name, std::uint8_t levels,
                                                                 double factor) {
  auto model = std::make_unique<KYRSDK::ImageTargetTrackingModel>(levels, factor);
  model->mName = name;
  const KYRVision::ImageGray photo = KYRVision::ReadImage<KYRVision::PixelGray>(PhotoPath());
  KYRVision::BuildImagePyramid(photo, model->mPyramid, model->mLevels, factor);

  // The unit camera makes a target-camera point its pixel; the plane is
  // centred on the photograph, in metres.
  const double metresPerPixel = kTargetWidth / photo.width();
  const Eigen::Vector2d centre(0.5 * photo.width(), 0.5 * photo.height());
  model->mCamera = KYRVision::Camera(photo.width(), photo.height(), 1.0, 1.0, 0.0, 0.0);
  model->mTargetCenter = centre;
  model->mFactorFromImageToPhysics = Eigen::Vector2d::Constant(metresPerPixel);
  model->mTargetLeftTopObjPoint = -centre * metresPerPixel;
  model->mTargetRightBottomObjPoint = centre * metresPerPixel;
  model->mTargetPhysicalSize = 2.0 * centre * metresPerPixel;

  struct Scored {
    double score;
    Eigen::Vector2d position;
  };
  std::vector<Scored> scored;
  for (int y = kKeypointBorder; y < photo.height() - kKeypointBorder; y += kKeypointStep)
    for (int x = kKeypointBorder; x < photo.width() - kKeypointBorder; x += kKeypointStep)
      scored.push_back({CornerScore(photo, x, y), Eigen::Vector2d(x, y)});
  // Sorted by descending score. stable_sort keeps equal scores in raster order, so the numbering
  // is the same on every run.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
  scored.resize(std::min(scored.size(), kKeypointCount));

  std::int64_t id = 0;
  for (const Scored& s : scored) {
    KYRSDK::TargetModelPoint point;
    // Ids count up from 0 in score order; WritePhotoTargetFolder and SubsetModel look points up by
    // these numbers.
    point.mId = KYRSDK::MapElementId{id++, 255};
    const Eigen::Vector2d onPlane = (s.position - centre) * metresPerPixel;
    point.mObjectPoint = Eigen::Vector3d(onPlane.x(), onPlane.y(), 0.0);
    // One position per entry of the model's scale table: the photo position multiplied by that
    // entry.
    for (double scale : model->mScaleTables.mScales) point.mLevelPositions.push_back(scale * s.position);
    point.mScore = s.score;
    model->mPoints.emplace(point.mId, point);
  }
  return model;
}

bool WritePhotoTargetFolder(const std::string& dataPath, const std::string& name, std::size_t keypoints) {
  const auto model = MakePhotoModel(name);
  KYRSDK::ImageTargetDetectableData target;
  target.mName = name;
  target.mStoredName = name;
  target.mImages.push_back(model->mPyramid.front());
  target.mTargetPhysicalSize = Eigen::Vector3d(model->mTargetPhysicalSize.x(), model->mTargetPhysicalSize.y(), 0.0);
  target.mTargetLeftTopObjPoint = model->mTargetLeftTopObjPoint;
  target.mTargetRightBottomObjPoint = model->mTargetRightBottomObjPoint;
  target.mTargetCenter = model->mTargetCenter;
  target.mFactorFromImageToPhysics = model->mFactorFromImageToPhysics;
  target.mCamera = model->mCamera;
  // In id order (best score first), so the manager numbers them as the model does.
  const std::size_t count = keypoints ? std::min(keypoints, model->mPoints.size()) : model->mPoints.size();
  for (std::int64_t id = 0; id < std::int64_t(count); ++id) {
    const KYRSDK::TargetModelPoint& point = model->mPoints.at(KYRSDK::MapElementId{id, 255});
    KYRSDK::ImageTargetKeypoint keypoint;
    keypoint.mLevel = 0;
    // Only level 0 is written, and the full-resolution position also fills mPosRes.
    keypoint.mPos = point.mLevelPositions.front();
    keypoint.mPosRes = keypoint.mPos;
    keypoint.mObjPos = point.mObjectPoint.head<2>();
    keypoint.mScore = float(point.mScore);
    target.mKeypoints.push_back(keypoint);
  }
  return KYRSDK::saveImageTarget(dataPath, target);
}

std::unique_ptr<KYRSDK::ImageTargetTrackingModel> SubsetModel(const KYRSDK::ImageTargetTrackingModel& model,
                                                              const std::vector<std::int64_t>& ids,
                                                              const std::string& name) {
  // The pyramid and target geometry are copied from the source, so the subset renders and projects
  // like the full model; only mPoints differs.
  auto subset = std::make_unique<KYRSDK::ImageTargetTrackingModel>(model.mLevels, model.mFactor);
  subset->mName = name;
  subset->mPyramid = model.mPyramid;
  subset->mCamera = model.mCamera;
  subset->mTargetCenter = model.mTargetCenter;
  subset->mFactorFromImageToPhysics = model.mFactorFromImageToPhysics;
  subset->mTargetLeftTopObjPoint = model.mTargetLeftTopObjPoint;
  subset->mTargetRightBottomObjPoint = model.mTargetRightBottomObjPoint;
  subset->mTargetPhysicalSize = model.mTargetPhysicalSize;
  for (std::int64_t id : ids) {
    const KYRSDK::MapElementId key{id, 255};
    // Each listed id is looked up with at(), so every listed id must be present in the source
    // model.
    subset->mPoints.emplace(key, model.mPoints.at(key));
  }
  return subset;
}

KYRVision::Camera FrameCamera(bool distorted) {
  const KYRVision::RadTanModel lens =
      distorted ? KYRVision::RadTanModel(-0.12, 0.05, 0.001, -0.0005, 0.0) : KYRVision::RadTanModel();
  return KYRVision::Camera(640, 480, 600, 600, 320, 240, lens);
}

ViewRenderer::ViewRenderer(const KYRSDK::ImageTargetTrackingModel& model, const KYRVision::Camera& camera)
    : mModel(model), mCamera(camera) {
  // One undistorted normalised point per pixel, stored row-major. render walks this array in the
  // same order.
  mRays.reserve(std::size_t(camera.width()) * std::size_t(camera.height()));
  for (int y = 0; y < camera.height(); ++y)
    for (int x = 0; x < camera.width(); ++x) mRays.push_back(camera.unproject(Eigen::Vector2d(x, y)));
}

KYRVision::ImageGray ViewRenderer::render(const KYRVision::SE3& pose) const {
  // Normalised camera point -> target pixel: the inverse of the plane
  // homography [r1 r2 t] composed with target pixel -> plane.
  const Eigen::Matrix3d R = pose.rotationMatrix();
  Eigen::Matrix3d planeToCamera;
  // A plane point (X, Y, 0) reaches the camera as X r1 + Y r2 + t, which gives the 3 x 3 matrix
  // with those columns.
  planeToCamera << R.col(0), R.col(1), pose.mTranslation;
  const Eigen::Vector2d& s = mModel.mFactorFromImageToPhysics;
  Eigen::Matrix3d pixelToPlane;
  // Target pixel (px, py) to plane is X = s.x * (px - centre.x), and likewise for Y, written as a
  // homogeneous affine matrix.
  pixelToPlane << s.x(), 0, -mModel.mTargetCenter.x() * s.x(), 0, s.y(), -mModel.mTargetCenter.y() * s.y(), 0, 0, 1;
  // The inverse takes a normalised ray directly to a homogeneous target pixel.
  const Eigen::Matrix3d cameraToPixel = (planeToCamera * pixelToPlane).inverse();

  const KYRVision::ImageGray& target = mModel.mPyramid.front();
  KYRVision::ImageGray view(mCamera.width(), mCamera.height(), KYRVision::PixelGray{{128}});
  // Plain scalar arithmetic: the sanitizer builds render every frame too.
  const Eigen::Matrix3d& m = cameraToPixel;
  const double maxX = target.width() - 1, maxY = target.height() - 1;
  const Eigen::Vector2d* ray = mRays.data();
  for (int y = 0; y < view.height(); ++y) {
    KYRVision::PixelGray* out = view.row(y);
    for (int x = 0; x < view.width(); ++x, ++ray) {
      const double rx = ray->x(), ry = ray->y();
      const double hz = m(2, 0) * rx + m(2, 1) * ry + m(2, 2);
      // A non-positive depth means the ray meets the plane behind the camera. The negated test
      // also skips NaN.
      if (!(hz > 0)) continue;
      const double u = (m(0, 0) * rx + m(0, 1) * ry + m(0, 2)) / hz;
      const double v = (m(1, 0) * rx + m(1, 1) * ry + m(1, 2)) / hz;
      // u and v must be strictly below the last index so that u0 + 1 and v0 + 1 stay inside the
      // image; NaN fails this test as well.
      if (!(u >= 0 && v >= 0 && u < maxX && v < maxY)) continue;
      const int u0 = int(u), v0 = int(v);
      const double fu = u - u0, fv = v - v0;
      const std::uint8_t* top = &target.row(v0)[u0][0];
      const std::uint8_t* bottom = &target.row(v0 + 1)[u0][0];
      // Bilinear blend. At u = 10.25 and v = 3.5 the weights are 0.75 and 0.25 across, and 0.5 and
      // 0.5 down.
      const double value = (1 - fv) * ((1 - fu) * top[0] + fu * top[1]) + fv * ((1 - fu) * bottom[0] + fu * bottom[1]);
      // Adding 0.5 before truncation rounds to the nearest value; a blend of bytes stays within 0
      // to 255.
      out[x][0] = std::uint8_t(value + 0.5);
    }
  }
  return view;
}

KYRVision::ImageGray RenderView(const KYRSDK::ImageTargetTrackingModel& model, const KYRVision::Camera& camera,
                                const KYRVision::SE3& pose) {
  // Computes every pixel ray for this single frame; a sequence avoids that cost by keeping one
  // ViewRenderer.
  return ViewRenderer(model, camera).render(pose);
}

KYRVision::SE3 SequencePose(int frame) {
  const double k = frame;
  // At frame 0 every sine is 0 and cos(0) - 1 = 0, which gives the identity rotation and t = (0,
  // 0, 0.34). The angle amplitudes are 6, 8 and 3 degrees.
  const Eigen::Matrix3d R = RotationFromDegrees(6 * std::sin(k / 8), 8 * std::sin(k / 10), 3 * std::sin(k / 15));
  // Depth stays between 0.32 and 0.36 m.
  const Eigen::Vector3d t(0.02 * std::sin(k / 7), 0.015 * (std::cos(k / 9) - 1), 0.34 + 0.02 * std::sin(k / 12));
  return KYRVision::SE3(Eigen::Quaterniond(R).normalized(), t);
}

double RotationErrorDegrees(const KYRVision::SE3& estimate, const KYRVision::SE3& truth) {
  // Both rotations are normalised first, so an unnormalised estimate is still compared as a pure
  // rotation.
  return KYRVision::RotationAngleBetween(estimate.mSO3.normalized(), truth.mSO3.normalized()) * 180.0 / kPi;
}

double RelativeTranslationError(const KYRVision::SE3& estimate, const KYRVision::SE3& truth) {
  // The error is divided by the true distance: a 1 cm miss at 0.34 m gives about 0.029.
  return (estimate.mTranslation - truth.mTranslation).norm() / truth.mTranslation.norm();
}

namespace {

using Polygon = std::vector<Eigen::Vector2d>;

double Area(const Polygon& polygon) {
  double twice = 0.0;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const Eigen::Vector2d& a = polygon[i];
    const Eigen::Vector2d& b = polygon[(i + 1) % polygon.size()];
    // Shoelace formula; the absolute value makes either winding order positive. The unit square
    // (0,0), (1,0), (1,1), (0,1) sums to 2, giving an area of 1.
    twice += a.x() * b.y() - b.x() * a.y();
  }
  return 0.5 * std::abs(twice);
}

// The part of the polygon on the side of the line where inside(p) >= 0
// (Sutherland-Hodgman, one edge of the clip window).
template <typename Side>
Polygon ClipBy(const Polygon& polygon, const Side& inside) {
  Polygon clipped;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const Eigen::Vector2d& a = polygon[i];
    const Eigen::Vector2d& b = polygon[(i + 1) % polygon.size()];
    const double sa = inside(a), sb = inside(b);
    if (sa >= 0.0) clipped.push_back(a);
    // An edge that crosses the line adds the crossing point at fraction sa / (sa - sb) along it
    // from a. With sa = 2 and sb = -1, that point lies two thirds of the way to b.
    if ((sa >= 0.0) != (sb >= 0.0)) clipped.push_back(a + (b - a) * (sa / (sa - sb)));
  }
  return clipped;
}

}  // namespace

double ShareInView(const KYRVision::Camera& camera, const KYRVision::SE3& cameraFromTarget,
                   const KYRSDK::ImageTargetTrackingModel& model) {
  const Eigen::Vector2d& lt = model.mTargetLeftTopObjPoint;
  const Eigen::Vector2d& rb = model.mTargetRightBottomObjPoint;
  // Corners go around the rectangle in order: left-top, right-top, right-bottom, left-bottom, all
  // on z = 0.
  return ShareInView(camera, cameraFromTarget,
                     {Eigen::Vector3d(lt.x(), lt.y(), 0.0), Eigen::Vector3d(rb.x(), lt.y(), 0.0),
                      Eigen::Vector3d(rb.x(), rb.y(), 0.0), Eigen::Vector3d(lt.x(), rb.y(), 0.0)});
}

double ShareInView(const KYRVision::Camera& camera, const KYRVision::SE3& cameraFromTarget,
                   const std::array<Eigen::Vector3d, 4>& corners) {
  Polygon outline;
  for (const Eigen::Vector3d& corner : corners) {
    const Eigen::Vector3d point = cameraFromTarget * corner;
    // A corner on or behind the camera plane ends the measure at 0 instead of being projected.
    if (!(point.z() > 0.0)) return 0.0;
    outline.push_back(Eigen::Vector2d(camera.fx() * point.x() / point.z() + camera.cx(),
                                      camera.fy() * point.y() / point.z() + camera.cy()));
  }
  const double whole = Area(outline);
  // An outline with no area returns 0 instead of dividing by zero.
  if (!(whole > 0.0)) return 0.0;
  const double width = camera.width(), height = camera.height();
  // Four half-plane clips in turn keep x >= 0, x <= width, y >= 0 and y <= height.
  Polygon visible = ClipBy(outline, [](const Eigen::Vector2d& p) { return p.x(); });
  visible = ClipBy(visible, [&](const Eigen::Vector2d& p) { return width - p.x(); });
  visible = ClipBy(visible, [](const Eigen::Vector2d& p) { return p.y(); });
  visible = ClipBy(visible, [&](const Eigen::Vector2d& p) { return height - p.y(); });
  // Fewer than three vertices left means nothing is on screen. For example, a target lying half
  // past the left edge yields 0.5.
  return visible.size() < 3 ? 0.0 : Area(visible) / whole;
}

}  // namespace KYRTest
