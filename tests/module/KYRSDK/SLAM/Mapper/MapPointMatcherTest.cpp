/*
 * Tests MapPointMatcher on the synthetic mapper scene, whose frames give the true world point
 * behind each FAST corner. Corners from frame 0 are searched in other keyframes by the
 * single-point, depth-one and epipolar searches. The found pixels are judged against the true
 * projections by how many are found, what fraction lie within a pixel, and a percentile of the
 * error. Further tests pin down edge cases: the identity warp with its strict score threshold,
 * points behind the target camera, and epipolar ends too far away for int32. They also cover
 * rounding near the border, matchAll over candidate ids, and the tie between equal scores.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "KYRSDK/SLAM/Mapper/MapPointMatcher.h"
#include "KYRSDK/SLAM/Mapper/PixelRounding.h"
#include "KYRVision/Feature/FastCornerDetector.h"
#include "KYRVision/Image/ImagePyramid.h"
#include "MapperScene.h"

namespace {

using KYRSDK::MapElementId;
using KYRSDK::SLAM::DepthRange;
using KYRSDK::SLAM::Keyframe;
using KYRSDK::SLAM::Map;
using KYRSDK::SLAM::MapPointMatch;
using KYRSDK::SLAM::MapPointMatcher;

constexpr double kPixelTolerance = 1.0;  // found pixel against the true projection
// Patch score threshold passed to the searches.
constexpr double kMinScore = 0.7;

// Measured: searchMapPoint finds 92-100% of the corners, searchRawCornerFast
// 96%, and 94-98% of the matches lie within a pixel of the truth.
constexpr double kMinFoundFraction = 0.8;
constexpr double kMinFastFoundFraction = 0.8;
constexpr double kMinAccurateFraction = 0.9;

// Corners of a frame with the true world point behind each.
struct SceneCorner {
  Eigen::Vector2d pixel;
  Eigen::Vector3d world;
};

// Detects FAST corners in the frame image and keeps only those whose pixel has a finite world
// point, so corners off the scene geometry drop out.
std::vector<SceneCorner> Corners(const KYRTest::SlamFrame& frame) {
  KYRVision::FastCornerDetector detector;
  detector.configure(4, 3, 300, 5);
  detector.initialize(frame.mImage.width(), frame.mImage.height());
  detector.detect(frame.mImage, 1, false, nullptr, 0.5);
  std::vector<SceneCorner> corners;
  for (const KYRVision::FastCorner& corner : detector.corners) {
    // Corner coordinates are truncated to int to look up the scene point.
    const Eigen::Vector3d world = frame.worldPoint(int(corner.x), int(corner.y));
    if (world.allFinite()) corners.push_back({Eigen::Vector2d(corner.x, corner.y), world});
  }
  return corners;
}

// The ground truth a match is judged by: the world point moved into the keyframe's camera and
// projected with the mapper camera.
Eigen::Vector2d TruePixel(const Keyframe& keyframe, const Eigen::Vector3d& world) {
  return KYRTest::MapperCamera().project(keyframe.mPoseWorldToCamera * world);
}

// Takes the values by copy so the sort leaves the caller's vector untouched. It picks index
// floor(fraction × (n − 1)), so 0.5 of 9 errors gives index 4, the fifth smallest.
double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[std::size_t(fraction * (values.size() - 1))];
}

// The max with 1 makes an empty list give 0 instead of dividing by zero.
double FractionWithin(const std::vector<double>& errors, double tolerance) {
  return double(std::count_if(errors.begin(), errors.end(), [&](double e) { return e <= tolerance; })) /
         double(std::max<std::size_t>(errors.size(), 1));
}

class MapPointMatcherTest : public ::testing::Test {
 protected:
  MapPointMatcherTest() : map(KYRTest::MakeKeyframeMap()), matcher(&KYRTest::MapperCamera()) {}
  // Index i names the keyframe whose id is i + 1 with tag 0.
  const Keyframe& keyframe(int index) const { return map.mKeyframes.at(MapElementId{index + 1, 0}); }

  Map map;
  MapPointMatcher matcher;
};

TEST_F(MapPointMatcherTest, SearchMapPointFindsTheTrueProjection) {
  const std::vector<SceneCorner> corners = Corners(KYRTest::GetMapperScene().frames[0]);
  for (int target : {1, 2}) {
    SCOPED_TRACE(target);
    std::vector<double> errors;
    for (const SceneCorner& corner : corners) {
      const MapPointMatch match =
          matcher.searchMapPoint(keyframe(target), keyframe(0), corner.world, corner.pixel, kMinScore);
      // A score of zero or below marks a failed search, and such corners are left out of the error
      // statistics.
      if (match.mScore <= 0.0) continue;
      EXPECT_EQ(match.mSourceKeyframeId, keyframe(0).mID);
      EXPECT_EQ(match.mTargetKeyframeId, keyframe(target).mID);
      EXPECT_EQ(match.mSourcePixel, corner.pixel);
      // A single-point search leaves the map-point id at its default.
      EXPECT_EQ(match.mMapPointId, MapElementId());
      errors.push_back((match.mTargetPixel - TruePixel(keyframe(target), corner.world)).norm());
    }
    // Writes the found count into the gtest report.
    RecordProperty("found" + std::to_string(target), int(errors.size()));
    EXPECT_GT(errors.size(), kMinFoundFraction * corners.size());
    EXPECT_GE(FractionWithin(errors, kPixelTolerance), kMinAccurateFraction);
    EXPECT_LE(Percentile(errors, 0.5), 0.6);
  }
}

TEST_F(MapPointMatcherTest, SearchRawCornerFastFindsCornersNearDepthOne) {
  const std::vector<SceneCorner> corners = Corners(KYRTest::GetMapperScene().frames[0]);
  std::vector<double> errors;
  for (const SceneCorner& corner : corners) {
    // The last argument, 1.0, is the depth the fast search assumes, per the test name.
    const MapPointMatch match = matcher.searchRawCornerFast(keyframe(1), corner.pixel, keyframe(0), kMinScore, 1.0);
    if (match.mScore <= 0.0) continue;
    EXPECT_GT(match.mScore, kMinScore);
    errors.push_back((match.mTargetPixel - TruePixel(keyframe(1), corner.world)).norm());
  }
  EXPECT_GT(errors.size(), kMinFastFoundFraction * corners.size());
  EXPECT_GE(FractionWithin(errors, kPixelTolerance), kMinAccurateFraction);
  EXPECT_LE(Percentile(errors, 0.5), 0.6);
}

TEST_F(MapPointMatcherTest, EpipolarSearchFindsCornersAtAnyDepthInRange) {
  const std::vector<SceneCorner> corners = Corners(KYRTest::GetMapperScene().frames[0]);
  std::vector<Eigen::Vector2d> pixels;
  for (const SceneCorner& corner : corners) pixels.push_back(corner.pixel);
  // An empty mask searches every pixel, and the result holds one match per input pixel, in the
  // same order.
  const std::vector<MapPointMatch> matches = matcher.searchRawCorners(keyframe(1), pixels, {}, keyframe(0), kMinScore);
  ASSERT_EQ(matches.size(), corners.size());
  std::vector<double> errors;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    if (matches[i].mScore <= 0.0) continue;
    errors.push_back((matches[i].mTargetPixel - TruePixel(keyframe(1), corners[i].world)).norm());
    // Each match must agree exactly, in score and in pixel, with searchRawCornerBest over depths
    // 0.3 to 1.5.
    const auto best = matcher.searchRawCornerBest(keyframe(1), keyframe(0), pixels[i], {0.3, 1.5});
    EXPECT_EQ(best.score, matches[i].mScore);
    EXPECT_EQ(Eigen::Vector2d(best.x, best.y), matches[i].mTargetPixel);
  }
  EXPECT_GT(errors.size(), 0.7 * corners.size());
  EXPECT_LE(Percentile(errors, 0.9), kPixelTolerance);

  // A cleared flag keeps the empty match.
  std::vector<bool> mask(pixels.size(), true);
  mask[0] = false;
  const std::vector<MapPointMatch> masked = matcher.searchRawCorners(keyframe(1), pixels, mask, keyframe(0), kMinScore);
  // A masked pixel gives a default match with no target keyframe, while the other pixels still get
  // their normal results.
  EXPECT_EQ(masked[0].mScore, 0.0);
  EXPECT_EQ(masked[0].mTargetKeyframeId, MapElementId());
  EXPECT_EQ(masked[1].mScore, matches[1].mScore);
}

// Source and target the same keyframe: the warp is the identity, the search
// is the patch matcher's own on the corner's patch, and a score equal to the
// threshold fails.
TEST_F(MapPointMatcherTest, IdenticalKeyframesSearchTheCornersOwnPatch) {
  const SceneCorner corner = Corners(KYRTest::GetMapperScene().frames[0]).at(10);
  const auto warp = matcher.computePatchWarp(corner.world, keyframe(0), keyframe(0));
  ASSERT_TRUE(warp.valid());
  // With source and target the same keyframe, the patch warp must come out as the identity.
  EXPECT_TRUE(warp.mWarp.isApprox(Eigen::Matrix2d::Identity(), 1e-9));

  const KYRVision::ImageGray& image = keyframe(0).mImagePyramid->getImage(0);
  KYRSDK::Patch8x8 patch;
  Eigen::Matrix<double, 2, 3> identity;
  // An affine map with an identity linear part and the corner pixel as its offset.
  identity << Eigen::Matrix2d::Identity(), corner.pixel;
  ASSERT_TRUE(KYRSDK::Patch8x8Matcher::warpPatch(patch, image, identity));
  KYRSDK::Patch8x8Matcher direct;
  direct.setSearchRadius(MapPointMatcher::kSearchRadius);
  const KYRSDK::PatchMatchResult expected = direct.run(patch, image, corner.pixel.x(), corner.pixel.y(), 5);
  ASSERT_GT(expected.score, 0.0);

  const MapPointMatch below =
      matcher.searchMapPoint(keyframe(0), keyframe(0), corner.world, corner.pixel, std::nextafter(expected.score, 0.0));
  EXPECT_EQ(below.mScore, expected.score);
  EXPECT_EQ(below.mTargetPixel, Eigen::Vector2d(expected.x, expected.y));
  // A threshold equal to the score fails, so only a score strictly above the threshold counts as a
  // match.
  EXPECT_EQ(matcher.searchMapPoint(keyframe(0), keyframe(0), corner.world, corner.pixel, expected.score).mScore, 0.0);
}

TEST_F(MapPointMatcherTest, PointsBehindTheTargetCameraFailInsteadOfMirroring) {
  const SceneCorner corner = Corners(KYRTest::GetMapperScene().frames[0]).at(10);
  // The same images, but the target camera stands beyond the back wall,
  // looking away: every scene point, and every depth-1 point, is behind it.
  Keyframe beyond = keyframe(0);
  beyond.mPoseWorldToCamera = KYRTest::SlamScenePose({0.0, 0.0, 0.5});
  beyond.mPoseCameraToWorld = beyond.mPoseWorldToCamera.inverse();
  // Every one of the three search kinds must return score 0 for this camera, rather than a match
  // found by mirroring the point.
  EXPECT_EQ(matcher.searchMapPoint(beyond, keyframe(0), corner.world, corner.pixel, kMinScore).mScore, 0.0);
  EXPECT_EQ(matcher.searchRawCornerFast(beyond, corner.pixel, keyframe(0), kMinScore, 1.0).mScore, 0.0);
  EXPECT_EQ(matcher.searchRawCorner(beyond, keyframe(0), corner.pixel, {0.3, 1.5}, kMinScore).mScore, 0.0);
}

TEST_F(MapPointMatcherTest, EpipolarEndBeyondInt32FailsTheSearch) {
  // Pure sideways motion: at depth 1e-9 the near end lies 2.5e10 pixels away.
  Keyframe shifted = keyframe(0);
  shifted.mPoseWorldToCamera.mTranslation.x() -= 0.05;
  shifted.mPoseCameraToWorld = shifted.mPoseWorldToCamera.inverse();
  const SceneCorner corner = Corners(KYRTest::GetMapperScene().frames[0]).at(10);
  EXPECT_EQ(matcher.searchRawCorner(shifted, keyframe(0), corner.pixel, {1e-9, 1.5}, 0.0).mScore, 0.0);
  EXPECT_EQ(matcher.searchRawCornerBest(shifted, keyframe(0), corner.pixel, {1e-9, 1.5}).score, 0.0);
  // The same corner searched over near depth 0.3 scores above zero, so the failures above come
  // from the depth range alone.
  EXPECT_GT(matcher.searchRawCorner(shifted, keyframe(0), corner.pixel, {0.3, 1.5}, 0.0).mScore, 0.0);
}

TEST_F(MapPointMatcherTest, PredictionWithinEightPixelsOfTheBorderIsNotSearched) {
  // Rounding goes half up (7.4 gives 7, 7.5 gives 8), and −0.4 gives 0. 2147483647.5 would round
  // past the int32 maximum, so it fails, as NaN does. On failure the pixel is not checked.
  const struct {
    double value;
    bool ok;
    std::int32_t pixel;
  } roundings[] = {{7.4, true, 7},           {7.5, true, 8},
                   {-0.4, true, 0},          {2147483647.4, true, 2147483647},
                   {2147483647.5, false, 0}, {std::numeric_limits<double>::quiet_NaN(), false, 0}};
  for (const auto& r : roundings) {
    SCOPED_TRACE(r.value);
    std::int32_t pixel = 0;
    EXPECT_EQ(KYRSDK::SLAM::RoundToPixel(r.value, pixel), r.ok);
    if (r.ok) {
      EXPECT_EQ(pixel, r.pixel);
    }
  }
  // A point predicted at (7.4, 100) in the target rounds to column 7.
  const Keyframe& target = keyframe(0);
  const Eigen::Vector2d normalised = KYRTest::MapperCamera().unproject(Eigen::Vector2d(7.4, 100.0));
  const Eigen::Vector3d world = target.mPoseCameraToWorld * Eigen::Vector3d(normalised.x(), normalised.y(), 1.0);
  EXPECT_NEAR(TruePixel(target, world).x(), 7.4, 1e-9);
  // The prediction lands at column 7, inside the eight-pixel border, so the search fails even with
  // a threshold of 0.
  EXPECT_EQ(matcher.searchMapPoint(target, target, world, Eigen::Vector2d(7.4, 100.0), 0.0).mScore, 0.0);
}

TEST_F(MapPointMatcherTest, MatchAllReportsFoundCandidatesWithTheirIds) {
  // Points created in keyframe 0 at their true positions, searched in keyframe 1.
  const std::vector<SceneCorner> corners = Corners(KYRTest::GetMapperScene().frames[0]);
  KYRSDK::SLAM::MapElementIdSet candidates;
  for (int i = 0; i < 40; ++i) {
    const MapElementId point = map.addMapPoint(corners[i].world, false);
    // Each of the first 40 corners becomes a map point observed in keyframe 0 at its own pixel.
    map.addObservation(keyframe(0).mID, point, corners[i].pixel, KYRTest::MapperCamera().unproject(corners[i].pixel));
    candidates.insert(point);
  }
  // This point is never observed, and no match may carry its id.
  const MapElementId unobserved = map.addMapPoint(corners[40].world, false);
  candidates.insert(unobserved);
  candidates.insert(MapElementId{4242, 0});  // no record

  const std::vector<MapPointMatch> matches = matcher.matchAll(map, candidates, keyframe(1));
  // Only 3 of the 40 observed points need to be found, but every match returned must name a real
  // map point and pass the score threshold.
  EXPECT_GE(matches.size(), 3u);
  for (const MapPointMatch& match : matches) {
    ASSERT_EQ(map.mMapPoints.count(match.mMapPointId), 1u);
    EXPECT_NE(match.mMapPointId, unobserved);
    EXPECT_EQ(match.mSourceKeyframeId, keyframe(0).mID);
    EXPECT_EQ(match.mTargetKeyframeId, keyframe(1).mID);
    EXPECT_GT(match.mScore, kMinScore);
  }
}

// Two exact copies of the corner's block lie on the epipolar segment, at
// columns 110 and 130 of row 100: the smaller column wins the tie.
TEST(MapPointMatcherEpipolar, EqualScoresKeepTheSmallerColumn) {
  const KYRVision::Camera camera(640, 480, 500.0, 500.0, 320.0, 240.0);
  KYRVision::ImageGray image(640, 480);
  std::uint32_t state = 12345;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      // Each pixel takes the top byte of a 32-bit linear congruential sequence, giving texture in
      // which only the planted copies repeat the source block.
      state = state * 1664525u + 1013904223u;
      image.at(x, y)[0] = std::uint8_t(state >> 24);
    }
  }
  for (int copyX : {110, 130}) {
    for (int dy = -4; dy <= 4; ++dy) {
      // Copies the 9×9 block around (100, 100) to blocks centred on columns 110 and 130 of the
      // same row.
      for (int dx = -4; dx <= 4; ++dx) image.at(copyX + dx, 100 + dy) = image.at(100 + dx, 100 + dy);
    }
  }
  auto pyramid = std::make_shared<KYRVision::ImagePyramid>(2, 0.5);
  ASSERT_TRUE(pyramid->build(image));
  Keyframe source;
  source.mID = MapElementId{1, 0};
  source.mImagePyramid = pyramid;
  Keyframe target = source;
  target.mID = MapElementId{2, 0};
  // Moved 0.1 to the left: a point at depth d appears 50 / d pixels to the right.
  target.mPoseWorldToCamera.mTranslation = Eigen::Vector3d(0.1, 0.0, 0.0);
  target.mPoseCameraToWorld = target.mPoseWorldToCamera.inverse();

  MapPointMatcher matcher(&camera);
  // Depths 20 .. 1.5 span columns 103 .. 133, so the original block is off the band.
  const auto best = matcher.searchRawCornerBest(target, source, Eigen::Vector2d(100, 100), {1.5, 20.0});
  // The copies sit 10 and 30 pixels right of the corner, at depths 50/10 = 5 and 50/30 ≈ 1.67,
  // both inside the range. Their scores are equal, and column 110 must win.
  EXPECT_EQ(best.x, 110.0);
  EXPECT_EQ(best.y, 100.0);
  EXPECT_GT(best.score, 0.999);
}

}  // namespace
