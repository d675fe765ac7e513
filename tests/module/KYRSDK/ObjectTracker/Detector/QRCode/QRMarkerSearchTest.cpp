/*
 * Tests the QR detector's marker search on synthetic frames. binaryThreshold tries the detector's
 * thresholds in order until at least three marker candidates appear, and leaves behind the binary
 * image of the last threshold it tried. searchMarkerCandidates keeps only nested square patterns,
 * and computeCentres and filterByDiagonalTransitions drop candidates with degenerate corners. The
 * frames carry probe pixels, so the binary result shows which threshold ran last; the line helpers
 * and the debug image writer are checked as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "KYRSDK/ObjectTracker/Target/QRCodeTargetModel.h"
#include "KYRVision/File/FileSystem.h"
#include "KYRVision/Image/PixelOps.h"
#include "SampleSymbol.h"
#include "QRCode/QRCodeFixtures.h"
#include "support/TestSupport.h"

namespace {

using KYRSDK::QRMarkerCandidate;

// Side of one module in pixels, shared by DrawNested and SymbolFrame.
constexpr int kModule = 6;

KYRVision::ImageGray Uniform(int width, int height, std::uint8_t value) {
  return KYRVision::ImageGray(width, height, KYRVision::PixelGray{{value}});
}

void FillRect(KYRVision::ImageGray& image, int x0, int y0, int size, std::uint8_t value) {
  for (int y = y0; y < y0 + size; ++y)
    for (int x = x0; x < x0 + size; ++x) image.at(x, y)[0] = value;
}

// Nested squares of `rings` modules' side from the outside in: dark, light, dark... (0 stops).
void DrawNested(KYRVision::ImageGray& image, int x0, int y0, const std::vector<int>& sides) {
  for (std::size_t i = 0; i < sides.size(); ++i) {
    // Each square is centred in the first one: with sides {7, 5, 3} and 6 px modules the insets
    // are 0, 6 and 12 px.
    const int inset = (sides[0] - sides[i]) * kModule / 2;
    // Squares at even indices are dark and those at odd indices light, so each one paints over the
    // middle of the square before it.
    FillRect(image, x0 + inset, y0 + inset, sides[i] * kModule, i % 2 == 0 ? 0 : 255);
  }
}

// Probe pixels that tell the last threshold apart: 150 is light at 127 and
// 77, dark at 177; 100 is light only at 77.
void AddProbes(KYRVision::ImageGray& image) {
  image.at(5, 5)[0] = 150;
  image.at(8, 5)[0] = 100;
}
// A nonzero binary pixel is light. If the 100 probe is light, only 77 can have run; otherwise the
// 150 probe separates 127 (light) from 177 (dark).
std::uint8_t LastThreshold(const KYRVision::ImageGray& binary) {
  if (binary.at(8, 5)[0] != 0) return 77;
  return binary.at(5, 5)[0] != 0 ? 127 : 177;
}

// The symbol face on in a 320 x 240 frame, its dark and light modules at the given grey values.
KYRVision::ImageGray SymbolFrame(std::uint8_t dark, std::uint8_t light) {
  // Nonzero symbol pixels take the light value and zero pixels the dark one, placed at offset (85,
  // 45); the probes are written afterwards so the symbol never covers them.
  const KYRVision::ImageGray symbol = KYRSample::DrawSymbol(KYRSample::MakeSymbolModules(3), kModule);
  KYRVision::ImageGray frame = Uniform(320, 240, light);
  for (int y = 0; y < symbol.height(); ++y)
    for (int x = 0; x < symbol.width(); ++x) frame.at(85 + x, 45 + y)[0] = symbol.at(x, y)[0] ? light : dark;
  AddProbes(frame);
  return frame;
}

KYRSDK::QRCodeDetectorImpl Detector() {
  KYRSDK::QRCodeDetectorImpl detector;
  // The order matters to the probes and cases below: 127 first, then 177 for washed-out frames,
  // then 77 for dark ones.
  detector.parameters.thresholds = {127, 177, 77};
  return detector;
}

TEST(QRMarkerSearch, ThresholdsAreTriedUntilThreeMarkersAppear) {
  struct Case {
    const char* name;
    std::uint8_t dark, light;
    bool found;  // at least the three finders, or nothing
    std::uint8_t lastThreshold;
  };
  // Washed out: dark modules at 140 are light at 127, so 177 is needed. Dark: light modules at 110
  // are dark at 127 and 177, so only 77 separates them. With no code every threshold is tried, and
  // 77 is last.
  for (const Case& c : {Case{"clear", 40, 220, true, 127}, Case{"washed out", 140, 230, true, 177},
                        Case{"dark", 10, 110, true, 77}, Case{"no code", 200, 200, false, 77}}) {
    SCOPED_TRACE(c.name);
    // The uniform frame has no symbol but still gets the probes, so LastThreshold can read it.
    const KYRVision::ImageGray frame =
        c.dark == c.light ? [] { auto f = Uniform(320, 240, 200); AddProbes(f); return f; }()
                          : SymbolFrame(c.dark, c.light);
    KYRSDK::QRCodeDetectorImpl detector = Detector();
    KYRVision::ImageGray binary;
    std::vector<QRMarkerCandidate> candidates;
    detector.binaryThreshold(frame, binary, candidates);
    if (c.found)
      EXPECT_GE(candidates.size(), 3u);
    else
      EXPECT_TRUE(candidates.empty());
    EXPECT_EQ(LastThreshold(binary), c.lastThreshold);
    KYRVision::ImageGray expected;
    // The output must match a fresh threshold of the frame at the last value, so binary cannot
    // hold a mix of earlier passes.
    KYRVision::ThresholdBinary(frame, expected, c.lastThreshold);
    EXPECT_EQ(KYRVision::SumAllChannels(binary), KYRVision::SumAllChannels(expected));
  }
}

TEST(QRMarkerSearch, EmptyAndTinyFramesGiveNothing) {
  // An empty frame, a 3 x 3 frame and a 640 x 2 frame; findTargets on the resulting empty list
  // must also give nothing.
  for (const KYRVision::ImageGray& frame : {KYRVision::ImageGray(), Uniform(3, 3, 0), Uniform(640, 2, 255)}) {
    SCOPED_TRACE(std::to_string(frame.width()) + " x " + std::to_string(frame.height()));
    KYRSDK::QRCodeDetectorImpl detector = Detector();
    std::vector<QRMarkerCandidate> candidates;
    detector.binaryThreshold(frame, detector.binaryImage, candidates);
    EXPECT_TRUE(candidates.empty());
    EXPECT_TRUE(detector.findTargets(candidates).empty());
  }
}

TEST(QRMarkerSearch, AListOfThreeIsKept) {
  KYRSDK::QRCodeDetectorImpl detector = Detector();
  // The list already holds three candidates, so binaryThreshold returns without thresholding and
  // leaves binary untouched.
  std::vector<QRMarkerCandidate> candidates(3);
  KYRVision::ImageGray binary;
  detector.binaryThreshold(SymbolFrame(0, 255), binary, candidates);
  EXPECT_EQ(candidates.size(), 3u);
  EXPECT_TRUE(binary.empty()) << "nothing was thresholded";
}

TEST(QRMarkerSearch, KeepsNestedSquaresOnly) {
  // The patterns are drawn straight into a binary image, so thresholding plays no part here.
  KYRVision::ImageGray binary = Uniform(400, 120, 255);
  const int y0 = 30;
  DrawNested(binary, 10, y0, {7, 5, 3});    // finder pattern
  DrawNested(binary, 80, y0, {7, 5, 3});    // finder pattern
  DrawNested(binary, 150, y0 + 6, {5, 3, 1});  // alignment pattern
  DrawNested(binary, 220, y0, {7});         // solid square
  DrawNested(binary, 290, y0, {7, 5});      // ring without a core
  KYRSDK::QRCodeDetectorImpl detector = Detector();
  const std::vector<QRMarkerCandidate> candidates = detector.searchMarkerCandidates(binary);
  // Only the three patterns with a dark core survive, and the test expects them in the order they
  // were drawn, left to right.
  ASSERT_EQ(candidates.size(), 3u);
  // Centres of the outer squares' light boundaries.
  const std::vector<Eigen::Vector2d> centres{{10 + 20.5, y0 + 20.5}, {80 + 20.5, y0 + 20.5}, {150 + 14.5, y0 + 6 + 14.5}};
  for (std::size_t i = 0; i < centres.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LE((candidates[i].centre - centres[i]).norm(), 1.0);
    EXPECT_FALSE(candidates[i].used);
    // Fresh candidates are unused and have no neighbours yet.
    EXPECT_TRUE(candidates[i].neighboursA.empty() && candidates[i].neighboursB.empty());
  }
}

TEST(QRMarkerSearch, FinderUnderPerspectiveIsClockwiseWithItsCentre) {
  const auto target = KYRTest::LoadedQRTarget(5);
  const KYRVision::Camera camera = KYRTest::QRTestCamera();
  // Tilt and roll put the finders under real perspective, so their corners are not a
  // parallelogram.
  const KYRVision::SE3 pose = KYRTest::QRPoseAt(camera, Eigen::Vector2d(330, 230), 7.0, 40.0, 25.0);
  const KYRVision::ImageGray frame = KYRTest::RenderQRFrame(camera, {KYRTest::PlaceQRSymbol(*target, pose)}, 0.5, 2.0);
  KYRSDK::QRCodeDetectorImpl detector = KYRTest::MakeQRDetector(*target, camera);
  std::vector<QRMarkerCandidate> candidates;
  detector.binaryThreshold(frame, detector.binaryImage, candidates);
  for (const auto& finder : target->mModel->mFinderPatterns) {
    // Each model finder centre, projected through the true pose, must have a candidate within half
    // a pixel.
    const Eigen::Vector2d centre = camera.project(pose * finder.mCenterModel);
    const QRMarkerCandidate* nearest = nullptr;
    for (const QRMarkerCandidate& candidate : candidates)
      if (!nearest || (candidate.centre - centre).norm() < (nearest->centre - centre).norm()) nearest = &candidate;
    ASSERT_NE(nearest, nullptr);
    EXPECT_LE((nearest->centre - centre).norm(), 0.5);
    for (int i = 0; i < 4; ++i) {
      const Eigen::Vector2d in = nearest->corners[(i + 1) % 4] - nearest->corners[i];
      const Eigen::Vector2d out = nearest->corners[(i + 2) % 4] - nearest->corners[(i + 1) % 4];
      // A positive cross product of consecutive edges at every corner means clockwise order in
      // y-down image coordinates.
      EXPECT_GT(in.x() * out.y() - in.y() * out.x(), 0.0) << "clockwise on the image at corner " << i + 1;
    }
  }
}

TEST(QRMarkerSearch, CentresDropParallelDiagonals) {
  std::vector<QRMarkerCandidate> candidates(2);
  candidates[0].corners = {Eigen::Vector2d(0, 0), Eigen::Vector2d(10, 0), Eigen::Vector2d(10, 10), Eigen::Vector2d(0, 10)};
  // The second quadrilateral's corners lie on one line, so its diagonals never meet and it is
  // dropped; the square's diagonals meet at (5, 5).
  candidates[1].corners = {Eigen::Vector2d(0, 0), Eigen::Vector2d(1, 0), Eigen::Vector2d(2, 0), Eigen::Vector2d(3, 0)};
  KYRSDK::QRCodeDetectorImpl::computeCentres(candidates);
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_TRUE(candidates[0].centre.isApprox(Eigen::Vector2d(5, 5)));
}

TEST(QRMarkerSearch, CornersWithoutAPixelAreDropped) {
  std::vector<QRMarkerCandidate> candidates(2);
  // A corner at 1e12 or NaN falls in no pixel of the 64 x 64 image, so both candidates are
  // removed.
  candidates[0].corners = {Eigen::Vector2d(0, 0), Eigen::Vector2d(1e12, 0), Eigen::Vector2d(10, 10), Eigen::Vector2d(0, 10)};
  candidates[1].corners = {Eigen::Vector2d(0, 0), Eigen::Vector2d(std::nan(""), 0), Eigen::Vector2d(10, 10),
                           Eigen::Vector2d(0, 10)};
  Detector().filterByDiagonalTransitions(Uniform(64, 64, 255), candidates);
  EXPECT_TRUE(candidates.empty());
}

TEST(QRMarkerSearch, EdgeOnLineAndLineAcrossImage) {
  // Lines are (a, b, c) with a x + b y + c = 0.
  const KYRSDK::QRCodeDetectorImpl::Line horizontal(0.0, 1.0, -10.0);  // y = 10
  const auto near = KYRSDK::QRCodeDetectorImpl::isEdgeOnLine({0, 11}, {10, 12}, horizontal);
  EXPECT_TRUE(near.first);
  // Endpoint distances are 1 and 2, and the value equals the larger one over the edge length √101.
  EXPECT_NEAR(near.second, 2.0 / std::sqrt(101.0), 1e-12);
  // Distances 0 and 4: the second endpoint is too far from the line.
  EXPECT_FALSE(KYRSDK::QRCodeDetectorImpl::isEdgeOnLine({0, 10}, {10, 14}, horizontal).first);
  // (0, 0, 1) has no normal and is rejected; so is the zero-length edge below.
  EXPECT_FALSE(KYRSDK::QRCodeDetectorImpl::isEdgeOnLine({0, 10}, {10, 10}, {0, 0, 1}).first);
  EXPECT_FALSE(KYRSDK::QRCodeDetectorImpl::isEdgeOnLine({3, 10}, {3, 10}, horizontal).first);

  KYRVision::ImageRGB image(40, 30, KYRVision::PixelRGB{{0, 0, 0}});
  const KYRVision::PixelRGB red{{255, 0, 0}};
  // The line is drawn from border to border, so both end columns of row 10 are painted.
  EXPECT_TRUE(KYRSDK::QRCodeDetectorImpl::drawLineAcrossImage(image, horizontal, red));
  EXPECT_EQ(image.at(0, 10), red);
  EXPECT_EQ(image.at(39, 10), red);
  EXPECT_TRUE(KYRSDK::QRCodeDetectorImpl::drawLineAcrossImage(image, {1.0, 0.0, -7.0}, red));  // x = 7
  EXPECT_EQ(image.at(7, 29), red);
  // A line with a = b = 0 crosses no pixel, and the call reports false.
  EXPECT_FALSE(KYRSDK::QRCodeDetectorImpl::drawLineAcrossImage(image, {0.0, 0.0, 1.0}, red));
}

TEST(QRMarkerSearch, DebugSwitchWritesNumberedImages) {
  KYRTest::TempDir folder;
  KYRSDK::QRCodeDetectorImpl detector = Detector();
  detector.parameters.debug = true;
  detector.parameters.debugFolder = folder.path();
  // The frame key appears as five digits in the file name, next to a counter.
  detector.frameKey = KYRSDK::FrameKey(42);
  KYRVision::ImageGray binary;
  std::vector<QRMarkerCandidate> candidates;
  detector.binaryThreshold(SymbolFrame(0, 255), binary, candidates);
  ASSERT_GE(candidates.size(), 3u);
  EXPECT_EQ(detector.debugImage.size(), binary.size());
  int written = 0;
  for (int counter = 0; counter < 100; ++counter) {
    char name[64];
    std::snprintf(name, sizeof(name), "/MultiQR00042_%05d.png", counter);
    written += KYRVision::IsRegularFile(folder.path() + name);
  }
  // Exactly one debug image is written for this frame among counters 0 .. 99.
  EXPECT_EQ(written, 1);
}

}  // namespace
