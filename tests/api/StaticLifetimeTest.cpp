#include <gtest/gtest.h>

#include <cstdlib>

#include "ApiFixture.h"

using namespace HALVORN;
using KYRTest::ApiTest;

namespace {
// Made before anything of the library exists, so it is destroyed after
// everything the library makes on first use.
TrackingFramework gApplicationFramework;
}  // namespace

TEST_F(ApiTest, AStaticFrameworkStillRunningAtExitEndsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        gApplicationFramework.setTargetDataPath(mData.path());
        gApplicationFramework.setTargetNames({"qr"});
        if (!gApplicationFramework.initialize() || !gApplicationFramework.process(KYRTest::SolidRGB(640, 480, 3)))
          std::_Exit(3);
        std::exit(0);  // the static object is destroyed with the framework still initialised
      },
      ::testing::ExitedWithCode(0), "");
}
