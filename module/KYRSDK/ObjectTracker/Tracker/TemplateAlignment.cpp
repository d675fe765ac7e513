#include "KYRSDK/ObjectTracker/Tracker/TemplateAlignment.h"

#include <Eigen/Cholesky>
#include <Eigen/Geometry>
#include <unsupported/Eigen/MatrixFunctions>

#include <algorithm>
#include <cstdio>

#include "KYRSDK/ObjectTracker/Tracker/ImageMotionPredictor.h"
#include "KYRVision/File/FileSystem.h"
#include "KYRVision/Image/ColorConversion.h"
#include "KYRVision/Image/Draw/ColorPalette.h"
#include "KYRVision/Image/Draw/Draw.h"
#include "KYRVision/Image/IO/ImageFile.h"

namespace KYRSDK {

using KYRVision::EsmTemplate;
using KYRVision::ImageGray;
using KYRVision::RowSpans;

RowSpans ErodeRowSpans(const RowSpans& spans) {
  RowSpans inner(spans.size());
  for (std::size_t k = 1; k + 1 < spans.size(); ++k) {
    const std::int32_t begin = std::max({spans[k - 1].begin, spans[k].begin + 1, spans[k + 1].begin});
    const std::int32_t end = std::min({spans[k - 1].end, spans[k].end - 1, spans[k + 1].end});
    if (end >= begin) inner[k] = {begin, end};
  }
  return inner;
}

namespace {

// The three warp families: the Jacobian row of a pixel over the generators
// (u, v the template coordinate, gx, gy the mean gradient), the warp update
// exp(-sum p_k G_k), and the template's warp operation.
struct HomographyModel {
  static constexpr int kParameters = 8;
  using Vector = Eigen::Matrix<double, kParameters, 1>;

  static Vector jacobian(double u, double v, double gx, double gy) {
    const double s = u * gx + v * gy;
    Vector J;
    J << gx, gy, v * gx, u * gy, u * gx - v * gy, -u * gx - 2.0 * v * gy, -u * s, -v * s;
    return J;
  }
  static Eigen::Matrix3d update(const Vector& p) {
    Eigen::Matrix3d A;
    A << p[4], p[2], p[0],         //
        p[3], -p[4] - p[5], p[1],  //
        p[6], p[7], p[5];
    return Eigen::Matrix3d((-A).exp());
  }
  static RowSpans warp(const EsmTemplate& t, ImageGray& out, const ImageGray& image, const Eigen::Matrix3d& M,
                       const KYRVision::GreyTable* table) {
    return t.warpHomography(out, image, M, table);
  }
};

struct AffineModel {
  static constexpr int kParameters = 5;
  using Vector = Eigen::Matrix<double, kParameters, 1>;

  static Vector jacobian(double u, double v, double gx, double gy) {
    Vector J;
    J << gx, gy, v * gx, u * gy, u * gx - v * gy;
    return J;
  }
  static Eigen::Matrix3d update(const Vector& p) {
    Eigen::Matrix3d A;
    A << p[4], p[2], p[0],  //
        p[3], -p[4], p[1],  //
        0, 0, 0;
    return Eigen::Matrix3d((-A).exp());
  }
  static RowSpans warp(const EsmTemplate& t, ImageGray& out, const ImageGray& image, const Eigen::Matrix3d& M,
                       const KYRVision::GreyTable* table) {
    return t.warpAffine(out, image, M, table);
  }
};

struct TranslationModel {
  static constexpr int kParameters = 2;
  using Vector = Eigen::Matrix<double, kParameters, 1>;

