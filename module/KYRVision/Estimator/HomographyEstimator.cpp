#include "KYRVision/Estimator/HomographyEstimator.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <limits>

namespace KYRVision {

namespace {

using Point = HomographyEstimator::Point;

// The two rows of pair (x, y) -> (u, v) with nine unknowns; the first eight
// columns with -last as right-hand side are the eight-unknown rows (h33 = 1).
template <typename Derived>
void FillRows(Eigen::MatrixBase<Derived>& A, Eigen::Index row, const Point& p, const Point& q) {
  const double x = p.x(), y = p.y(), u = q.x(), v = q.y();
  A.row(row) << x, y, 1, 0, 0, 0, -x * u, -y * u, -u;
  A.row(row + 1) << 0, 0, 0, x, y, 1, -x * v, -y * v, -v;
}

Eigen::Matrix3d FromNineVector(const Eigen::Matrix<double, 9, 1>& h) {
  Eigen::Matrix3d H;
  H << h(0), h(1), h(2), h(3), h(4), h(5), h(6), h(7), h(8);
  return H;
}

Eigen::Matrix3d FromEightVector(const Eigen::Matrix<double, 8, 1>& h) {
  Eigen::Matrix3d H;
  H << h(0), h(1), h(2), h(3), h(4), h(5), h(6), h(7), 1.0;
  return H;
}

// R of A = QR, padded with zero rows when A has fewer than nine.
Eigen::Matrix<double, 9, 9> TriangleOf(const Eigen::Matrix<double, Eigen::Dynamic, 9>& A) {
  const Eigen::HouseholderQR<Eigen::Matrix<double, Eigen::Dynamic, 9>> qr(A);
  const Eigen::Index rows = std::min<Eigen::Index>(A.rows(), 9);
  Eigen::Matrix<double, 9, 9> R = Eigen::Matrix<double, 9, 9>::Zero();
  R.topRows(rows) = qr.matrixQR().topRows(rows).triangularView<Eigen::Upper>();
  return R;
}

// Twice the signed area of triangle (a, b, c).
double Orientation(const Point& a, const Point& b, const Point& c) {
  return (b.x() - a.x()) * (c.y() - a.y()) - (c.x() - a.x()) * (b.y() - a.y());
}

// True when a triple made of the last point and two earlier ones is (nearly) collinear.
bool HasCollinearTripleWithLast(const std::vector<Point>& points, const IndexList& sample) {
  const std::size_t n = sample.size();
  if (n < 3) return false;
  const Point& last = points[sample[n - 1]];
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const Point e = points[sample[i]] - last;
    for (std::size_t j = 0; j < i; ++j) {
      const Point f = points[sample[j]] - last;
      const double cross = e.x() * f.y() - e.y() * f.x();
      const double magnitude = std::abs(e.x()) + std::abs(e.y()) + std::abs(f.x()) + std::abs(f.y());
      if (std::abs(cross) <= 1.192092896e-7 * magnitude) return true;
    }
  }
  return false;
}

}  // namespace

bool HomographyEstimator::normalizePoints(std::vector<Point>& points, double targetMeanDistance,
                                          NormalizationTransform& out) {
  if (points.empty()) return false;
  const double n = double(points.size());
  Point centroid = Point::Zero();
  for (const Point& p : points) centroid += p;
  centroid /= n;
  double distance = 0;
  for (const Point& p : points) distance += (p - centroid).norm();
  distance /= n;
  const double scale = targetMeanDistance / distance;
  // All points coincide (or overflow): no similarity can spread them.
  if (!(distance > 0) || !std::isfinite(scale)) return false;
  for (Point& p : points) p = scale * (p - centroid);
  out.centroid = centroid;
  out.scale = scale;
  out.T << scale, 0, -scale * centroid.x(), 0, scale, -scale * centroid.y(), 0, 0, 1;
  return true;
}

bool HomographyEstimator::solveLinear4(const std::vector<Point>& from, const std::vector<Point>& to) {
  Eigen::Matrix<double, 8, 9> A;
  for (int i = 0; i < 4; ++i) FillRows(A, 2 * i, from[i], to[i]);
  Eigen::FullPivLU<Eigen::Matrix<double, 8, 8>> lu(A.leftCols<8>());
  lu.setThreshold(8 * std::numeric_limits<double>::epsilon());
  if (lu.rank() < 8) return false;
  H = FromEightVector(lu.solve(Eigen::Matrix<double, 8, 1>(-A.col(8))));
  return true;
}

void HomographyEstimator::solveDlt4(const std::vector<Point>& from, const std::vector<Point>& to) {
  Eigen::Matrix<double, 8, 9> A;
  for (int i = 0; i < 4; ++i) FillRows(A, 2 * i, from[i], to[i]);
  Eigen::JacobiSVD<Eigen::Matrix<double, 8, 9>> svd(A, Eigen::ComputeFullV);
  H = FromNineVector(svd.matrixV().col(8));
}

