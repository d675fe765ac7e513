/*
 * Checks homography estimation from start to end on a real photograph. The photo is warped by a
 * known homography, and FAST corners are detected in both images. Their first binary descriptors
 * are matched by brute force, and the surviving matches are sorted by Hamming distance before
 * progressive RANSAC sees them. The recovered homography is judged by where it sends the four
 * image corners compared with the true warp. Three cases vary rotation, scale, perspective and the
 * estimator method.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "KYRVision/Estimator/EsmTemplate.h"
#include "KYRVision/Estimator/HomographyEstimator.h"
#include "KYRVision/Estimator/Ransac.h"
#include "KYRVision/Feature/FastCornerDetector.h"
#include "KYRVision/Feature/Matching.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "module/KYRVision/Feature/WarpedPhoto.h"
#include "support/TestSupport.h"

namespace KYRVision {
namespace {

// The photograph seen through `warp`: the template warp samples the source
// at warp^-1 of each output pixel.
ImageGray WarpPhoto(const ImageGray& photo, const Eigen::Matrix3d& warp) {
  EsmTemplate sampler;
  sampler.setTemplate(photo, 0, 0);
  // The output starts mid-grey (128) everywhere, so any pixel the sampler does not write keeps
  // that value.
  ImageGray out(photo.width(), photo.height(), PixelGray{{128}});
  sampler.warpHomography(out, photo, warp.inverse());
  return out;
}

// Keeps only the first descriptor of each corner, so index i of the result belongs to corner i and
// match indices can index the corner lists directly. Each corner needs at least one descriptor for
// front() to be valid.
std::vector<BinaryDescriptor> LevelZeroDescriptors(const std::vector<FastCorner>& corners) {
  std::vector<BinaryDescriptor> descriptors;
  for (const FastCorner& c : corners) descriptors.push_back(c.descriptors.front());
  return descriptors;
}

// A photograph and a copy warped by a known homography: corners, rotated
// binary descriptors and brute-force matching give the correspondences,
// progressive RANSAC (matches ordered by descriptor distance, the image-target
// detector's settings) the homography, which must put the photograph's
// corners within a pixel of where the true one puts them.
TEST(HomographyOnPhoto, RecoversAKnownWarp) {
  const ImageGray photo = ReadImage<PixelGray>(KYRTest::PhotoPath());
  ASSERT_FALSE(photo.empty()) << KYRTest::PhotoPath();
  const int W = photo.width(), H = photo.height();

  struct Case {
    const char* name;
    double degrees, scale, perspective;
    int method;
    bool normalize;
  };
  const Case cases[] = {
      {"rotation and scale, eight unknowns", 8.0, 0.9, 0.0, 1, true},
      {"perspective, eight unknowns", -5.0, 0.95, 2e-4, 1, true},
      {"perspective, nine unknowns", 12.0, 1.05, -1.5e-4, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Eigen::Matrix3d truth = KYRTest::WarpAboutCentre(W, H, c.degrees, c.scale, c.perspective, 0.5 * c.perspective);
    const ImageGray warped = WarpPhoto(photo, truth);

    FastCornerDetector detector;
    // One detector serves both images; its corners are copied out after each detect because the
    // second call reuses the same object.
    ASSERT_TRUE(detector.configure(2, 2, 2500, 2));
    ASSERT_TRUE(detector.initialize(W, H));
    ASSERT_TRUE(detector.detect(photo, 1, false, nullptr, 0.5));
    const std::vector<FastCorner> original = detector.corners;
    ASSERT_TRUE(detector.detect(warped, 1, false, nullptr, 0.5));
    const std::vector<FastCorner> seen = detector.corners;

    std::vector<IndexMatch> matches;
    std::vector<bool> mask;
    const auto seenDescriptors = LevelZeroDescriptors(seen), originalDescriptors = LevelZeroDescriptors(original);
    // Warped corners are the query set and photo corners the train set; only matches whose mask
    // entry is true are used below.
    ASSERT_TRUE(MatchBruteForce(matches, seenDescriptors, originalDescriptors, mask, 70));

    // Correspondences ordered by descriptor distance, best first.
    std::vector<std::size_t> order;
    // Sized to every match so it can be indexed by match number; entries for masked-out matches
    // stay 0 but never enter `order`.
    std::vector<std::uint64_t> distance(matches.size());
    for (std::size_t i = 0; i < matches.size(); ++i) {
      if (!mask[i]) continue;
      distance[i] = HammingDistance(seenDescriptors[matches[i].queryIndex], originalDescriptors[matches[i].trainIndex]);
      order.push_back(i);
    }
    // A stable sort keeps the matcher's order among equal distances, so the sequence given to
    // progressive sampling is reproducible.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return distance[a] < distance[b]; });
    HomographyEstimator::Correspondences data;
    for (std::size_t i : order) {
      const FastCorner& from = original[matches[i].trainIndex];
      const FastCorner& to = seen[matches[i].queryIndex];
      // Pairs run from photo to warped coordinates, the same direction as `truth`, so the two
      // models can be compared point for point.
      data.add(Eigen::Vector2d(from.x, from.y), Eigen::Vector2d(to.x, to.y));
    }
    ASSERT_GT(data.size(), 200u);

    Ransac<HomographyEstimator> ransac;
    // A fixed seed makes the random samples, and so the result, repeatable.
    ransac.seed(17);
    auto& p = ransac.parameters;
    p.threshold = 3.0;
    p.method = c.method;
    p.normalize = c.normalize;
    p.minIterations = 100;
    p.maxIterations = 300;
    // One pool per thirty correspondences plus one: for example, 301 correspondences give 301 / 30
    // + 1 = 11 pools.
    p.poolCount = data.size() / 30 + 1;
    ASSERT_TRUE(ransac.runProgressive(data));
    EXPECT_GT(ransac.bestResiduals.inlierCount(), 100u);
    EXPECT_LT(ransac.bestResiduals.cost, 1.5);

    double worst = 0;
    // The frame corners are compared as the points farthest from the centre; the largest Euclidean
    // gap over the four is the error.
    for (const Eigen::Vector2d& corner : {Eigen::Vector2d(0, 0), Eigen::Vector2d(W - 1, 0),
                                         Eigen::Vector2d(W - 1, H - 1), Eigen::Vector2d(0, H - 1)}) {
      const Eigen::Vector2d error = HomographyEstimator::apply(ransac.bestModel, corner) -
                                    HomographyEstimator::apply(truth, corner);
      worst = std::max(worst, error.norm());
    }
    EXPECT_LT(worst, 1.0) << "inliers " << ransac.bestResiduals.inlierCount() << " of " << data.size();
  }
}

}  // namespace
}  // namespace KYRVision
