/*
 * Tests the binary-descriptor image detector on rendered frames of the photograph target whose
 * poses are known. Each test builds a detector through the shared setup, registers the photograph
 * or synthetic targets (random decoys, or targets made from a frame's own kept corners), runs
 * detect on a four-level frame pyramid and then reads results(), keypointMatches(), keptCorners()
 * or rankTargetsByMatches(). Single-target detectors pass true to addTarget. Tests that register
 * several targets pass false and then call trainTree before detect. A tracker record passed as
 * detect's third argument removes corners near tracked points, and a record with 15 or fewer
 * inliers counts as no detection throughout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "DetectorSetup.h"
#include "KYRSDK/ObjectTracker/Framework/TargetStatus.h"
#include "KYRVision/Feature/Matching.h"
#include "KYRVision/Image/IO/ImageFile.h"

namespace {

using KYRSDK::DetectorBinaryImpl;
using KYRSDK::ImageTargetDetection;
using KYRTest::PhotoTarget;

// Candidate set naming only the photograph; most tests pass it to detect.
const std::unordered_set<std::string> kPhoto{KYRTest::kPhotoTargetName};

// A detector holding only the photograph target.
std::unique_ptr<DetectorBinaryImpl> PhotoDetector(bool distorted = false) {
  // EXPECT_TRUE rather than ASSERT_TRUE on the next line because gtest's ASSERT macros return void
  // and cannot be used in a function that returns a value.
  auto detector = KYRTest::MakeDetector(KYRTest::PhotoFrameCamera(distorted));
  EXPECT_TRUE(detector->addTarget(&PhotoTarget(), true));
  return detector;
}

// Covers the part of the frame where the target's top `share` lies with the
// textured background seen at the same pose from a frame without the target.
void Occlude(KYRVision::ImageGray& frame, const KYRVision::SE3& pose, double share) {
  // The box edges come from the undistorted camera, even when the frame itself was rendered with
  // distortion.
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  // Same depth as the case pose but with the last argument moved to (1, 0), so the cover image
  // shows background where the case frame shows the target.
  const KYRVision::SE3 away = KYRTest::PhotoTargetPose(pose.mTranslation.z(), 0, 0, Eigen::Vector2d(1.0, 0.0));
  const KYRVision::ImageGray cover = KYRTest::RenderPhotoFrame(away);
  const auto& target = PhotoTarget();
  const double top = target.mTargetLeftTopObjPoint.y();
  // For share 0.3 the covered band runs from the top edge down to 30% of the target's height.
  const double bottom = top + share * (target.mTargetRightBottomObjPoint.y() - top);
  const double left = target.mTargetLeftTopObjPoint.x() - 0.01, right = target.mTargetRightBottomObjPoint.x() + 0.01;
  // Rows come from points on the target's x = 0 line and columns from points on its y = 0 line,
  // widened by 0.01 above and at the sides, so the box is axis-aligned in the image.
  const int y0 = int(camera.project(pose * Eigen::Vector3d(0, top - 0.01, 0)).y());
  const int y1 = int(camera.project(pose * Eigen::Vector3d(0, bottom, 0)).y());
  const int x0 = int(camera.project(pose * Eigen::Vector3d(left, 0, 0)).x());
  const int x1 = int(camera.project(pose * Eigen::Vector3d(right, 0, 0)).x());
  // Clamping to the frame keeps at() in range when the projected box reaches past an edge.
  for (int y = std::max(0, y0); y <= std::min(frame.height() - 1, y1); ++y)
    for (int x = std::max(0, x0); x <= std::min(frame.width() - 1, x1); ++x) frame.at(x, y) = cover.at(x, y);
}

// One row of the pose table: how the frame is rendered and spoiled, and the limits the medians
// over the seeds must stay below.
struct PoseCase {
  const char* label;
  KYRVision::SE3 pose;
  bool distorted;
  double occluded;  // share of the target's height covered
  double blurSigma;
  double noiseSigma;
  // Limit on the median rotation error over the seeds, in degrees.
  double maxRotationDegrees;
  // Limit on the median of CornerDisplacement over the seeds, in pixels.
  double maxCornerPixels;
};

// Largest distance between the target's corners seen at the two poses, in pixels.
double CornerDisplacement(const KYRVision::SE3& a, const KYRVision::SE3& b) {
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  const Eigen::Vector2d lt = PhotoTarget().mTargetLeftTopObjPoint, rb = PhotoTarget().mTargetRightBottomObjPoint;
  double largest = 0.0;
  for (const Eigen::Vector3d& corner : {Eigen::Vector3d(lt.x(), lt.y(), 0), Eigen::Vector3d(rb.x(), lt.y(), 0),
                                       Eigen::Vector3d(rb.x(), rb.y(), 0), Eigen::Vector3d(lt.x(), rb.y(), 0)})
    largest = std::max(largest, (camera.project(a * corner) - camera.project(b * corner)).norm());
  return largest;
}

// Takes its argument by value so the sort leaves the caller's vector alone. Needs at least one
// value; for an even count it returns the upper middle one. With seven seeds it returns the fourth
// smallest (index 3).
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Pose against ground truth over the situations the detector must handle.
// Each frame is detected with several RANSAC seeds: the inlier set, and so
// the tilt, varies from draw to draw, and the median is what the detector
// gives. The tilt of a small target is poorly observed: at twice the
// distance a degree of tilt moves its edges by about 0.25 pixels, so there
// the pose is held to a few degrees and to its corners' pixels.
TEST(DetectorBinaryImpl, PoseMatchesGroundTruth) {
  // An odd count, so Median picks a single middle draw.
  constexpr int kSeeds = 7;
  // Columns: label, pose, distorted, occluded share, blur sigma, noise sigma, rotation limit in
  // degrees, corner limit in pixels. Only "twice the distance" loosens the limits, to 6 degrees
  // and 4 pixels.
  const PoseCase cases[] = {
      {"frontal", KYRTest::PhotoTargetPose(0.29), false, 0.0, 0.0, 0.0, 1.0, 2.0},
      {"45 degree tilt", KYRTest::PhotoTargetPose(0.35, 45.0), false, 0.0, 0.0, 0.0, 1.0, 2.0},
      {"90 degree in-plane", KYRTest::PhotoTargetPose(0.32, 0.0, 90.0), false, 0.0, 0.0, 0.0, 1.0, 2.0},
      {"twice the distance", KYRTest::PhotoTargetPose(0.58, 0.0, 0.0, Eigen::Vector2d(0.05, -0.03)), false, 0.0, 0.0,
       0.0, 6.0, 4.0},
      {"30% occluded", KYRTest::PhotoTargetPose(0.35, 15.0, 10.0), false, 0.3, 0.0, 0.0, 1.0, 2.0},
      {"lens distortion", KYRTest::PhotoTargetPose(0.3, -20.0, 30.0, Eigen::Vector2d(0.03, 0.02)), true, 0.0, 0.0, 0.0,
       1.0, 2.0},
      {"blur and noise", KYRTest::PhotoTargetPose(0.32, 25.0, -15.0), false, 0.0, 0.8, 2.0, 1.0, 2.0},
  };
  for (const PoseCase& c : cases) {
    SCOPED_TRACE(c.label);
    KYRTest::PhotoFrameOptions options;
    options.distorted = c.distorted;
    options.blurSigma = c.blurSigma;
    options.noiseSigma = c.noiseSigma;
    KYRVision::ImageGray frame = KYRTest::RenderPhotoFrame(c.pose, options);
    if (c.occluded > 0.0) Occlude(frame, c.pose, c.occluded);
    const KYRVision::ImagePyramid pyramid = KYRTest::FramePyramid(frame);
    // A fresh detector per case, built with the camera that matches the frame's distortion, so no
    // state carries over from the case before.
    auto detector = PhotoDetector(c.distorted);
    // Translation error is divided by this distance, so the 0.01 limit below means 1% of the
    // range.
    const double distance = c.pose.mTranslation.norm();
    std::vector<double> rotations, translations, corners;
    for (int seed = 1; seed <= kSeeds; ++seed) {
      // Reseeding before each call makes each draw reproducible and lets the seven draws differ.
      detector->seedRansac(std::uint32_t(seed));
      ASSERT_TRUE(detector->detect(kPhoto, pyramid, {}));
      ASSERT_EQ(detector->results().count(KYRTest::kPhotoTargetName), 1u);
      const ImageTargetDetection& found = detector->results().at(KYRTest::kPhotoTargetName);
      // More than 15 inliers is the detection threshold; TooFewInliersGiveTheFailureRecord shows
      // 15 giving the failure record.
      EXPECT_GT(found.mInlierCount, 15u);
      EXPECT_NEAR(found.mPose.mSO3.norm(), 1.0, 1e-9);
      EXPECT_GT(found.mRMSE, 0.0);
      // 3 divided by 600 matches the homography error threshold of 3 from the node defaults
      // expressed in normalised units; the failure record carries exactly this value.
      EXPECT_LT(found.mRMSE, 3.0 / 600.0);
      // The homography maps the target's centre where the pose puts it.
      EXPECT_LT((found.mHomography.col(2).hnormalized() - c.pose.mTranslation.hnormalized()).norm() * 600.0, 2.0);
      rotations.push_back(KYRTest::RotationErrorDegrees(found.mPose, c.pose));
      translations.push_back((found.mPose.mTranslation - c.pose.mTranslation).norm() / distance);
      corners.push_back(CornerDisplacement(found.mPose, c.pose));
    }
    // Rotation and corners are judged by their medians, translation by its worst draw.
    EXPECT_LT(Median(rotations), c.maxRotationDegrees);
    EXPECT_LT(*std::max_element(translations.begin(), translations.end()), 0.01);
    EXPECT_LT(Median(corners), c.maxCornerPixels);
    // The measured accuracy, for the log.
    std::printf("%-20s rotation %.2f (worst %.2f) degrees, translation %.2f%% (worst %.2f%%), corners %.2f px\n",
                c.label, Median(rotations), *std::max_element(rotations.begin(), rotations.end()),
                100.0 * Median(translations), 100.0 * *std::max_element(translations.begin(), translations.end()),
                Median(corners));
  }
}

// A target of random keypoints and descriptors that nothing in a frame matches.
KYRSDK::ImageTargetDetectableData DecoyTarget(const std::string& name, std::uint32_t seed) {
  // Each decoy has 300 level-0 keypoints at random positions in a 500 x 500 image. Their object
  // points are centred on (250, 250) and scaled by 0.0004, so they span about ±0.1. The descriptor
  // bytes are the low 8 bits of mt19937 draws, so a given seed always gives the same decoy.
  KYRSDK::ImageTargetDetectableData decoy;
  decoy.mName = name;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> position(0.0, 500.0);
  for (int i = 0; i < 300; ++i) {
    KYRSDK::ImageTargetKeypoint keypoint;
    keypoint.mLevel = 0;
    keypoint.mPos = Eigen::Vector2d(position(rng), position(rng));
    keypoint.mObjPos = (keypoint.mPos - Eigen::Vector2d(250, 250)) * 0.0004;
    for (auto& byte : keypoint.mDescriptor.mBytes) byte = std::uint8_t(rng());
    decoy.mKeypoints.push_back(keypoint);
  }
  return decoy;
}

// Among 20 registered targets, the visible one is found, and every match
// names its own keypoints: their object points land on the matched corners.
TEST(DetectorBinaryImpl, FindsTheVisibleTargetAmongTwentyWithItsOwnKeypoints) {
  // The photograph is registered eighth, and match.target holds this registration index.
  constexpr std::uint32_t kPhotoIndex = 7;
  std::vector<KYRSDK::ImageTargetDetectableData> decoys;
  // Seeds 100 to 118 give each of the 19 decoys its own keypoints.
  for (std::uint32_t i = 0; i < 19; ++i) decoys.push_back(DecoyTarget("Decoy" + std::to_string(i), 100 + i));
  auto detector = KYRTest::MakeDetector(KYRTest::PhotoFrameCamera());
  std::unordered_set<std::string> candidates;
  // d counts the decoys separately, so the 19 decoys fill every slot except kPhotoIndex.
  for (std::uint32_t i = 0, d = 0; i < 20; ++i) {
    const KYRSDK::ImageTargetDetectableData* target = i == kPhotoIndex ? &PhotoTarget() : &decoys[d++];
    ASSERT_TRUE(detector->addTarget(target, false));
    candidates.insert(target->mName);
  }
  ASSERT_TRUE(detector->trainTree());

  const KYRVision::SE3 pose = KYRTest::PhotoTargetPose(0.33, 20.0, -30.0, Eigen::Vector2d(-0.02, 0.01));
  ASSERT_TRUE(detector->detect(candidates, KYRTest::FramePyramid(KYRTest::RenderPhotoFrame(pose)), {}));
  // Exactly one record: none of the decoys may leave even a failure record.
  ASSERT_EQ(detector->results().size(), 1u);
  const ImageTargetDetection& found = detector->results().at(KYRTest::kPhotoTargetName);
  EXPECT_GT(found.mInlierCount, 15u);
  EXPECT_LT(KYRTest::RotationErrorDegrees(found.mPose, pose), 1.0);

  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  std::size_t onTheirCorner = 0;
  // Every match must name the photograph and a keypoint index inside its list. A match counts as
  // on its corner when that keypoint's object point, projected at the true pose, lies within 3
  // pixels of the matched kept corner.
  for (const DetectorBinaryImpl::KeypointMatch& match : detector->keypointMatches()) {
    ASSERT_EQ(match.target, kPhotoIndex);
    ASSERT_LT(match.keypoint, PhotoTarget().mKeypoints.size());
    const Eigen::Vector2d seen = camera.project(pose * KYRTest::ObjectPoint(PhotoTarget().mKeypoints[match.keypoint]));
    onTheirCorner += (seen - detector->keptCorners()[match.corner].position).norm() < 3.0;
  }
  // More than half of the matches must land on their corners, which rules out matches that only
  // point at the right target.
  EXPECT_GT(onTheirCorner, detector->keypointMatches().size() / 2);
}

// A tracker entry with points all over the target, as the tracker writes it.
KYRSDK::TrackerNodeData TrackedRecord(std::int32_t status, const std::vector<Eigen::Vector2d>& points) {
  // operator[] creates the entry under the photograph's name. Ids run 0, 1, 2, ... in the order of
  // the points, and only the first position slot of each point is set.
  KYRSDK::TrackerNodeData record;
  KYRSDK::TrackerTargetResult& entry = record.mEntries[KYRTest::kPhotoTargetName];
  entry.mStatus = status;
  std::uint64_t id = 0;
  for (const Eigen::Vector2d& point : points) entry.mPoints[id++].mPosition[0] = point;
  return record;
}

// A record that reports the target as found masks an 11 x 11 square around each tracked point that
// lies inside the frame away from its border. A record reporting the target lost masks nothing.
TEST(DetectorBinaryImpl, TrackedPointsMaskTheirSquares) {
  const KYRVision::SE3 pose = KYRTest::PhotoTargetPose(0.32, 10.0);
  const KYRVision::ImagePyramid pyramid = KYRTest::FramePyramid(KYRTest::RenderPhotoFrame(pose));
  // Every 6 pixels over the target's image: the 11 x 11 squares cover it.
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  std::vector<Eigen::Vector2d> cover;
  const auto& target = PhotoTarget();
  // A grid every 0.002 in object units over the whole target.
  for (double y = target.mTargetLeftTopObjPoint.y(); y <= target.mTargetRightBottomObjPoint.y(); y += 0.002)
    for (double x = target.mTargetLeftTopObjPoint.x(); x <= target.mTargetRightBottomObjPoint.x(); x += 0.002)
      cover.push_back(camera.project(pose * Eigen::Vector3d(x, y, 0)));

  auto detector = PhotoDetector();
  ASSERT_TRUE(detector->detect(kPhoto, pyramid, {}));
  // Baseline count with no tracker record; each case compares its kept corners against it.
  const std::size_t unmasked = detector->keptCorners().size();
  ASSERT_TRUE(detector->results().at(KYRTest::kPhotoTargetName).mInlierCount > 15u);

  struct Case {
    const char* label;
    std::int32_t status;
    std::vector<Eigen::Vector2d> points;
    bool detected;
    bool allCornersKept;
  };
  // Columns: label, tracker status, points, whether the target is still detected, whether no
  // corner was removed.
  const Case cases[] = {
      {"tracked, covering the target", KYRSDK::kTargetFound, cover, false, false},
      {"lost, covering the target", KYRSDK::kTargetNotFound, cover, true, true},
      {"tracked, a point too near the border", KYRSDK::kTargetFound, {Eigen::Vector2d(3, 3)}, true, true},
      {"tracked, never matched", KYRSDK::kTargetFound, {Eigen::Vector2d(-1, -1)}, true, true},
      {"tracked, beyond the frame", KYRSDK::kTargetFound, {Eigen::Vector2d(5000, 3000)}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The return value is not checked; the outcome is read from results() and keptCorners().
    detector->detect(kPhoto, pyramid, TrackedRecord(c.status, c.points));
    const auto found = detector->results().find(KYRTest::kPhotoTargetName);
    // A missing record and a record with 15 or fewer inliers both count as not detected.
    const bool detected = found != detector->results().end() && found->second.mInlierCount > 15u;
    EXPECT_EQ(detected, c.detected);
    EXPECT_EQ(detector->keptCorners().size() == unmasked, c.allCornersKept);
  }

  // A single tracked point leaves out the corners of its square only.
  const Eigen::Vector2d point = camera.project(pose * Eigen::Vector3d(0.01, 0.02, 0));
  detector->detect(kPhoto, pyramid, TrackedRecord(KYRSDK::kTargetFound, {point}));
  // Rounds the point to the nearest pixel. The check below then forbids any kept corner within 5
  // pixels on both axes, which is the 11 x 11 square.
  const int px = int(point.x() + 0.5), py = int(point.y() + 0.5);
  for (const auto& corner : detector->keptCorners())
    EXPECT_FALSE(std::abs(int(corner.position.x()) - px) <= 5 && std::abs(int(corner.position.y()) - py) <= 5);
  // The square must actually remove something, so the check above cannot pass on an empty area.
  EXPECT_LT(detector->keptCorners().size(), unmasked);
}

// Kept corners of the frame whose descriptors are far from every other
// kept corner's, so each can only match a keypoint made from it.
std::vector<DetectorBinaryImpl::KeptCorner> DistinctCorners(const std::vector<DetectorBinaryImpl::KeptCorner>& corners,
                                                            std::size_t count) {
  // Steps through the corners three at a time. A corner is kept when its Hamming distance to every
  // other kept corner is at least 70, the descriptorMinDist of the node defaults. The function can
  // return fewer than count corners, so callers check the size.
  std::vector<DetectorBinaryImpl::KeptCorner> distinct;
  for (std::size_t i = 0; i < corners.size() && distinct.size() < count; i += 3) {
    bool alone = true;
    for (std::size_t j = 0; j < corners.size() && alone; ++j)
      alone = j == i || KYRVision::HammingDistance(corners[i].descriptor, corners[j].descriptor) >= 70;
    if (alone) distinct.push_back(corners[i]);
  }
  return distinct;
}

// Keypoints on corners of the frame: the first `fitting` on one plane (a
// similarity of their normalised image points), the others far off it.
KYRSDK::ImageTargetDetectableData TargetOnCorners(const std::vector<DetectorBinaryImpl::KeptCorner>& corners,
                                                  std::size_t fitting) {
  // Each object point is half the corner's unprojected image point plus (0.01, -0.02). That is one
  // similarity of the image points, so the first fitting keypoints are consistent with a single
  // plane. Adding (0.05, 0.04) to the rest breaks that consistency, and copying the descriptors
  // makes each keypoint match only its own corner.
  KYRSDK::ImageTargetDetectableData target;
  target.mName = "Corners";
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  for (std::size_t i = 0; i < corners.size(); ++i) {
    KYRSDK::ImageTargetKeypoint keypoint;
    keypoint.mLevel = 0;
    keypoint.mPos = corners[i].position;
    keypoint.mObjPos = 0.5 * camera.unproject(corners[i].position) + Eigen::Vector2d(0.01, -0.02);
    if (i >= fitting) keypoint.mObjPos += Eigen::Vector2d(0.05, 0.04);
    keypoint.mDescriptor = corners[i].descriptor;
    target.mKeypoints.push_back(keypoint);
  }
  return target;
}

TEST(DetectorBinaryImpl, TextureWithoutTheTargetGivesNoDetection) {
  // The (0.6, 0.1) offset moves the target out of view, leaving only the textured background in
  // the frame.
  const KYRVision::SE3 away = KYRTest::PhotoTargetPose(0.35, 10.0, 0.0, Eigen::Vector2d(0.6, 0.1));
  auto detector = PhotoDetector();
  detector->detect(kPhoto, KYRTest::FramePyramid(KYRTest::RenderPhotoFrame(away)), {});
  EXPECT_GT(detector->keptCorners().size(), 100u) << "the texture has corners of its own";
  // A record may exist here, but none may reach the detection threshold.
  for (const auto& [name, detection] : detector->results()) EXPECT_LE(detection.mInlierCount, 15u) << name;
}

// A target made of 16 or 17 of a frame's own corners: 16 matches of which 15
// fit one plane give the failure record, 17 of which 16 fit a detection.
TEST(DetectorBinaryImpl, TooFewInliersGiveTheFailureRecord) {
  const KYRVision::ImagePyramid pyramid =
      KYRTest::FramePyramid(KYRTest::RenderPhotoFrame(KYRTest::PhotoTargetPose(0.3, 10.0)));
  // This detector only supplies the kept corners of this frame to build targets from.
  auto photoDetector = PhotoDetector();
  photoDetector->detect(kPhoto, pyramid, {});
  const std::vector<DetectorBinaryImpl::KeptCorner> corners = DistinctCorners(photoDetector->keptCorners(), 17);
  ASSERT_EQ(corners.size(), 17u);

  struct Case {
    std::size_t keypoints, fitting;
    bool detected;
  };
  for (const Case& c : {Case{16, 15, false}, Case{17, 16, true}}) {
    SCOPED_TRACE(c.keypoints);
    const KYRSDK::ImageTargetDetectableData target =
        TargetOnCorners({corners.begin(), corners.begin() + long(c.keypoints)}, c.fitting);
    auto detector = KYRTest::MakeDetector(KYRTest::PhotoFrameCamera());
    ASSERT_TRUE(detector->addTarget(&target, true));
    ASSERT_TRUE(detector->detect({"Corners"}, pyramid, {}));
    // Distinct descriptors let every keypoint match exactly its own corner: 16 or 17 matches.
    ASSERT_EQ(detector->keypointMatches().size(), c.keypoints);
    const ImageTargetDetection& record = detector->results().at("Corners");
    EXPECT_EQ(record.mName, "Corners");
    // With 16 inliers the points fit exactly, so the RMSE is near zero. With 15 the record is the
    // failure record: zero inliers, RMSE of 3/600, zero homography, identity rotation and zero
    // translation.
    if (c.detected) {
      EXPECT_EQ(record.mInlierCount, c.fitting);
      EXPECT_NEAR(record.mPose.mSO3.norm(), 1.0, 1e-9);
      EXPECT_LT(record.mRMSE, 1e-6);
    } else {
      EXPECT_EQ(record.mInlierCount, 0u);
      EXPECT_DOUBLE_EQ(record.mRMSE, 3.0 / 600.0);
      EXPECT_TRUE(record.mHomography.isZero());
      EXPECT_TRUE(record.mPose.mSO3.coeffs().isApprox(Eigen::Quaterniond::Identity().coeffs()));
      EXPECT_TRUE(record.mPose.mTranslation.isZero());
    }
  }
}

TEST(DetectorBinaryImpl, NothingToSearchReturnsFalseWithoutRecords) {
  auto detector = PhotoDetector();
  const KYRVision::ImagePyramid pyramid =
      KYRTest::FramePyramid(KYRTest::RenderPhotoFrame(KYRTest::PhotoTargetPose(0.3)));
  // A uniform grey frame, which has no corners to detect.
  const KYRVision::ImageGray grey(640, 480, KYRVision::PixelGray{{128}});
  struct Case {
    const char* label;
    std::unordered_set<std::string> candidates;
    KYRVision::ImagePyramid pyramid;
  };
  const Case cases[] = {
      {"no candidate", {}, pyramid},
      {"an unknown candidate only", {"Unknown"}, pyramid},
      {"no pyramid level", kPhoto, KYRVision::ImagePyramid()},
      {"a frame without corners", kPhoto, KYRTest::FramePyramid(grey)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const bool searched = detector->detect(c.candidates, c.pyramid, {});
    EXPECT_TRUE(detector->results().empty());
    // With an unknown candidate only the lack of records is required; the return value is left
    // unchecked.
    if (std::string(c.label) != "an unknown candidate only") {
      EXPECT_FALSE(searched);
    }
  }
  // A default-constructed detector with no camera and no target: detect returns false and a null
  // target is refused.
  DetectorBinaryImpl empty;
  EXPECT_FALSE(empty.detect(kPhoto, pyramid, {})) << "no target registered";
  EXPECT_FALSE(empty.addTarget(nullptr, true));
}

TEST(DetectorBinaryImpl, RanksTargetsByVotesThenName) {
  auto detector = KYRTest::MakeDetector(KYRTest::PhotoFrameCamera());
  // The same photograph under three names: equal votes, so names decide.
  KYRSDK::ImageTargetDetectableData b = PhotoTarget(), a = PhotoTarget(), c = PhotoTarget();
  b.mName = "B";
  a.mName = "A";
  c.mName = "C";
  // C keeps only the first half of the keypoints, so it can collect fewer votes than A and B.
  c.mKeypoints.resize(c.mKeypoints.size() / 2);
  for (const auto* target : {&b, &a, &c}) ASSERT_TRUE(detector->addTarget(target, false));
  ASSERT_TRUE(detector->trainTree());
  const KYRVision::ImagePyramid pyramid =
      KYRTest::FramePyramid(KYRTest::RenderPhotoFrame(KYRTest::PhotoTargetPose(0.3)));
  detector->detect({"A", "B", "C"}, pyramid, {});
  // Asked in a different order than registration and with a name that was never registered, which
  // must not appear in the ranking.
  const std::vector<std::string> ranked = detector->rankTargetsByMatches({"C", "B", "A", "Unknown"});
  ASSERT_FALSE(ranked.empty());
  std::vector<std::size_t> votes;
  for (const std::string& name : ranked) {
    // Maps each name back to its registration index: B 0, A 1, C 2.
    const std::uint32_t index = name == "B" ? 0 : name == "A" ? 1 : 2;
    votes.push_back(std::size_t(std::count_if(detector->keypointMatches().begin(), detector->keypointMatches().end(),
                                              [&](const auto& m) { return m.target == index; })));
    EXPECT_GT(votes.back(), 15u) << name;
  }
  // Votes must not increase down the ranking, and equal votes must be ordered by ascending name.
  for (std::size_t i = 1; i < ranked.size(); ++i) {
    EXPECT_GE(votes[i - 1], votes[i]);
    if (votes[i - 1] == votes[i]) {
      EXPECT_LT(ranked[i - 1], ranked[i]);
    }
  }
  EXPECT_EQ(std::count(ranked.begin(), ranked.end(), "Unknown"), 0);
}

// Eight targets, each an eighth of the photograph's keypoints, all with
// votes enough: the first seven in rank order are estimated, the eighth is
// left without a record.
TEST(DetectorBinaryImpl, AtMostSevenTargetsAreEstimatedPerFrame) {
  auto detector = KYRTest::MakeDetector(KYRTest::PhotoFrameCamera());
  constexpr std::size_t kTargets = 8;
  // Starts from copies of the photograph; target k then keeps keypoints k, k + 8, k + 16, ...
  std::vector<KYRSDK::ImageTargetDetectableData> eighths(kTargets, PhotoTarget());
  std::unordered_set<std::string> candidates;
  for (std::size_t k = 0; k < kTargets; ++k) {
    eighths[k].mName = "Eighth" + std::to_string(k);
    eighths[k].mKeypoints.clear();
    for (std::size_t i = k; i < PhotoTarget().mKeypoints.size(); i += kTargets)
      eighths[k].mKeypoints.push_back(PhotoTarget().mKeypoints[i]);
    ASSERT_TRUE(detector->addTarget(&eighths[k], false));
    candidates.insert(eighths[k].mName);
  }
  ASSERT_TRUE(detector->trainTree());
  ASSERT_TRUE(detector->detect(candidates,
                               KYRTest::FramePyramid(KYRTest::RenderPhotoFrame(KYRTest::PhotoTargetPose(0.3))), {}));
  std::vector<std::string> ranked = detector->rankTargetsByMatches({candidates.begin(), candidates.end()});
  ASSERT_EQ(ranked.size(), kTargets);
  // Drops the lowest-ranked target. The other seven, sorted, must be exactly the names that got a
  // record.
  ranked.pop_back();
  std::sort(ranked.begin(), ranked.end());
  std::vector<std::string> estimated;
  for (const auto& [name, record] : detector->results()) estimated.push_back(name);
  std::sort(estimated.begin(), estimated.end());
  EXPECT_EQ(estimated, ranked);
}

// Debug images pair the frame with a target image of the frame's size; a
// 640 x 360 frame is shown on a 640 x 480 canvas. The counter names every call.
TEST(DetectorBinaryImpl, DebugImageNeedsATargetImageOfTheFrameSize) {
  KYRTest::TempDir dir;
  auto detector = PhotoDetector();
  KYRSDK::DetectorParameters parameters = detector->getParameters();
  // The detector must add its own separator when it builds file names.
  parameters.debugOutputPath = dir.path();  // no trailing slash
  detector->setParameters(parameters);
  detector->applyParameters();

  KYRSDK::ImageTargetDetectableData wide = PhotoTarget();
  // A 640 x 480 image; this is the size that must match before anything is drawn.
  wide.mImages = {KYRVision::ImageGray(640, 480, KYRVision::PixelGray{{90}})};
  const KYRVision::ImageGray frame(640, 360, KYRVision::PixelGray{{30}});
  const KYRVision::SE3 pose = KYRTest::PhotoTargetPose(0.4);
  const std::vector<DetectorBinaryImpl::KeypointMatch> none;

  auto written = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      names.push_back(entry.path().filename().string());
    return names;
  };
  // The photograph's own image is 512 x 600, so this call writes no file.
  detector->writeDebugImage(PhotoTarget(), frame, pose, none);  // 512 x 600: nothing drawn
  EXPECT_TRUE(written().empty());
  detector->writeDebugImage(wide, frame, pose, none);
  const std::vector<std::string> names = written();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind("detected_image_", 0), 0u);
  // The 15-character prefix is followed by a 5-digit number. The skipped call used up the first
  // number, so this one is at least 1.
  const int number = std::stoi(names[0].substr(15, 5));
  EXPECT_GE(number, 1) << "the skipped image took a number";
  const KYRVision::ImageRGB image = KYRVision::ReadImage<KYRVision::PixelRGB>(dir.file(names[0]));
  // Two 640-wide panels side by side, 480 rows high.
  EXPECT_EQ(image.width(), 1280);
  EXPECT_EQ(image.height(), 480);
  EXPECT_EQ(image.at(100, 400)[0], 0) << "below the 640 x 360 frame the canvas is black";
}

}  // namespace
