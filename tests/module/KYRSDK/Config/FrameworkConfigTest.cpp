/*
 * Pins FrameworkConfig's defaults, its registry of 83 property names and their sorted print order,
 * and what copy construction and copy assignment leave behind. A copy must hold the same values,
 * and after assignment the registry must still load into that instance's own members rather than
 * the source's.
 */
#include "KYRSDK/Config/FrameworkConfig.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/TestSupport.h"

using KYRSDK::FrameworkConfig;

TEST(FrameworkConfig, DefaultsThatReadersDependOn) {
  const FrameworkConfig config;
  EXPECT_EQ(config.mConfigTargetNames.mValue, std::vector<std::string>{""});
  // The default is compared as the exact double 0.6100000143051147, which is 0.61 rounded to float
  // and widened back to double.
  EXPECT_EQ(config.mDetectQRCodeLineSlopeThresholdRad.mValue, 0.6100000143051147);
  EXPECT_EQ(config.mUSBCameraExposure.mValue, -7);
  EXPECT_EQ(config.mTrackerImageTargetNCCSearchRange.mValue, (std::vector<std::int32_t>{3, 5, 5, 5}));
  EXPECT_EQ(config.mDetectorCADTargetDefaultPose.mValue,
            (std::vector<double>{0.382, 0.822, -0.404, 0.12, 0.075, 0.142, 0.482}));
  EXPECT_EQ(config.mConfigDebugEnabled.mDescription, "Enable debug output (drawing) ");
  // The QR-code side length has one property, and the name reaches it.
  EXPECT_EQ(config.mDetectQRCodePhysicalLength.mValue, 1.0);
  EXPECT_EQ(config.mRegistry.find<double>("Detect.QRCode.PhysicalLength"), &config.mDetectQRCodePhysicalLength);
}

TEST(FrameworkConfig, EveryNameIsRegisteredOnceAndPrintedInOrder) {
  const FrameworkConfig config;
  EXPECT_EQ(config.mRegistry.size(), 83u);
  std::ostringstream out;
  config.mRegistry.printAll(out);
  std::istringstream lines(out.str());
  std::vector<std::string> names;
  // printAll writes one line per property, and the name is the text before the first comma.
  for (std::string line; std::getline(lines, line);) names.push_back(line.substr(0, line.find(',')));
  ASSERT_EQ(names.size(), 83u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // "Calibration.Path" must sort first among the 83 names.
  EXPECT_EQ(names.front(), "Calibration.Path");
}

// The context resets its configuration by assignment: the reset instance must
// hold the defaults and a later load must reach its own members.
TEST(FrameworkConfig, ResetThenLoadWritesTheLiveInstance) {
  KYRTest::TempDir dir;
  // The file sets one property nested under "Detect" by its full name and one at top level, so the
  // load reaches both layouts.
  std::ofstream(dir.file("config.json")) << R"({"Detect": {"Detect.QRCode.PhysicalLength": 0.25},
                                               "Tracker.PoseSmoother.Method": "EMA"})";
  FrameworkConfig config;
  config.mDetectThreadedMode.mValue = true;
  config.mConfigTargetNames.mValue = {"A", "B"};
  FrameworkConfig copy(config);
  EXPECT_TRUE(copy.mDetectThreadedMode.mValue);
  EXPECT_EQ(copy.mConfigTargetNames.mValue, (std::vector<std::string>{"A", "B"}));

  {
    FrameworkConfig defaults;
    // defaults is destroyed at the end of this scope, before the load below. If the assigned
    // registry still pointed at the source's members, the load would not reach config.
    config = defaults;
  }  // the source is gone before the load
  EXPECT_FALSE(config.mDetectThreadedMode.mValue);
  EXPECT_EQ(config.mConfigTargetNames.mValue, std::vector<std::string>{""});
  ASSERT_TRUE(config.mRegistry.loadFromFile(dir.file("config.json")));
  EXPECT_EQ(config.mDetectQRCodePhysicalLength.mValue, 0.25);
  EXPECT_EQ(config.mTrackerPoseSmootherMethod.mValue, "EMA");
  // The copy keeps the default "AEMA" and 1.0 after the original's load, so copying did not share
  // storage.
  EXPECT_EQ(copy.mTrackerPoseSmootherMethod.mValue, "AEMA");  // copies are independent
  EXPECT_EQ(copy.mDetectQRCodePhysicalLength.mValue, 1.0);
}