// The system is reduced by a Householder QR to its 8 or 9 columns first;
// the singular value decomposition of that small triangle has the same
// singular values and right singular vectors as the tall system.
void HomographyEstimator::solveLinearN(const std::vector<Point>& from, const std::vector<Point>& to) {
  const Eigen::Index n = Eigen::Index(from.size());
  Eigen::Matrix<double, Eigen::Dynamic, 9> A(2 * n, 9);
  for (Eigen::Index i = 0; i < n; ++i) FillRows(A, 2 * i, from[i], to[i]);
  // With h33 = 1, minimise |A8 h + a9|: in the triangle [R8 r9] of the QR
  // of A that is R8 h = -r9.
  const Eigen::Matrix<double, 9, 9> R = TriangleOf(A);
  Eigen::JacobiSVD<Eigen::Matrix<double, 8, 8>> svd(R.topLeftCorner<8, 8>(), Eigen::ComputeFullU | Eigen::ComputeFullV);
  H = FromEightVector(svd.solve(Eigen::Matrix<double, 8, 1>(-R.topRightCorner<8, 1>())));
}

void HomographyEstimator::solveDltN(const std::vector<Point>& from, const std::vector<Point>& to) {
  const Eigen::Index n = Eigen::Index(from.size());
  Eigen::Matrix<double, Eigen::Dynamic, 9> A(2 * n, 9);
  for (Eigen::Index i = 0; i < n; ++i) FillRows(A, 2 * i, from[i], to[i]);
  Eigen::JacobiSVD<Eigen::Matrix<double, 9, 9>> svd(TriangleOf(A), Eigen::ComputeFullV);
  H = FromNineVector(svd.matrixV().col(8));
}

bool HomographyEstimator::estimate(Eigen::Matrix3d& model, const Correspondences& data, const IndexList& indices) {
  if (!data.consistent()) return false;
  mFrom.clear();
  mTo.clear();
  if (indices.empty()) {
    mFrom = data.first;
    mTo = data.second;
  } else {
    for (CorrespondenceIndex i : indices) {
      if (i >= data.size()) return false;
      mFrom.push_back(data.first[i]);
      mTo.push_back(data.second[i]);
    }
  }
  if (mFrom.size() < 4) return false;
  if (normalize && (!normalizePoints(mFrom, kNormalizedMeanDistance, firstNormalization) ||
                    !normalizePoints(mTo, kNormalizedMeanDistance, secondNormalization)))
    return false;

  if (mFrom.size() == 4) {
    if (method == 1) {
      if (!solveLinear4(mFrom, mTo)) return false;
    } else {
      solveDlt4(mFrom, mTo);
    }
  } else if (method == 1) {
    solveLinearN(mFrom, mTo);
  } else {
    solveDltN(mFrom, mTo);
  }
  if (normalize) H = secondNormalization.T.inverse() * H * firstNormalization.T;
  // Degenerate input can drive the solve to infinities; that is no model.
  if (!H.allFinite()) return false;
  model = H;
  return true;
}

void HomographyEstimator::computeResiduals(const Eigen::Matrix3d& model, const Correspondences& data,
                                           const IndexList& indices, Residuals& out) const {
  ScoreResiduals(data, indices, threshold, out,
                 [&](CorrespondenceIndex i) { return apply(model, data.first[i]); });
}

Eigen::Matrix3d HomographyEstimator::refine(Residuals& residuals, const Correspondences& data,
                                            const Eigen::Matrix3d& model) {
  Eigen::Matrix3d refined;
  if (residuals.inliers.empty() || !estimate(refined, data, residuals.inliers)) return model;
  computeResiduals(refined, data, IndexList(), residuals);
  return refined;
}

bool HomographyEstimator::isValidSample(const Correspondences& data, const IndexList& sample) const {
  for (CorrespondenceIndex i : sample)
    if (i >= data.size() || i >= data.second.size()) return false;
  if (HasCollinearTripleWithLast(data.first, sample) || HasCollinearTripleWithLast(data.second, sample)) return false;
  if (sample.size() != 4) return true;
  auto from = [&](int k) -> const Point& { return data.first[sample[k]]; };
  auto to = [&](int k) -> const Point& { return data.second[sample[k]]; };
  // A homography keeps the orientation of every triangle or reverses all of them.
  static constexpr int kTriangles[4][3] = {{0, 1, 2}, {1, 2, 3}, {0, 2, 3}, {0, 1, 3}};
  int flipped = 0;
  for (const auto& t : kTriangles) {
    if (Orientation(from(t[0]), from(t[1]), from(t[2])) * Orientation(to(t[0]), to(t[1]), to(t[2])) < 0)
      ++flipped;
  }
  return flipped == 0 || flipped == 4;
}

}  // namespace KYRVision
