/*
 * Tests the logger through its singleton and the LOG functions: the placeholder answer on an empty
 * history, the "[TRACK] [level] [code] [text]" layout with filled arguments, a newest-first
 * history capped at 100, delivery to a callback until it is removed, and whole lines under
 * concurrent logging. SetUp and TearDown reset the shared history and callback, so the tests do
 * not depend on their order.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "HALVORN/Log.h"
#include "Logger.h"
#include "Messages.h"

using namespace HALVORN;

namespace {

// Collect fills this in callback order; SetUp clears it, so each test sees only its own calls.
std::vector<std::pair<std::string, LOG::LogLevel>> gReceived;
void Collect(const std::string& text, LOG::LogLevel level) { gReceived.emplace_back(text, level); }

class LoggerTest : public ::testing::Test {
 protected:
  // The Logger is one process-wide instance, so its history and any callback left registered must
  // be reset before each test.
  void SetUp() override {
    Logger::getInstance().clearHistory();
    LOG::registerLogCallbackFunction(nullptr);
    gReceived.clear();
  }
  void TearDown() override { LOG::registerLogCallbackFunction(nullptr); }
};


TEST_F(LoggerTest, EmptyHistoryAnswersWithTheNoMessageText) {
  EXPECT_EQ(LOG::getLastLogMessage(), "[I10000] [No log message available yet]");
  EXPECT_EQ(LOG::getAllLogMessages(), std::vector<std::string>{"[I10000] [No log message available yet]"});
}

TEST_F(LoggerTest, LinesCarryLoggerNameLevelAndFilledText) {
  struct Case {
    std::string expected;
    LOG::LogLevel level;
  };
  LOG::registerLogCallbackFunction(&Collect);
  Logger& logger = Logger::getInstance();
  logger.log(Messages::kNoTargetNames);
  logger.log(Messages::kEmptySourceImage);
  logger.log(Messages::kTargetDoesNotExist, std::string("box"), std::string("/data"));
  logger.log(Messages::kTooManyTargets, 100);
  logger.log(Messages::kUnsupportedResolution, 1, 2, std::string("[640x480] "));
  logger.log(Messages::kInvalidFocalLength, 0.5, 2.0);
  // Arguments fill the placeholders in order: 1, 2 and "[640x480] " give "1x2 ... [640x480] ", and
  // the doubles 0.5 and 2.0 print as "0.5x2".
  const Case cases[] = {
      {"[TRACK] [error] [E12102] [Configuration Error: no target names defined]\n", LOG::Error},
      {"[TRACK] [warning] [W29001] [Received empty image from image source. Tracking finished]\n", LOG::Warning},
      {"[TRACK] [error] [E12103] [Configuration Error: Target \"box\" does not exist in path \"/data\"]\n", LOG::Error},
      {"[TRACK] [error] [E12104] [Configuration Error: The maximum amount of targets is limited to 100]\n", LOG::Error},
      {"[TRACK] [error] [E12201] [Calibration Error: The calibration resolution 1x2 is not supported! Supported "
       "resolutions are: [640x480] ]\n",
       LOG::Error},
      {"[TRACK] [error] [E12203] [Calibration Error: The focal length 0.5x2 is invalid]\n", LOG::Error},
  };
  const auto all = LOG::getAllLogMessages();
  // Six lines are logged, so the history has six entries and the callback ran six times; the cap
  // of 100 is not reached.
  ASSERT_EQ(all.size(), std::size(cases));
  ASSERT_EQ(gReceived.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].expected);
    EXPECT_EQ(all[all.size() - 1 - i], cases[i].expected);  // the history is newest first
    EXPECT_EQ(gReceived[i].first, cases[i].expected);
    EXPECT_EQ(gReceived[i].second, cases[i].level);
  }
  EXPECT_EQ(LOG::getLastLogMessage(), cases[5].expected);
}

// Braces in an argument are copied as they are: "{:>99999}" is neither expanded into padding nor
// rejected.
TEST_F(LoggerTest, CallerTextNeverActsAsAPattern) {
  Logger::getInstance().log(Messages::kCalibrationFileMissing, std::string("/x/{}{:>99999}"));
  EXPECT_EQ(LOG::getLastLogMessage(),
            "[TRACK] [error] [E41001] [Cannot load camera calibration. File \"/x/{}{:>99999}\" does not exist]\n");
}

TEST_F(LoggerTest, HistoryKeepsTheNewestHundredNewestFirst) {
  // 101 lines against a cap of 100 drop line "1", leaving "101" at the front and "2" at the back.
  for (int i = 1; i <= 101; ++i) Logger::getInstance().log(Messages::kCalibrationFileMissing, std::to_string(i));
  const auto all = LOG::getAllLogMessages();
  ASSERT_EQ(all.size(), 100u);
  EXPECT_NE(all.front().find("\"101\""), std::string::npos);
  EXPECT_NE(all.back().find("\"2\""), std::string::npos);
}

TEST_F(LoggerTest, CallbackSeesEveryLineUntilRemoved) {
  LOG::registerLogCallbackFunction(&Collect);
  Logger::getInstance().log(Messages::kEmptySourceImage);
  LOG::registerLogCallbackFunction(nullptr);
  Logger::getInstance().log(Messages::kFrameworkStarted);
  ASSERT_EQ(gReceived.size(), 1u);
  EXPECT_EQ(gReceived[0].first, "[TRACK] [warning] [W29001] [Received empty image from image source. Tracking finished]\n");
  EXPECT_EQ(gReceived[0].second, LOG::Warning);
  // The history still holds both lines; removing the callback only stops delivery.
  EXPECT_EQ(LOG::getAllLogMessages().size(), 2u);
}

TEST_F(LoggerTest, ConcurrentLoggingKeepsWholeLines) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) Logger::getInstance().log(Messages::kFrameworkStarted);
    });
  for (auto& t : threads) t.join();
  const auto all = LOG::getAllLogMessages();
  // 800 lines come from four threads; the history keeps the newest 100, and each must equal one
  // whole line, not pieces of two.
  ASSERT_EQ(all.size(), 100u);
  for (const auto& line : all) EXPECT_EQ(line, "[TRACK] [info] [I20000] [Tracking framework started]\n");
}

}  // namespace