  static Vector jacobian(double, double, double gx, double gy) { return Vector(gx, gy); }
  static Eigen::Matrix3d update(const Vector& p) {
    Eigen::Matrix3d T = Eigen::Matrix3d::Identity();
    T(0, 2) = -p[0];
    T(1, 2) = -p[1];
    return T;
  }
  static RowSpans warp(const EsmTemplate& t, ImageGray& out, const ImageGray& image, const Eigen::Matrix3d& M,
                       const KYRVision::GreyTable* table) {
    return t.warpTranslation(out, image, M, table);
  }
};

// Warps the image through the template's warp into the zeroed warped image,
// records the RMS error over the eroded spans and returns those spans with
// the error's pixel count.
template <typename Model>
RowSpans WarpAndMeasure(EsmTemplate& t, const ImageGray& image, const KYRVision::GreyTable* table, double& pixels) {
  t.warpedImage.fill(KYRVision::PixelGray{{0}});
  const RowSpans inner = ErodeRowSpans(Model::warp(t, t.warpedImage, image, t.warp, table));
  const auto error = t.computeRmsError(inner);
  t.errors.push_back(error.first);
  pixels = error.second;
  return inner;
}

// The furthest a corner of the template moves between two warps, in image pixels.
double CornerTravel(const EsmTemplate& t, const Eigen::Matrix3d& from, const Eigen::Matrix3d& to) {
  const Eigen::Vector2d far = (t.templateImage.size() - Eigen::Vector2i::Ones()).cast<double>();
  double travel = 0.0;
  for (const Eigen::Vector2d& corner :
       {Eigen::Vector2d(0, 0), Eigen::Vector2d(far.x(), 0), far, Eigen::Vector2d(0, far.y())}) {
    const Eigen::Vector3d a = from * corner.homogeneous(), b = to * corner.homogeneous();
    travel = std::max(travel, (a.hnormalized() - b.hnormalized()).norm());
  }
  return travel;
}

void DrawText(KYRVision::ImageRGB& image, int x, int y, const char* text) {
  for (; *text; ++text, x += 8)
    if (!KYRVision::DrawCharacter(image, {x, y}, KYRVision::ColorPalette::Green.mRGB, *text)) return;
}

// The current image with the warped template outline, and the warped image,
// numbered by the iteration; after an update also the error and pixel count.
void SaveIterationImages(EsmTemplate& t, const ImageGray& image, bool afterUpdate, double pixels) {
  t.debugImage = KYRVision::ConvertGrayToRGB(image);
  t.drawWarpedOutline(t.debugImage, t.warp);
  char text[64];
  if (afterUpdate) {
    std::snprintf(text, sizeof text, "Error : %3.3f", t.errors.back());
    DrawText(t.debugImage, 10, 10, text);
    std::snprintf(text, sizeof text, "pixels : %d", int(pixels));
    DrawText(t.debugImage, 10, 20, text);
  }
  std::snprintf(text, sizeof text, "/esm_iteration_%05u.png", t.iteration);
  KYRVision::SaveImage(t.debugImage, KYRVision::ConcatPathSuffix(t.debugFolder, text));
  std::snprintf(text, sizeof text, "/esm_iteration_warped_%05u.png", t.iteration);
  KYRVision::SaveImage(t.warpedImage, KYRVision::ConcatPathSuffix(t.debugFolder, text));
}

// Efficient second-order minimisation over the model's Lie-algebra
// parameters: each step solves the Gauss-Newton normal equations built from
// the mean of the template gradient and the warped image's gradient.
template <typename Model>
void Align(EsmTemplate& t, const ImageGray& image, const Eigen::Matrix3d& initialWarp,
           const KYRVision::GreyTable* table) {
  constexpr int N = Model::kParameters;
  t.warp = initialWarp;
  if (t.templateImage.empty()) return;
  if (t.warpedImage.size() != t.templateImage.size()) t.warpedImage.create(t.templateImage.size());
  if (t.warpedGradient.size() != t.templateImage.size()) t.warpedGradient.create(t.templateImage.size());
  double pixels = 0;
  RowSpans inner = WarpAndMeasure<Model>(t, image, table, pixels);
  if (t.debug) SaveIterationImages(t, image, false, pixels);

  // The Jacobian rows and differences of one update, one column per pixel;
  // the normal equations then come from one matrix product.
  const Eigen::Index maxPixels = Eigen::Index(t.templateImage.width()) * t.templateImage.height();
  Eigen::Matrix<double, N, Eigen::Dynamic> jacobians(N, maxPixels);
  Eigen::Matrix<double, 1, Eigen::Dynamic> differences(1, maxPixels);
  while (t.shouldContinue()) {
    t.computeGradients(t.warpedGradient, t.warpedImage, inner);
    if (inner.empty()) break;
    Eigen::Index count = 0;
    for (int y = 0; y < int(inner.size()); ++y) {
      const KYRVision::PixelInt2* gT = t.templateGradient.row(y);
      const KYRVision::PixelInt2* gW = t.warpedGradient.row(y);
      const KYRVision::PixelGray* T = t.templateImage.row(y);
      const KYRVision::PixelGray* Iw = t.warpedImage.row(y);
      for (int x = inner[std::size_t(y)].begin; x < inner[std::size_t(y)].end; ++x) {
        if (gT[x][0] == KYRVision::kInvalidGradient[0]) continue;
        // Each stored gradient is twice the intensity derivative: the sum over 4 is their mean.
        const double gx = double(gT[x][0] + gW[x][0]) * 0.25;
        const double gy = double(gT[x][1] + gW[x][1]) * 0.25;
        jacobians.col(count) = Model::jacobian(x + t.center.x(), y + t.center.y(), gx, gy);
        differences[count] = double(int(Iw[x][0]) - int(T[x][0]));
        ++count;
      }
    }
    if (count < N) break;
    Eigen::Matrix<double, N, N> A;
    A.noalias() = jacobians.leftCols(count) * jacobians.leftCols(count).transpose();
    const typename Model::Vector b = jacobians.leftCols(count) * differences.leftCols(count).transpose();
    const Eigen::LLT<Eigen::Matrix<double, N, N>> llt(A);
    if (llt.info() != Eigen::Success) break;
    const typename Model::Vector p = llt.solve(b);
    // The update acts in the template's centred coordinates.
    const Eigen::Matrix3d warp = t.warp * t.centerTransformInverse * Model::update(p) * t.centerTransform;
    if (!p.allFinite() || !warp.allFinite()) break;
    t.steps.push_back(p.squaredNorm());
    t.travels.push_back(CornerTravel(t, t.warp, warp));
    t.warp = warp;
    inner = WarpAndMeasure<Model>(t, image, table, pixels);
    ++t.iteration;
    if (t.debug) SaveIterationImages(t, image, true, double(count));
  }
}

}  // namespace

void ImageMotionPredictor::alignHomography(EsmTemplate& esmTemplate, const ImageGray& image,
                                           const Eigen::Matrix3d& initialWarp, const KYRVision::GreyTable* table) {
  Align<HomographyModel>(esmTemplate, image, initialWarp, table);
}

void ImageMotionPredictor::alignAffine(EsmTemplate& esmTemplate, const ImageGray& image,
                                       const Eigen::Matrix3d& initialWarp, const KYRVision::GreyTable* table) {
  Align<AffineModel>(esmTemplate, image, initialWarp, table);
}

void ImageMotionPredictor::alignTranslation(EsmTemplate& esmTemplate, const ImageGray& image,
                                            const Eigen::Matrix3d& initialWarp, const KYRVision::GreyTable* table) {
  Align<TranslationModel>(esmTemplate, image, initialWarp, table);
}

}  // namespace KYRSDK
