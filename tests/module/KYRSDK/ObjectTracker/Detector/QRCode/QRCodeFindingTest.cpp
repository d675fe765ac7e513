#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "KYRSDK/ObjectTracker/Target/QRCodeTargetModel.h"
#include "QRCode/QRCodeFixtures.h"

namespace {

using KYRSDK::QRCodeDetectorImpl;
using KYRSDK::QRMarkerCandidate;
using KYRTest::QRPoseAt;


class QRCodeFinding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sTarget = KYRTest::LoadedQRTarget(21);
    sOther = KYRTest::LoadedQRTarget(22);
  }
  static void TearDownTestSuite() {
    sTarget.reset();
    sOther.reset();
  }
  static std::shared_ptr<KYRSDK::QRCodeTargetDetectableData> sTarget;
  static std::shared_ptr<KYRSDK::QRCodeTargetDetectableData> sOther;

  const KYRVision::Camera mCamera = KYRTest::QRTestCamera();
  QRCodeDetectorImpl mDetector = KYRTest::MakeQRDetector(*sTarget, mCamera);

  // The frame of the symbols at the poses, alternating the two targets.
  KYRVision::ImageGray render(const std::vector<KYRVision::SE3>& poses) const {
    std::vector<KYRSample::PlacedSymbol> symbols;
    for (std::size_t i = 0; i < poses.size(); ++i)
      symbols.push_back(KYRTest::PlaceQRSymbol(i % 2 ? *sOther : *sTarget, poses[i]));
    return KYRTest::RenderQRFrame(mCamera, symbols, 0.5, 2.0);
  }

  // Each found code must match a distinct true pose.
  static void expectPosesMatch(const std::map<std::string, KYRSDK::QRCodeDetection>& codes,
                               const std::vector<KYRVision::SE3>& truths) {
    std::vector<bool> matched(truths.size(), false);
    for (const auto& [key, code] : codes) {
      SCOPED_TRACE("code " + key);
      EXPECT_EQ(code.name, key);
      EXPECT_TRUE(code.found);
      int best = -1;
      double bestError = std::numeric_limits<double>::max();
      for (std::size_t i = 0; i < truths.size(); ++i) {
        const double error = KYRTest::ComparePoses(code.pose, truths[i]).relativeTranslation;
        if (error < bestError) {
          bestError = error;
          best = int(i);
        }
      }
      ASSERT_GE(best, 0);
      EXPECT_LT(bestError, KYRTest::kMaxQRRelativeTranslationError);
      EXPECT_FALSE(matched[best]) << "two codes at one symbol";
      matched[best] = true;
    }
  }
};
std::shared_ptr<KYRSDK::QRCodeTargetDetectableData> QRCodeFinding::sTarget;
std::shared_ptr<KYRSDK::QRCodeTargetDetectableData> QRCodeFinding::sOther;

// Four symbols in the quarters of the frame, a little tilted and turned.
std::vector<KYRVision::SE3> FourPoses(const KYRVision::Camera& camera) {
  return {QRPoseAt(camera, {165, 125}, 4.5, 10, 0), QRPoseAt(camera, {475, 120}, 4.5, -15, 80),
          QRPoseAt(camera, {170, 360}, 4.5, 20, 200), QRPoseAt(camera, {470, 355}, 4.5, -10, 300)};
}

// Marker candidates as the search would give them: each finder's corners
// projected by the pose, clockwise, starting at corner `start`.
std::vector<QRMarkerCandidate> ProjectedFinders(const QRCodeDetectorImpl& detector, const KYRVision::SE3& pose,
                                                int start) {
  std::vector<QRMarkerCandidate> candidates;
  for (const KYRSDK::QRReferenceMarker& finder : detector.referenceFinders) {
    QRMarkerCandidate candidate;
    for (int j = 0; j < 4; ++j) {
      const Eigen::Vector2d corner = finder.corners[(start + j) % 4];
      candidate.corners[j] = detector.camera->project(pose * Eigen::Vector3d(corner.x(), corner.y(), 0.0));
    }
    candidates.push_back(candidate);
  }
  QRCodeDetectorImpl::computeCentres(candidates);
  return candidates;
}

