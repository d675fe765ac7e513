/*
 * Solves the perspective-three-point problem and offers it as a robust-estimation model for camera
 * pose. solveP3P builds a camera frame from the first two bearings and a world frame from the
 * three points, reduces the pose to a quartic in cos theta, and turns each admissible root into a
 * rotation and translation that PolishCandidate refines. solveMinimal turns normalised image
 * observations into bearings and, with exactly four points, ranks the candidates by the fourth
 * point's reprojection. estimate takes the first candidate, computeResiduals scores projections in
 * the normalised image plane, and refine passes the inliers to refiner and rescores every
 * correspondence.
 */
#include "KYRVision/Estimator/PnPEstimator.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include <Eigen/LU>

namespace KYRVision {

namespace {

using Complex = std::complex<double>;

// Real parts of the four roots of a x^4 + b x^3 + c x^2 + d x + e by
// Ferrari's method in complex arithmetic.
std::array<double, 4> SolveQuartic(const std::array<double, 5>& k) {
  const double a = k[0], b = k[1], c = k[2], d = k[3], e = k[4];
  const double a2 = a * a, b2 = b * b, a3 = a2 * a, b3 = b2 * b, a4 = a3 * a, b4 = b3 * b;
  // Dividing by a and substituting x = y + shift removes the cubic term, leaving y^4 + alpha y^2 +
  // beta y + gamma; a must be nonzero.
  const double alpha = -3 * b2 / (8 * a2) + c / a;
  const double beta = b3 / (8 * a3) - b * c / (2 * a2) + d / a;
  const double gamma = -3 * b4 / (256 * a4) + b2 * c / (16 * a3) - b * d / (4 * a2) + e / a;
  const double shift = -b / (4 * a);
  std::array<double, 4> roots;
  // Example x^4 - 1: alpha = beta = 0, gamma = -1, root = 2, u1 = 1 and u2 = i, so the roots are
  // {1, -1, 0, 0}; a complex pair returns only its real part, which callers polish and filter.
  if (beta == 0) {  // biquadratic in the shifted variable
    const Complex root = std::sqrt(Complex(alpha * alpha - 4 * gamma));
    const Complex u1 = std::sqrt((-alpha + root) / 2.0), u2 = std::sqrt((-alpha - root) / 2.0);
    roots = {shift + u1.real(), shift - u1.real(), shift + u2.real(), shift - u2.real()};
    return roots;
  }
  // P and Q are the coefficients of the resolvent cubic, U is its principal complex cube root and
  // y is a root of the resolvent.
  const Complex P(-alpha * alpha / 12 - gamma, 0);
  const Complex Q(-alpha * alpha * alpha / 108 + alpha * gamma / 3 - beta * beta / 8, 0);
  const Complex R = -Q / 2.0 + std::sqrt(Q * Q / 4.0 + P * P * P / 27.0);
  const Complex U = std::pow(R, 1.0 / 3.0);
  // When U is zero, the term P / (3U) is replaced by the cube root of Q, so no division by zero
  // occurs.
  const Complex y = U == 0.0 ? -5.0 * alpha / 6.0 - std::pow(Q, 1.0 / 3.0) : -5.0 * alpha / 6.0 - P / (3.0 * U) + U;
  // w splits the depressed quartic into two quadratics, whose roots are (w ± plus) / 2 and (-w ±
  // minus) / 2.
  const Complex w = std::sqrt(alpha + 2.0 * y);
  const Complex plus = std::sqrt(-(3.0 * alpha + 2.0 * y + 2.0 * beta / w));
  const Complex minus = std::sqrt(-(3.0 * alpha + 2.0 * y - 2.0 * beta / w));
  roots = {shift + (0.5 * (w + plus)).real(), shift + (0.5 * (w - plus)).real(),
           shift + (0.5 * (-w + minus)).real(), shift + (0.5 * (-w - minus)).real()};
  return roots;
}

// Two Newton steps on the quartic, evaluating the polynomial and its derivative by Horner's rule;
// a zero derivative stops them early.
double PolishRoot(const std::array<double, 5>& k, double x) {
  for (int step = 0; step < 2; ++step) {
    const double f = (((k[0] * x + k[1]) * x + k[2]) * x + k[3]) * x + k[4];
    const double df = ((4 * k[0] * x + 3 * k[1]) * x + 2 * k[2]) * x + k[3];
    if (df == 0) break;
    x -= f / df;
  }
  return x;
}

// Squared sine of the angle between two vectors below this: no usable frame.
constexpr double kDegenerateSine2 = 1e-20;

bool NearlyParallel(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  const double cross2 = a.cross(b).squaredNorm();
  // The negated test counts NaN, and a zero vector, where both sides are 0, as parallel.
  return !(cross2 > kDegenerateSine2 * a.squaredNorm() * b.squaredNorm());
}

// Newton steps on the six equations of the three projections: the closed
// form loses digits where the quartic is ill-conditioned, and two steps from
// there restore them. A step that does not reduce the error is not taken.
void PolishCandidate(const std::array<Eigen::Vector3d, 3>& bearings, const std::array<Eigen::Vector3d, 3>& points,
                     P3PCandidate& candidate) {
  // The residuals divide by each bearing's z, so bearings that are not in front of the camera
  // leave the candidate unpolished.
  for (const Eigen::Vector3d& f : bearings)
    if (!(f.z() > 0)) return;
  auto residuals = [&](const Eigen::Matrix3d& R, const Eigen::Vector3d& t, Eigen::Matrix<double, 6, 1>& r,
                       Eigen::Matrix<double, 6, 6>* J) {
    for (int i = 0; i < 3; ++i) {
      const Eigen::Vector3d X = R * points[i] + t;
      const Eigen::Vector2d projection = X.head<2>() / X.z();
      // Each residual pair is the observed normalised point minus the projection of the
      // transformed world point.
      r.segment<2>(2 * i) = bearings[i].head<2>() / bearings[i].z() - projection;
      if (J) J->middleRows<2>(2 * i) = ProjectionJacobian(projection, X.z());
    }
    return r.squaredNorm();
  };
  Eigen::Matrix<double, 6, 1> r;
  Eigen::Matrix<double, 6, 6> J;
  double error = residuals(candidate.R, candidate.t, r, &J);
  for (int step = 0; step < 2 && error > 0; ++step) {
    // Solves J d = r for the six-vector update; a singular Jacobian ends the polishing with the
    // last accepted pose.
    const Eigen::FullPivLU<Eigen::Matrix<double, 6, 6>> lu(J);
    if (!lu.isInvertible()) return;
    const SE3 update = ExpSE3(lu.solve(r));
    const Eigen::Matrix3d dR = update.rotationMatrix();
    // The update is composed on the left: R' = dR R and t' = dR t + its translation.
    const Eigen::Matrix3d R = dR * candidate.R;
    const Eigen::Vector3d t = dR * candidate.t + update.mTranslation;
    Eigen::Matrix<double, 6, 1> rNew;
    Eigen::Matrix<double, 6, 6> JNew;
    const double newError = residuals(R, t, rNew, &JNew);
    // The negated test also rejects a NaN error, so the candidate keeps its previous pose.
    if (!(newError < error)) return;
    candidate.R = R;
    candidate.t = t;
    error = newError;
    r = rNew;
    J = JNew;
  }
}

}  // namespace

// Writes up to four candidates to candidates[0 .. count) and returns count; 0 means collinear
// world points or parallel first bearings.
int PnPEstimator::solveP3P(const std::array<Eigen::Vector3d, 3>& bearings,
                           const std::array<Eigen::Vector3d, 3>& points, std::array<P3PCandidate, 4>& candidates) {
  const Eigen::Vector3d& P1 = points[0];
  const Eigen::Vector3d& P2 = points[1];
  const Eigen::Vector3d& P3 = points[2];
  const Eigen::Vector3d& f1 = bearings[0];
  const Eigen::Vector3d& f2 = bearings[1];
  if (NearlyParallel(P2 - P1, P3 - P1) || NearlyParallel(f1, f2)) return 0;

  // Camera-side frame: x along f1, z the normal of the plane of f1 and f2.
  const Eigen::Vector3d e1 = f1.normalized();
  const Eigen::Vector3d e3 = f1.cross(f2).normalized();
  const Eigen::Vector3d e2 = e3.cross(e1);
  Eigen::Matrix3d T;
  // T's rows are the frame axes, so T maps camera vectors into it; f3 is the third bearing in that
  // frame.
  T << e1.transpose(), e2.transpose(), e3.transpose();
  const Eigen::Vector3d f3 = T * bearings[2];

  // World-side frame: origin P1, x towards P2, P3 in the xy plane (y > 0).
  const Eigen::Vector3d n1 = (P2 - P1).normalized();
  const Eigen::Vector3d n3 = n1.cross(P3 - P1).normalized();
  const Eigen::Vector3d n2 = n3.cross(n1);
  Eigen::Matrix3d N;
  N << n1.transpose(), n2.transpose(), n3.transpose();
  // P3w has a z of about 0, with p1 = x and p2 = y > 0 used below.
  const Eigen::Vector3d P3w = N * (P3 - P1);

  const double d12 = (P2 - P1).norm();
  const double phi1 = f3.x() / f3.z(), phi2 = f3.y() / f3.z();
  const double p1 = P3w.x(), p2 = P3w.y();
  const double cosBeta = e1.dot(f2.normalized());
  // b = cot(beta), the angle between the first two bearings.
  double b = std::sqrt(1.0 / (1.0 - cosBeta * cosBeta) - 1.0);
  if (cosBeta < 0) b = -b;

  const double phi1_2 = phi1 * phi1, phi2_2 = phi2 * phi2;
  const double p1_2 = p1 * p1, p1_3 = p1_2 * p1, p1_4 = p1_3 * p1;
  const double p2_2 = p2 * p2, p2_3 = p2_2 * p2, p2_4 = p2_3 * p2;
  const double d12_2 = d12 * d12, b2 = b * b;

  // Quartic coefficients in cos theta, highest degree first, in the order SolveQuartic reads them
  // as a .. e.
  const std::array<double, 5> factors = {
      -phi2_2 * p2_4 - p2_4 * phi1_2 - p2_4,
      2 * p2_3 * d12 * b + 2 * phi2_2 * p2_3 * d12 * b - 2 * phi2 * p2_3 * phi1 * d12,
      -phi2_2 * p2_2 * p1_2 - phi2_2 * p2_2 * d12_2 * b2 - phi2_2 * p2_2 * d12_2 + phi2_2 * p2_4 + p2_4 * phi1_2 +
          2 * p1 * p2_2 * d12 + 2 * phi1 * phi2 * p1 * p2_2 * d12 * b - p2_2 * p1_2 * phi1_2 +
          2 * p1 * p2_2 * phi2_2 * d12 - p2_2 * d12_2 * b2 - 2 * p1_2 * p2_2,
      2 * p1_2 * p2 * d12 * b + 2 * phi2 * p2_3 * phi1 * d12 - 2 * phi2_2 * p2_3 * d12 * b - 2 * p1 * p2 * d12_2 * b,
      -2 * phi2 * p2_2 * phi1 * p1 * d12 * b + phi2_2 * p2_2 * d12_2 + 2 * p1_3 * d12 - p1_2 * d12_2 +
          phi2_2 * p2_2 * p1_2 - p1_4 - 2 * phi2_2 * p2_2 * p1 * d12 + p2_2 * phi1_2 * p1_2 +
          phi2_2 * p2_2 * d12_2 * b2};

  const std::array<double, 4> roots = SolveQuartic(factors);
  // P3 lies on the side of the camera plane (through C, P1, P2) that f3 points to.
  const double sineSign = f3.z() > 0 ? -1.0 : 1.0;
  int count = 0;
  for (double root : roots) {
    // Polishing before the range test lets a root that only rounding placed beyond ±1 come back
    // into range, and the test also drops NaN.
    const double cosTheta = PolishRoot(factors, root);
    if (!(std::abs(cosTheta) <= 1)) continue;
    // (1 - c)(1 + c) keeps precision near c = ±1, where 1 - c² would cancel.
    const double sinTheta = sineSign * std::sqrt((1 - cosTheta) * (1 + cosTheta));
    // cot(alpha) from the projection of P3, multiplied through by phi2.
    const double cotAlpha = (-phi1 * p1 - cosTheta * p2 * phi2 + d12 * b * phi2) /
                            (-phi1 * cosTheta * p2 + p1 * phi2 - d12 * phi2);
    // alpha in (0, pi): sin > 0, and cos = cot sin keeps the precision a
    // square root of 1 - sin² would lose near alpha = pi / 2.
    const double sinAlpha = 1 / std::sqrt(cotAlpha * cotAlpha + 1);
    const double cosAlpha = cotAlpha * sinAlpha;

    const double k = d12 * (sinAlpha * b + cosAlpha);
    const Eigen::Vector3d centre =
        P1 + N.transpose() * Eigen::Vector3d(cosAlpha * k, sinAlpha * cosTheta * k, sinAlpha * sinTheta * k);
    Eigen::Matrix3d Q;
    Q << -cosAlpha, -sinAlpha * cosTheta, -sinAlpha * sinTheta,  //
        sinAlpha, -cosAlpha * cosTheta, -cosAlpha * sinTheta,    //
        0, -sinTheta, cosTheta;
    // Chains T (camera into the camera-side frame), Q transposed and N transposed (world-side
    // frame back to the world).
    const Eigen::Matrix3d cameraToWorld = N.transpose() * Q.transpose() * T;
    // The slot is written before the finiteness check; a rejected candidate is overwritten by the
    // next root, because count is not advanced.
    P3PCandidate& candidate = candidates[count];
    candidate.R = cameraToWorld.transpose();
    // t = -R centre, so the camera centre maps to the camera origin.
    candidate.t = -candidate.R * centre;
    // Placeholder score until solveMinimal ranks the candidates by the fourth point.
    candidate.score = std::numeric_limits<double>::max();
    if (!candidate.R.allFinite() || !candidate.t.allFinite()) continue;
    PolishCandidate(bearings, points, candidate);
    ++count;
  }
  return count;
}

bool PnPEstimator::solveMinimal(const std::vector<Eigen::Vector3d>& points,
                                const std::vector<Eigen::Vector2d>& observations, std::vector<SE3>& poses) {
  poses.clear();
  // Only the first three pairs enter P3P, and the fourth pair ranks the candidates.
  if (points.size() < 3 || observations.size() < points.size()) return false;
  std::array<Eigen::Vector3d, 3> bearings, world;
  for (int i = 0; i < 3; ++i) {
    // An observation (x, y) is treated as a normalised image point, so its bearing is (x, y, 1)
    // scaled to unit length.
    bearings[i] = Eigen::Vector3d(observations[i].x(), observations[i].y(), 1.0).normalized();
    world[i] = points[i];
  }
  std::array<P3PCandidate, 4> candidates;
  const int count = solveP3P(bearings, world, candidates);
  if (count == 0) return false;
  // With more than four points the candidates keep solveP3P's root order, unranked.
  if (points.size() == 4) {
    for (int i = 0; i < count; ++i) {
      const Eigen::Vector3d X = candidates[i].R * points[3] + candidates[i].t;
      // Squared reprojection error of the fourth point in the normalised image plane.
      const double score = (X.head<2>() / X.z() - observations[3]).squaredNorm();
      // An undefined score ranks last rather than breaking the sort.
      candidates[i].score = std::isnan(score) ? std::numeric_limits<double>::infinity() : score;
    }
    for (int i = 1; i < count; ++i)  // at most four: insertion sort
      for (int j = i; j > 0 && candidates[j].score < candidates[j - 1].score; --j)
        std::swap(candidates[j], candidates[j - 1]);
  }
  for (int i = 0; i < count; ++i) {
    Eigen::Quaterniond q(candidates[i].R);
    // Normalising gives the pose a unit quaternion even if polishing left R slightly off
    // orthonormal.
    q.normalize();
    poses.emplace_back(q, candidates[i].t);
  }
  return true;
}

bool PnPEstimator::estimate(SE3& model, const Correspondences& data, const IndexList& indices) {
  // The whole set must hold four pairs, even when indices selects the pairs.
  if (!data.consistent() || data.size() < 4) return false;
  mPoints.clear();
  mObservations.clear();
  if (indices.empty()) {
    mPoints = data.first;
    mObservations = data.second;
  } else {
    for (CorrespondenceIndex i : indices) {
      if (i >= data.size()) return false;
      mPoints.push_back(data.first[i]);
      mObservations.push_back(data.second[i]);
    }
  }
  // Fewer than four selected pairs, e.g. three indices, give no model.
  if (mPoints.size() < 4 || !solveMinimal(mPoints, mObservations, mPoses)) return false;
  // With exactly four pairs the front pose has the lowest fourth-point error.
  model = mPoses.front();
  return true;
}

void PnPEstimator::computeResiduals(const SE3& model, const Correspondences& data, const IndexList& indices,
                                    Residuals& out) const {
  // The prediction is the normalised projection, so threshold is in normalised image units.
  ScoreResiduals(data, indices, threshold, out, [&](CorrespondenceIndex i) -> Eigen::Vector2d {
    const Eigen::Vector3d X = model * data.first[i];
    return X.head<2>() / X.z();
  });
}

SE3 PnPEstimator::refine(Residuals& residuals, const Correspondences& data, const SE3& model) {
  mPoints.clear();
  mObservations.clear();
  // Gathers only the inliers of the previous scoring, in scoring order.
  for (CorrespondenceIndex i : residuals.inliers) {
    mPoints.push_back(data.first[i]);
    mObservations.push_back(data.second[i]);
  }
  // The iteration limits are copied into the refiner on every call, so changes to
  // refineMinIterations or refineMaxIterations take effect at the next refine.
  refiner.parameters.minIterations = refineMinIterations;
  refiner.parameters.maxIterations = refineMaxIterations;
  refiner.refine(mPoints, mObservations, model);
  const SE3 refined = refiner.pose;
  // An empty index list rescores every correspondence, so residuals now describe the refined pose.
  computeResiduals(refined, data, IndexList(), residuals);
  return refined;
}

}  // namespace KYRVision
