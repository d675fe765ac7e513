/*
 * Tests the Relocator's frame buffer. makeThumbnail reduces an image pyramid to a 40 x 30 grey
 * thumbnail, and compareThumbnails scores two thumbnails by absolute difference (mode 0) or
 * correlation (mode 1), giving -2 for any input it cannot compare. buffer keeps a frame with its
 * tracked results only when the picture changed, a target moved or turned, a target newly
 * appeared, or the call is forced, and it holds at most 150 frames, dropping the oldest.
 * restoreSimilarityFrame picks the closest buffered thumbnail among frames holding the candidate
 * targets, and restorePosition and getVisualizationData report what happened.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "KYRVision/Image/Filters.h"
#include "KYRVision/Image/Resize.h"
#include "RelocatorFixtures.h"

namespace {

using KYRSDK::FrameKey;
using KYRSDK::Relocator;
using KYRVision::ImageGray;
using Results = Relocator::TargetResults;

ImageGray Uniform(int width, int height, std::uint8_t value) {
  return ImageGray(width, height, KYRVision::PixelGray{{value}});
}

// Compares pixel by pixel through at(), so views with a row stride wider than their width compare
// correctly.
bool SameImage(const ImageGray& a, const ImageGray& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.at(x, y)[0] != b.at(x, y)[0]) return false;
  return true;
}

TEST(RelocatorThumbnail, VgaFrameGivesFortyByThirtyFromTheEightyPixelLevel) {
  const ImageGray frame = KYRTest::BlockPicture(640, 480, 7);
  // Four levels of a 640 x 480 frame: level 3 is 640 / 8 = 80 px wide.
  const auto pyramid = KYRTest::MakePyramid(frame, 4);
  ASSERT_EQ(pyramid->getImage(3).width(), 80);

  // Resize mode 1 halves the 80 x 60 level by 2 x 2 means, then the blur.
  Relocator relocator(KYRTest::TestParameters());
  const ImageGray thumbnail = relocator.makeThumbnail(*pyramid);
  ASSERT_EQ(thumbnail.width(), 40);
  ASSERT_EQ(thumbnail.height(), 30);
  ImageGray expected(40, 30);
  ASSERT_TRUE(KYRVision::DownsampleHalf(pyramid->getImage(3), expected));
  // The thumbnail must equal this result exactly, so changing the halving or the 3-tap blur with
  // sigma 0.75 breaks the test.
  ASSERT_TRUE(KYRVision::GaussianBlur(expected, expected, 3, false, nullptr, false, 0.75));
  EXPECT_TRUE(SameImage(thumbnail, expected));

  // Any other mode samples the nearest pixel: (2x, 2y) of that level.
  auto parameters = KYRTest::TestParameters(false);
  // In this mode thumbnail pixel (x, y) comes from pixel (2x, 2y) of the 80 x 60 level.
  parameters.mThumbnailResizeMode = 0;
  Relocator nearest(parameters);
  const ImageGray sampled = nearest.makeThumbnail(*pyramid);
  ASSERT_EQ(sampled.width(), 40);
  ASSERT_EQ(sampled.height(), 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      ASSERT_EQ(sampled.at(x, y)[0], pyramid->getImage(3).at(2 * x, 2 * y)[0]) << x << "," << y;
}

TEST(RelocatorThumbnail, LevelChoiceAndFramesWithoutThumbnail) {
  Relocator relocator(KYRTest::TestParameters(false));
  // A level exactly 40 wide is copied as it is, not shared.
  const ImageGray frame = KYRTest::BlockPicture(320, 240, 3);
  const auto exact = KYRTest::MakePyramid(frame, 4);
  const ImageGray copied = relocator.makeThumbnail(*exact);
  EXPECT_TRUE(SameImage(copied, exact->getImage(3)));
  // Distinct row pointers show the thumbnail owns its own storage.
  EXPECT_NE(copied.row(0), exact->getImage(3).row(0));

  // No level wider than 40: level 0 is enlarged.
  const auto narrow = KYRTest::MakePyramid(KYRTest::BlockPicture(32, 24, 4), 1);
  const ImageGray enlarged = relocator.makeThumbnail(*narrow);
  EXPECT_EQ(enlarged.width(), 40);
  EXPECT_EQ(enlarged.height(), 30);

  // An empty pyramid, and a frame so flat its thumbnail has no row.
  EXPECT_TRUE(relocator.makeThumbnail(KYRVision::ImagePyramid()).empty());
  // A 640 x 8 frame scaled by 40 / 640 gives 8 / 16 = 0.5 rows, which rounds to none, so the
  // thumbnail is empty.
  EXPECT_TRUE(relocator.makeThumbnail(*KYRTest::MakePyramid(KYRTest::BlockPicture(640, 8, 5), 1)).empty());
}

TEST(RelocatorThumbnail, ComparisonInBothModes) {
  const ImageGray picture = KYRTest::BlockPicture(40, 30, 11);
  ImageGray brighter = picture.clone();
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) brighter.at(x, y)[0] = std::uint8_t(brighter.at(x, y)[0] + 51);
  ImageGray inverted = picture.clone();
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) inverted.at(x, y)[0] = std::uint8_t(240 - inverted.at(x, y)[0]);

  struct Case {
    const char* label;
    ImageGray a, b;
    std::int32_t mode;
    double expected;
    double tolerance = 1e-12;
  };
  // Mode 0 gives 1 - mean |a - b| / 255, so an offset of 51 gives 0.8. Mode 1 cases fit (r + 1) /
  // 2 for correlation r, so identical gives 1 and inverted 0. Flat, mismatched, empty or
  // unknown-mode inputs give -2.
  const Case cases[] = {
      {"identical, absolute differences", picture, picture, 0, 1.0},
      {"offset by 51 of 255", picture, brighter, 0, 0.8},
      {"black against white", Uniform(40, 30, 0), Uniform(40, 30, 255), 0, 0.0},
      {"identical, correlation", picture, picture, 1, 1.0},
      {"brightness does not count in correlation", picture, brighter, 1, 1.0},
      // Integer means put the two pictures' means one grey level off.
      {"inverted picture", picture, inverted, 1, 0.0, 1e-3},
      {"no contrast in a", Uniform(40, 30, 90), picture, 1, -2.0},
      {"no contrast in b", picture, Uniform(40, 30, 90), 1, -2.0},
      {"unknown mode", picture, picture, 2, -2.0},
      {"different sizes, mode 0", picture, Uniform(40, 31, 90), 0, -2.0},
      {"different sizes, mode 1", Uniform(41, 30, 90), picture, 1, -2.0},
      {"empty thumbnails", ImageGray(), ImageGray(), 0, -2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_NEAR(Relocator::compareThumbnails(c.a, c.b, c.mode), c.expected, c.tolerance);
  }
  // A view with a row stride wider than its width compares by its pixels.
  ImageGray parent = KYRTest::BlockPicture(50, 30, 11);
  // The 40 x 30 view of a 50-wide parent has a stride of 50, yet it matches its own packed clone
  // exactly.
  EXPECT_NEAR(Relocator::compareThumbnails(parent.roi(0, 0, 40, 30), parent.roi(0, 0, 40, 30).clone(), 0), 1.0, 1e-12);
}

// One step of the gating table: the second frame after a first buffered one.
struct GatingCase {
  const char* label;
  Results second;
  int brightness;  // offset of the second picture
  bool force;
  // Number of buffered frames after the second call; the first call always buffers.
  std::size_t expected;
};

TEST(RelocatorBuffer, GatingTable) {
  const Results first = {{"A", KYRTest::TrackedEntry("A")}};
  Results lostB = first;
  lostB["B"] = KYRTest::TrackedEntry("B");
  lostB["B"].mStatus = KYRSDK::kTargetNotFound;
  Results newB = first;
  newB["B"] = KYRTest::TrackedEntry("B");

  // The brightness cases score 1 - 5/255 ≈ 0.98 (kept out) and 1 - 10/255 ≈ 0.96 (buffered). The
  // cases put the motion gate between 0.019 and 0.021, and the rotation gate between 0.029 and
  // 0.031 rad.
  const GatingCase cases[] = {
      {"steady view", first, 0, false, 1},
      {"picture a little brighter (similarity 0.98)", first, 5, false, 1},
      {"picture changed (similarity 0.96)", first, 10, false, 2},
      {"moved 0.019", {{"A", KYRTest::TrackedEntry("A", 0.019)}}, 0, false, 1},
      {"moved 0.021", {{"A", KYRTest::TrackedEntry("A", 0.021)}}, 0, false, 2},
      {"turned 0.029 rad", {{"A", KYRTest::TrackedEntry("A", 0.0, 0.029)}}, 0, false, 1},
      {"turned 0.031 rad", {{"A", KYRTest::TrackedEntry("A", 0.0, 0.031)}}, 0, false, 2},
      {"a lost target does not count", lostB, 0, false, 1},
      {"a newly tracked target", newB, 0, false, 2},
      {"steady but forced", first, 0, true, 2},
  };
  const ImageGray picture = KYRTest::BlockPicture(160, 120, 21);
  for (const GatingCase& c : cases) {
    SCOPED_TRACE(c.label);
    Relocator relocator(KYRTest::TestParameters());
    // Each case starts from a new relocator holding frame 1, so the cases do not affect each
    // other.
    relocator.buffer(FrameKey(1), *KYRTest::MakePyramid(picture, 3), first, false);
    ASSERT_EQ(relocator.bufferedFrameCount(), 1u);
    const auto second = KYRTest::MakePyramid(KYRTest::BlockPicture(160, 120, 21, c.brightness), 3);
    relocator.buffer(FrameKey(2), *second, c.second, c.force);
    EXPECT_EQ(relocator.bufferedFrameCount(), c.expected);
  }
}

TEST(RelocatorBuffer, KeepsOnlyTrackedEntriesAndNeverFramesWithoutThem) {
  Relocator relocator(KYRTest::TestParameters());
  const auto pyramid = KYRTest::MakePyramid(KYRTest::BlockPicture(160, 120, 1), 3);
  Results lost = {{"A", KYRTest::TrackedEntry("A")}};
  lost["A"].mStatus = KYRSDK::kTargetNotFound;
  relocator.buffer(FrameKey(1), *pyramid, lost, false);
  relocator.buffer(FrameKey(2), *pyramid, lost, true);
  // Results with no tracked entry, or no results at all, are never buffered, even when forced.
  relocator.buffer(FrameKey(3), *pyramid, {}, true);
  EXPECT_EQ(relocator.bufferedFrameCount(), 0u) << "not even forced";

  // Only the tracked target's entry is kept, with its whole point map.
  Results mixed = lost;
  mixed["B"] = KYRTest::TrackedEntry("B");
  // The point map is copied whole, including each point's per-view state.
  mixed["B"].mPoints[7].mState[0] = KYRSDK::TargetPointState::kInlier;
  relocator.buffer(FrameKey(4), *pyramid, mixed, false);
  const auto frame = relocator.findBufferedFrame(4);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->mResults.size(), 1u);
  EXPECT_EQ(frame->mResults.at("B").mPoints.at(7).mState[0], KYRSDK::TargetPointState::kInlier);
  EXPECT_EQ(frame->mThumbnail.width(), 40);

  // A frame without a thumbnail is not kept either.
  relocator.buffer(FrameKey(5), KYRVision::ImagePyramid(), mixed, true);
  EXPECT_EQ(relocator.bufferedFrameCount(), 1u);
}

TEST(RelocatorBuffer, RestoredFrameIsKeptOnlyWhenForcedAndTheOldestGoesBeyondOneHundredFifty) {
  auto parameters = KYRTest::TestParameters();
  parameters.mLastRestoredFrameId = 100;  // as after a restoration on frame 100
  Relocator relocator(parameters);
  const auto pyramid = KYRTest::MakePyramid(KYRTest::BlockPicture(160, 120, 2), 3);
  const Results tracked = {{"A", KYRTest::TrackedEntry("A")}};
  // The frame equal to the last restored id is skipped unless forced.
  relocator.buffer(FrameKey(100), *pyramid, tracked, false);
  EXPECT_EQ(relocator.bufferedFrameCount(), 0u);
  relocator.buffer(FrameKey(100), *pyramid, tracked, true);
  EXPECT_EQ(relocator.bufferedFrameCount(), 1u);

  // 150 more forced frames make 151, so frame 100, the oldest, is dropped and 101 .. 250 remain.
  for (std::int64_t id = 101; id <= 250; ++id) relocator.buffer(FrameKey(id), *pyramid, tracked, true);
  const auto keys = relocator.bufferedKeys();
  ASSERT_EQ(keys.size(), 150u);
  EXPECT_EQ(keys.front(), FrameKey(101));
  EXPECT_EQ(keys.back(), FrameKey(250));

  // The dropped frame's storage is reused: nothing of its results stays.
  Results other = {{"B", KYRTest::TrackedEntry("B", 0.5)}};
  other["B"].mPoints[3].mNCCScore[0] = 0.5;
  // Not forced, but B is newly tracked compared with frame 250, so the frame is buffered and
  // pushes out 101.
  relocator.buffer(FrameKey(251), *pyramid, other, false);
  const auto newest = relocator.findBufferedFrame(251);
  ASSERT_TRUE(newest);
  ASSERT_EQ(newest->mResults.size(), 1u);
  EXPECT_EQ(newest->mResults.at("B").mPose.mTranslation.x(), 0.5);
  // Only B's single point is present, so the slot reused from the dropped frame keeps nothing of
  // its earlier results.
  EXPECT_EQ(newest->mResults.at("B").mPoints.size(), 1u);
  EXPECT_EQ(relocator.bufferedKeys().front(), FrameKey(102));
}

// Thumbnail of 40 x 30 = 1200 pixels, 100 everywhere, and queries whose
// absolute differences sum to `total`.
ImageGray QueryWithDifference(int total) {
  ImageGray query = Uniform(40, 30, 100);
  // The remainder goes one grey level at a time to the first pixels: 45900 gives 38 each plus 300
  // extra, a mean of 38.25 = 0.15 × 255.
  const int each = total / 1200, extra = total % 1200;
  for (int i = 0; i < 1200; ++i) query.at(i % 40, i / 40)[0] = std::uint8_t(100 + each + (i < extra ? 1 : 0));
  return query;
}

TEST(RelocatorSimilarFrame, MustBeMoreSimilarThanTheRestoreSimilarity) {
  Relocator relocator(KYRTest::TestParameters(false));
  const auto pyramid = KYRTest::MakePyramid(Uniform(40, 30, 100), 1);
  relocator.buffer(FrameKey(3), *pyramid, {{"A", KYRTest::TrackedEntry("A")}}, false);

  const ImageGray atThreshold = QueryWithDifference(45900);  // 0.15 of 255 per pixel
  const ImageGray justAbove = QueryWithDifference(45594);    // 0.149
  // 1 - 38.25 / 255 = 0.85 exactly; 45594 gives a mean of 37.995, so 1 - 0.149 = 0.851.
  ASSERT_EQ(Relocator::compareThumbnails(atThreshold, pyramid->getImage(0), 0), 0.85);
  ASSERT_NEAR(Relocator::compareThumbnails(justAbove, pyramid->getImage(0), 0), 0.851, 1e-12);

  // A score equal to the restore similarity is not enough; it must be strictly higher.
  EXPECT_FALSE(relocator.restoreSimilarityFrame(atThreshold, {"A"}));
  const auto found = relocator.restoreSimilarityFrame(justAbove, {"A"});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->mKey, FrameKey(3));
  // Only frames holding a candidate are looked at.
  EXPECT_FALSE(relocator.restoreSimilarityFrame(justAbove, {"B"}));
  // An empty candidate list matches no frame.
  EXPECT_FALSE(relocator.restoreSimilarityFrame(justAbove, {}));
}

TEST(RelocatorSimilarFrame, BestOfTheCandidatesFramesNewestOnATie) {
  Relocator relocator(KYRTest::TestParameters(false));
  const ImageGray near = KYRTest::BlockPicture(40, 30, 5);
  const ImageGray far = KYRTest::BlockPicture(40, 30, 6);
  relocator.buffer(FrameKey(1), *KYRTest::MakePyramid(near, 1), {{"A", KYRTest::TrackedEntry("A")}}, true);
  relocator.buffer(FrameKey(2), *KYRTest::MakePyramid(far, 1), {{"A", KYRTest::TrackedEntry("A")}}, true);
  // Frame 3 matches the query but holds only B, so it is left out when searching for A.
  relocator.buffer(FrameKey(3), *KYRTest::MakePyramid(near, 1), {{"B", KYRTest::TrackedEntry("B")}}, true);
  relocator.buffer(FrameKey(4), *KYRTest::MakePyramid(near, 1),
                   {{"A", KYRTest::TrackedEntry("A")}, {"C", KYRTest::TrackedEntry("C")}}, true);

  const auto forA = relocator.restoreSimilarityFrame(near, {"A"});
  ASSERT_TRUE(forA);
  EXPECT_EQ(forA->mKey, FrameKey(4)) << "frames 1 and 4 match equally; the newer wins";
  EXPECT_EQ(forA->mResults.size(), 1u) << "the copy holds the candidates' results only";
  // D is in no frame, and B alone selects frame 3.
  const auto forB = relocator.restoreSimilarityFrame(near, {"B", "D"});
  ASSERT_TRUE(forB);
  EXPECT_EQ(forB->mKey, FrameKey(3));
}

TEST(RelocatorVisualization, SnapshotStartsWithItsFirstValuesAndFollowsTheBuffer) {
  Relocator relocator(KYRTest::TestParameters());
  const auto pyramid = KYRTest::MakePyramid(KYRTest::BlockPicture(160, 120, 8), 3);
  const Results tracked = {{"A", KYRTest::TrackedEntry("A")}};
  relocator.buffer(FrameKey(4), *pyramid, tracked, false);

  // Created on the first call: what happened before is not in it.
  Relocator::VisualizationData first = relocator.getVisualizationData();
  EXPECT_EQ(first.mEnabled, 1);
  EXPECT_EQ(first.mRestored, 0);
  // Before any restoration, the snapshot reports -2 for the restored frame id and -1 for the
  // source, attempted and last buffered ids.
  EXPECT_EQ(first.mRestoredFrameId, -2);
  EXPECT_EQ(first.mSourceFrameId, -1);
  EXPECT_EQ(first.mAttemptedFrameId, -1);
  EXPECT_EQ(first.mLastBufferedFrameId, -1);
  EXPECT_EQ(first.mBufferedFrameCount, 1u);

  relocator.buffer(FrameKey(9), *pyramid, tracked, true);
  // The snapshot is a value, so buffering afterwards leaves it unchanged.
  EXPECT_EQ(first.mBufferedFrameCount, 1u) << "a snapshot does not change";
  const Relocator::VisualizationData later = relocator.getVisualizationData();
  EXPECT_EQ(later.mLastBufferedFrameId, 9);
  EXPECT_EQ(later.mBufferedFrameCount, 2u);

  // A restoration attempt without a similar frame records its frame id only.
  KYRSDK::CameraNodeData camera;
  camera.mKey = FrameKey(12);
  // A uniform 250 picture is not similar to the buffered block picture, so the attempt finds no
  // frame.
  camera.mPyramid = KYRTest::MakePyramid(Uniform(160, 120, 250), 3);
  const Relocator::Restoration restoration = relocator.restorePosition(camera, {"A"});
  // A failed restoration returns a default key and no results, yet it still counts as an attempt.
  EXPECT_EQ(restoration.mKey, FrameKey());
  EXPECT_TRUE(restoration.mResults.empty());
  EXPECT_EQ(relocator.getVisualizationData().mAttemptedFrameId, 12);
  EXPECT_EQ(relocator.statistics().mRestoreAttempts, 1);
  EXPECT_EQ(relocator.statistics().mSimilarFrames, 0);
}

}  // namespace