TEST_F(QRCodeFinding, OneCodeIsKeyZero) {
  const KYRVision::SE3 truth = QRPoseAt(mCamera, {330, 220}, 5.0, 25, 40);
  std::vector<QRMarkerCandidate> candidates;
  const auto codes = KYRTest::FindCodes(mDetector, render({truth}), &candidates);
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes.begin()->first, "0");
  expectPosesMatch(codes, {truth});
  EXPECT_EQ(codes.at("0").frameKey, mDetector.frameKey);
}

TEST_F(QRCodeFinding, ThreeCodesAreFoundAndAFourthIsNotSearched) {
  const std::vector<KYRVision::SE3> four = FourPoses(mCamera);
  const std::vector<KYRVision::SE3> three(four.begin(), four.begin() + 3);
  const auto codesOfThree = KYRTest::FindCodes(mDetector, render(three));
  ASSERT_EQ(codesOfThree.size(), 3u);
  EXPECT_EQ(codesOfThree.begin()->first, "0");
  EXPECT_EQ(codesOfThree.rbegin()->first, "2");
  expectPosesMatch(codesOfThree, three);

  QRCodeDetectorImpl detector = KYRTest::MakeQRDetector(*sTarget, mCamera);
  std::vector<QRMarkerCandidate> candidates;
  const auto codesOfFour = KYRTest::FindCodes(detector, render(four), &candidates);
  EXPECT_GE(candidates.size(), 12u);
  EXPECT_EQ(codesOfFour.size(), 3u);
  expectPosesMatch(codesOfFour, four);
}

TEST_F(QRCodeFinding, WrongSpacingDoesNotLink) {
  const KYRVision::SE3 pose = QRPoseAt(mCamera, {320, 240}, 6.0, 20, 10);
  std::vector<QRMarkerCandidate> candidates = ProjectedFinders(mDetector, pose, 2);
  mDetector.findMarkerCandidatesForTargets(0, candidates);
  EXPECT_FALSE(candidates[0].neighboursA.empty() && candidates[0].neighboursB.empty());

  // Finder 1 moved three modules further along the top edge: the cross ratio is off by 0.12.
  const KYRVision::SE3 shifted = pose * KYRVision::SE3(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0.12, 0, 0));
  std::vector<QRMarkerCandidate> apart = ProjectedFinders(mDetector, pose, 2);
  apart[1] = ProjectedFinders(mDetector, shifted, 2)[1];
  mDetector.findMarkerCandidatesForTargets(0, apart);
  for (const auto* list : {&apart[0].neighboursA, &apart[0].neighboursB})
    for (const std::int32_t index : *list) EXPECT_NE(index, 1);
  EXPECT_TRUE(apart[1].neighboursA.empty() && apart[1].neighboursB.empty());
}

TEST_F(QRCodeFinding, GroupIsOrderedLikeTheModel) {
  const KYRVision::SE3 pose = QRPoseAt(mCamera, {320, 240}, 6.0, 20, 130);
  for (const int start : {0, 1, 3}) {
    SCOPED_TRACE(start);
    const std::vector<QRMarkerCandidate> finders = ProjectedFinders(mDetector, pose, start);
    // Handed over as G, then the other two in the wrong turn.
    QRCodeDetectorImpl::MarkerGroup group{finders[0], finders[2], finders[1]};
    QRCodeDetectorImpl::orderMarkers(group);
    QRCodeDetectorImpl::orderMarkerCorners(group);
    const std::vector<QRMarkerCandidate> expected = ProjectedFinders(mDetector, pose, 0);
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 4; ++j) EXPECT_LT((group[k].corners[j] - expected[k].corners[j]).norm(), 1e-9);
  }
}

