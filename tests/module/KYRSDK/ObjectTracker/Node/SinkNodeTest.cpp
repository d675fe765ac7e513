/*
 * Tests DetectorSinkNode and PoseSinkNode, which read the detector or tracker output from a shared
 * TargetFrameState once per frame and write their collected records as a CSV table on save.
 * SinkBench wires both sinks to one frame state and to table files in a temporary folder. Each
 * test advances frames, pushes outputs, calls process and save, and compares the file text with
 * kHeader plus the expected rows.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <locale>
#include <sstream>
#include <string>

#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Node/DetectorSinkNode.h"
#include "KYRSDK/ObjectTracker/Node/PoseSinkNode.h"
#include "KYRVision/File/FileSystem.h"
#include "PipelineFixtures.h"
#include "support/TestSupport.h"

namespace {

using KYRSDK::FrameKey;
using KYRTest::ReadText;

// Columns: frame id, target name, translation x y z, quaternion w x y z, inlier count, RMSE and
// status.
const std::string kHeader = "mID,target,tx,ty,tz,qw,qx,qy,qz,Inliers,RMSE,Status\n";

struct SinkBench {
  SinkBench() {
    detectorSink.setFrameState(&state);
    poseSink.setFrameState(&state);
    detectorSink.setTablePath(dir.file("detector_sink_data.csv"));
    poseSink.setTablePath(dir.file("pose_sink_data.csv"));
  }

  KYRTest::TempDir dir;
  KYRSDK::FrameworkConfig config;
  KYRSDK::TargetFrameState state;
  // The sinks take a pointer to config, which is declared above them so it is constructed first.
  KYRSDK::DetectorSinkNode detectorSink{"DetectorSinkNode", false, &config};
  KYRSDK::PoseSinkNode poseSink{"PoseSinkNode", false, &config};
};

// Decimal comma and digit grouping, as some user locales have.
struct CommaNumbers : std::numpunct<char> {
  // With this facet a locale-aware stream would print 1234.5 as "1.234,5". The locale test checks
  // that the table still uses '.' and no grouping.
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

TEST(SinkNodes, PoseTableHasOneLinePerEntryInNameOrderWithoutPointStates) {
  SinkBench bench;
  KYRTest::AdvanceFrame(bench.state);
  bench.poseSink.process();  // no tracker output yet: a record without lines

  const FrameKey key = KYRTest::AdvanceFrame(bench.state);
  KYRSDK::TrackerNodeData tracked;
  tracked.mKey = key;
  auto& lower = tracked.mEntries["lower"];
  lower.mPose.mTranslation = Eigen::Vector3d(0.1, 0.0, 2.0);
  lower.mInlierCount = 42;
  lower.mRMSE = 1e-7;
  lower.mStatus = KYRSDK::kTargetFound;
  lower.mPoints[3] = KYRSDK::TargetPointState();
  auto& upper = tracked.mEntries["Upper"];
  upper.mPose.mSO3 = Eigen::Quaterniond(0.5, 0.5, -0.5, 0.5);
  upper.mPose.mTranslation = Eigen::Vector3d(-1234567.0, 0.25, 1e20);
  bench.state.mTrackerOutput.push(key, tracked);
  bench.poseSink.process();
  bench.poseSink.process();  // same frame: nothing appended

  // The sink's stored record drops the point states, but the frame state's copy keeps them.
  EXPECT_TRUE(bench.poseSink.getRecords().back().mEntries.at("lower").mPoints.empty());
  EXPECT_EQ(bench.state.mTrackerOutput.latest().mEntries.at("lower").mPoints.size(), 1u)
      << "the frame state keeps the tracker's point states";

  // Both rows carry frame id 1, because the first AdvanceFrame gave 0. "Upper" sorts before
  // "lower" since uppercase letters come first byte-wise. Numbers use six significant digits, so
  // -1234567 becomes -1.23457e+06. The default rotation writes 1,0,0,0. Status 3 is kTargetFound,
  // and 0 is the unset default.
  const std::string expected = kHeader + "1,Upper,-1.23457e+06,0.25,1e+20,0.5,0.5,-0.5,0.5,0,0,0\n" +
                               "1,lower,0.1,0,2,1,0,0,0,42,1e-07,3\n";
  ASSERT_TRUE(bench.poseSink.save());
  EXPECT_EQ(ReadText(bench.dir.file("pose_sink_data.csv")), expected);
  // A second save rewrites the file rather than appending to it.
  ASSERT_TRUE(bench.poseSink.save());
  EXPECT_EQ(ReadText(bench.dir.file("pose_sink_data.csv")), expected) << "a second save writes the same table";
}

TEST(SinkNodes, BusyDetectorRepeatsItsNewestRecordOncePerFrame) {
  SinkBench bench;
  const FrameKey detected = KYRTest::AdvanceFrame(bench.state);
  KYRSDK::DetectorNodeData record;
  record.mKey = detected;
  record.mEntries["A"].mInlierCount = 17;
  record.mEntries["A"].mRMSE = 0.5;
  bench.state.mDetectorOutput.push(detected, record);
  bench.detectorSink.process();
  // Two more frames while the detector publishes nothing new.
  KYRTest::AdvanceFrame(bench.state);
  bench.detectorSink.process();
  KYRTest::AdvanceFrame(bench.state);
  bench.detectorSink.process();

  ASSERT_TRUE(bench.detectorSink.save());
  // The repeated record keeps its own frame id 0 on each of the three lines.
  const std::string line = "0,A,0,0,0,1,0,0,0,17,0.5,0\n";
  EXPECT_EQ(ReadText(bench.dir.file("detector_sink_data.csv")), kHeader + line + line + line);
}

TEST(SinkNodes, NamesAreQuotedWhenNeededAndNumbersIgnoreTheUserLocale) {
  // The previous global locale is saved here and restored before any ASSERT, so a failed assertion
  // cannot return early and leave the comma locale in place.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaNumbers));
  SinkBench bench;
  bench.state.mCurrentKey.store(FrameKey(1003));
  KYRSDK::DetectorNodeData record;
  record.mKey = bench.state.mCurrentKey.load();
  // These names hold a comma, quotes and a newline, each of which forces CSV quoting; quotes
  // inside are doubled. Rows come out in byte order of the names.
  for (const char* name : {"a,b", "say \"hi\"", "two\nlines", "plain"}) {
    record.mEntries[name].mInlierCount = 12345;
    record.mEntries[name].mRMSE = 1.5;
  }
  bench.state.mDetectorOutput.push(record.mKey, record);
  bench.detectorSink.process();
  const bool saved = bench.detectorSink.save();
  std::locale::global(previous);

  ASSERT_TRUE(saved);
  EXPECT_EQ(ReadText(bench.dir.file("detector_sink_data.csv")),
            kHeader + "1003,\"a,b\",0,0,0,1,0,0,0,12345,1.5,0\n" + "1003,plain,0,0,0,1,0,0,0,12345,1.5,0\n" +
                "1003,\"say \"\"hi\"\"\",0,0,0,1,0,0,0,12345,1.5,0\n" +
                "1003,\"two\nlines\",0,0,0,1,0,0,0,12345,1.5,0\n");
}

TEST(SinkNodes, WithoutOutputOnlyTheHeaderIsWrittenAndAnUnwritablePathWritesNothing) {
  SinkBench bench;
  KYRTest::AdvanceFrame(bench.state);
  bench.detectorSink.process();
  ASSERT_TRUE(bench.detectorSink.save());
  EXPECT_EQ(ReadText(bench.dir.file("detector_sink_data.csv")), kHeader);

  // The folder "missing" does not exist, so save fails and must not create it.
  bench.poseSink.setTablePath(bench.dir.file("missing/pose_sink_data.csv"));
  EXPECT_FALSE(bench.poseSink.save());
  EXPECT_FALSE(KYRVision::IsDirectory(bench.dir.file("missing")));
}

}  // namespace
