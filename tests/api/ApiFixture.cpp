/*
 * Shared helpers for the interface tests: LoggedTexts and LoggedCodes read the logger's history
 * back oldest first, and ApiTest gives each test a data folder with two targets and a fresh
 * framework.
 */
#include "ApiFixture.h"

#include "KYRSDK/ObjectTracker/Target/ImageTargetFiles.h"
#include "Logger.h"
#include "KYRSDK/ObjectTracker/Target/QRCodeTargetFiles.h"
#include "module/KYRSDK/ObjectTracker/Target/TargetFixtures.h"

namespace KYRTest {

std::vector<std::string> LoggedTexts() {
  std::vector<std::string> lines = HALVORN::LOG::getAllLogMessages();
  std::vector<std::string> texts;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->rfind("[TRACK]", 0) != 0) continue;  // the "no message yet" answer, not a logged line
    // Searching from just past the first "] [" finds the second one, so "[TRACK] [error] [E12102]
    // [text]" becomes "[E12102] [text]"; the reverse loop turns the newest-first history into
    // oldest first.
    const std::size_t start = it->find("] [", it->find("] [") + 1);
    std::string text = start == std::string::npos ? *it : it->substr(start + 2);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    texts.push_back(text);
  }
  return texts;
}

std::vector<int> LoggedCodes() {
  std::vector<int> codes;
  for (const std::string& text : LoggedTexts())
    if (text.size() > 2 && text[0] == '[') codes.push_back(std::atoi(text.c_str() + 2));
  return codes;
}

void ApiTest::SetUp() {
  const QRSymbol symbol = RenderQRSymbol(6, 3);
  WriteQRCodeTarget(mData.path(), "qr",
                    QRHeaderText({"\"Version\": 2", "\"Target Name\": \"qr\"", "\"Target Width (m)\": 0.15",
                                  "\"Target Height (m)\": 0.15", "\"Pixel per Block\": 6"}),
                    symbol.image);
  ASSERT_TRUE(KYRSDK::saveImageTarget(mData.path(), MakeImageTarget("picture")));
  mFramework = std::make_unique<HALVORN::TrackingFramework>();
}

void ApiTest::TearDown() { mFramework.reset(); }

void ApiTest::InitializeWith(const std::vector<std::string>& names) {
  ASSERT_TRUE(mFramework->setTargetDataPath(mData.path()));
  ASSERT_TRUE(mFramework->setTargetNames(names));
  ASSERT_TRUE(mFramework->initialize()) << ::testing::PrintToString(LoggedTexts());
  // Cleared only after initialisation succeeds, so a test's LoggedCodes hold only the lines that
  // test causes.
  HALVORN::Logger::getInstance().clearHistory();
}

}  // namespace KYRTest