TEST_F(QRCodeFinding, FinderCheckTable) {
  const KYRVision::SE3 truth = QRPoseAt(mCamera, {320, 240}, 6.0, 20, 30);
  ASSERT_EQ(KYRTest::FindCodes(mDetector, render({truth})).size(), 1u);
  const KYRVision::SE3 off = truth * KYRVision::SE3(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0.12, 0.12, 0));
  // Translated sideways until only a corner of the symbol stays in the image.
  KYRVision::SE3 outside = truth;
  outside.mTranslation.x() += truth.mTranslation.z() * 0.55;
  KYRVision::SE3 behind = truth;
  behind.mTranslation.z() = -truth.mTranslation.z();
  struct Case {
    const char* name;
    KYRVision::SE3 pose;
    bool passes;
  };
  for (const Case& c : {Case{"true pose", truth, true}, Case{"three modules off", off, false},
                        Case{"mostly outside", outside, false}, Case{"behind the camera", behind, false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mDetector.verifyFinderPatterns(mDetector.binaryImage, c.pose), c.passes);
  }
  QRCodeDetectorImpl unregistered;
  unregistered.camera = mDetector.camera;
  EXPECT_FALSE(unregistered.verifyFinderPatterns(mDetector.binaryImage, truth));
}

TEST_F(QRCodeFinding, CostAtTheLimitIsRejected) {
  const KYRVision::SE3 truth = QRPoseAt(mCamera, {320, 240}, 6.0, 20, 30);
  const QRCodeDetectorImpl::MarkerGroup group = [&] {
    auto finders = ProjectedFinders(mDetector, truth, 0);
    // Half a pixel of error on one corner, so the cost is not zero.
    finders[1].corners[2] += Eigen::Vector2d(0.5, -0.5);
    return QRCodeDetectorImpl::MarkerGroup{finders[0], finders[1], finders[2]};
  }();
  Eigen::Matrix3d homography;
  KYRVision::SE3 start;
  ASSERT_TRUE(mDetector.estimateCodePose(group, homography, start));
  EXPECT_GE(start.mTranslation.z(), 0.0);
  KYRVision::SE3 pose = start;
  double cost = 0.0;
  ASSERT_TRUE(mDetector.refineCodePose(pose, group, cost));
  ASSERT_GT(cost, 0.0);
  EXPECT_LT(KYRTest::ComparePoses(pose, truth).relativeTranslation, KYRTest::kMaxQRRelativeTranslationError);

  mDetector.parameters.maxPoseCost = cost;
  pose = start;
  EXPECT_FALSE(mDetector.refineCodePose(pose, group, cost));
  mDetector.parameters.maxPoseCost = std::nextafter(cost, 1.0);
  pose = start;
  EXPECT_TRUE(mDetector.refineCodePose(pose, group, cost));
}

TEST_F(QRCodeFinding, CodesWhoseFindersLinkAcrossShareNoMarker) {
  // Side by side, 11 modules apart: the right finder of the left code and the
  // left finder of the right code sit like the two top finders of one code.
  // Turned so the right code's finders come first in the scan and link
  // across before the left code is assembled.
  const KYRVision::SE3 left = QRPoseAt(mCamera, {240, 240}, 4.0, 0, -4);
  const KYRVision::SE3 right = left * KYRVision::SE3(Eigen::Quaterniond::Identity(), Eigen::Vector3d(36.0 / 25.0, 0, 0));
  const double middle = mCamera.project(left * Eigen::Vector3d(0.72, 0, 0)).x();
  std::vector<QRMarkerCandidate> candidates;
  const auto codes = KYRTest::FindCodes(mDetector, render({left, right}), &candidates);
  ASSERT_EQ(codes.size(), 2u);
  expectPosesMatch(codes, {left, right});
  int used = 0;
  bool linkedAcross = false;
  for (const QRMarkerCandidate& candidate : candidates) {
    used += candidate.used;
    for (const auto* list : {&candidate.neighboursA, &candidate.neighboursB})
      for (const std::int32_t other : *list)
        linkedAcross |= (candidate.centre.x() < middle) != (candidates[other].centre.x() < middle);
  }
  EXPECT_EQ(used, 6);
  EXPECT_TRUE(linkedAcross) << "the layout must link a finder of one code with one of the other";
}

// Finder patterns drawn 6 px per module with their top-left module at
// (column, row) of a module grid starting at pixel (50, 50); candidates on
// their outer edges, corners clockwise from the top-left.
struct FinderGrid {
  static constexpr int kModule = 6;
  KYRVision::ImageGray binary = KYRVision::ImageGray(640, 480, KYRVision::PixelGray{{255}});

  QRMarkerCandidate add(int column, int row) {
    const int x0 = 50 + column * kModule, y0 = 50 + row * kModule;
    for (const auto& [inset, value] : {std::pair<int, int>{0, 0}, {1, 255}, {2, 0}})
      for (int y = y0 + inset * kModule; y < y0 + (7 - inset) * kModule; ++y)
        for (int x = x0 + inset * kModule; x < x0 + (7 - inset) * kModule; ++x) binary.at(x, y)[0] = value;
    QRMarkerCandidate candidate;
    const double left = x0 - 0.5, top = y0 - 0.5, side = 7 * kModule;
    candidate.corners = {Eigen::Vector2d(left, top), Eigen::Vector2d(left + side, top),
                         Eigen::Vector2d(left + side, top + side), Eigen::Vector2d(left, top + side)};
    candidate.centre = Eigen::Vector2d(left + side / 2, top + side / 2);
    return candidate;
  }
};

TEST_F(QRCodeFinding, UsedMarkersAreNotTakenAgain) {
  // A B C      B links A and C along its top edge and E below; it forms a
  //   E F      code with A and E. C keeps B's link and finds F below: with
  //            B taken again, C, F and B would pass for a second code.
  FinderGrid grid;
  std::vector<QRMarkerCandidate> candidates{grid.add(18, 0), grid.add(0, 0), grid.add(36, 0), grid.add(18, 18),
                                            grid.add(36, 18)};
  QRMarkerCandidate distant;
  distant.corners = {Eigen::Vector2d(560, 400), Eigen::Vector2d(600, 400), Eigen::Vector2d(600, 440),
                     Eigen::Vector2d(560, 440)};
  distant.centre = Eigen::Vector2d(580, 420);
  candidates.push_back(distant);  // six candidates allow two codes
  mDetector.binaryImage = grid.binary;

  const auto codes = mDetector.findTargets(candidates);
  EXPECT_EQ(codes.size(), 1u);
  const std::vector<bool> used{candidates[0].used, candidates[1].used, candidates[2].used,
                               candidates[3].used, candidates[4].used, candidates[5].used};
  EXPECT_EQ(used, std::vector<bool>({true, true, false, true, false, false}));
  EXPECT_EQ(candidates[2].neighboursA, std::vector<std::int32_t>{0}) << "C kept its link to B";
}

TEST_F(QRCodeFinding, NothingWithoutCameraOrGeometry) {
  const KYRVision::SE3 pose = QRPoseAt(mCamera, {320, 240}, 6.0, 0, 0);
  const std::vector<QRMarkerCandidate> finders = ProjectedFinders(mDetector, pose, 0);
  const QRCodeDetectorImpl::MarkerGroup group{finders[0], finders[1], finders[2]};
  Eigen::Matrix3d homography;
  KYRVision::SE3 estimate;
  QRCodeDetectorImpl noCamera = mDetector;
  noCamera.camera.reset();
  EXPECT_FALSE(noCamera.estimateCodePose(group, homography, estimate));
  QRCodeDetectorImpl noGeometry;
  noGeometry.camera = mDetector.camera;
  EXPECT_FALSE(noGeometry.estimateCodePose(group, homography, estimate));
  std::vector<QRMarkerCandidate> two(finders.begin(), finders.begin() + 2);
  EXPECT_TRUE(mDetector.findTargets(two).empty());
}

}  // namespace
