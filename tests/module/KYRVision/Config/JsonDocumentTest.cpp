/*
 * Tests cover the JSON helpers: each in-place edit returns whether it applied and leaves the
 * document untouched when its shape is wrong; parsing refuses empty, malformed or overly deep
 * text; file writers report failed opens, writes and empty text; and text reading strips tabs and
 * carriage returns. Each edit case parses its document, applies its edit, then compares both the
 * returned flag and the serialized document against the expected values.
 */
#include "KYRVision/Config/JsonDocument.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "KYRVision/Config/TextFile.h"
#include "support/TestSupport.h"

using namespace KYRVision;

namespace {

// A parse failure is recorded but the value is still returned, so the case runs on and also fails
// its later comparison.
picojson::value Parse(const std::string& text) {
  picojson::value value;
  EXPECT_TRUE(ParseJsonText(value, text)) << text;
  return value;
}

}  // namespace

TEST(JsonDocument, EditsRefuseWrongShapesWithoutThrowing) {
  const picojson::value nine(9.0);
  // Each case pairs an edit closure with the flag it must return and the serialization expected
  // afterwards, whether or not the edit applied.
  struct Case {
    const char* what;
    std::string document;
    std::function<bool(picojson::value&)> edit;
    bool result;
    std::string after;
  } cases[] = {
      {"set element", R"({"a":[1,2]})", [&](auto& d) { return JsonSetArrayElement(d, 1, "a", nine); }, true,
       R"({"a":[1,9]})"},
      {"set past the end", R"({"a":[1,2]})", [&](auto& d) { return JsonSetArrayElement(d, 2, "a", nine); }, false,
       R"({"a":[1,2]})"},
      {"set in a non-array", R"({"a":1})", [&](auto& d) { return JsonSetArrayElement(d, 0, "a", nine); }, false,
       R"({"a":1})"},
      {"set in a non-object", "[1]", [&](auto& d) { return JsonSetArrayElement(d, 0, "a", nine); }, false, "[1]"},
      {"set in null member", R"({"a":null})", [&](auto& d) { return JsonSetArrayElement(d, 0, "a", nine); }, false,
       R"({"a":null})"},
      {"erase", R"({"a":1,"b":2})", [](auto& d) { return JsonEraseKey(d, "a"); }, true, R"({"b":2})"},
      {"erase missing", R"({"b":2})", [](auto& d) { return JsonEraseKey(d, "a"); }, false, R"({"b":2})"},
      {"erase in array", "[1]", [](auto& d) { return JsonEraseKey(d, "a"); }, false, "[1]"},
      {"append creates", "{}", [&](auto& d) { return JsonAppendToArray(d, "a", nine, false); }, true, R"({"a":[9]})"},
      {"append to null", R"({"a":null})", [&](auto& d) { return JsonAppendToArray(d, "a", nine, false); }, true,
       R"({"a":[9]})"},
      {"append to scalar", R"({"a":1})", [&](auto& d) { return JsonAppendToArray(d, "a", nine, false); }, false,
       R"({"a":1})"},
      {"append check only, present", R"({"a":1})", [&](auto& d) { return JsonAppendToArray(d, "a", nine, true); },
       true, R"({"a":1})"},
      {"append check only, missing", "{}", [&](auto& d) { return JsonAppendToArray(d, "a", nine, true); }, false,
       "{}"},
      {"replace with array", R"({"a":"x"})",
       [&](auto& d) { return JsonReplaceWithArray(d, "a", {nine, picojson::value("y")}); }, true,
       R"({"a":[9,"y"]})"},
      {"replace with nothing", R"({"a":"x","b":1})", [](auto& d) { return JsonReplaceWithArray(d, "a", {}); }, true,
       R"({"b":1})"},
      {"replace missing", "{}", [&](auto& d) { return JsonReplaceWithArray(d, "a", {nine}); }, false, "{}"},
  };
  for (const auto& c : cases) {
    // Labels any failure with the case name, since all cases share one loop.
    SCOPED_TRACE(c.what);
    picojson::value document = Parse(c.document);
    EXPECT_EQ(c.edit(document), c.result);
    EXPECT_EQ(SerializeJson(document), c.after);
  }
  // A default value is null: appending to it fails, and it serializes to an empty string.
  picojson::value null;
  EXPECT_FALSE(JsonAppendToArray(null, "a", nine, false));
  EXPECT_EQ(SerializeJson(null), "");
}

TEST(JsonDocument, ParseRefusesEmptyInvalidAndTooDeepTexts) {
  picojson::value value;
  EXPECT_FALSE(ParseJsonText(value, ""));
  EXPECT_FALSE(ParseJsonText(value, "{\"a\" 1}"));
  // 100000 opening brackets must be refused as too deep rather than parsed.
  EXPECT_FALSE(ParseJsonText(value, std::string(100000, '[')));
  EXPECT_TRUE(ParseJsonText(value, " [1, {\"a\": \"b\"}] "));
}

TEST(JsonDocument, WritersReportFailures) {
  KYRTest::TempDir dir;
  EXPECT_TRUE(WriteJsonFile(Parse(R"({"a":[1,2]})"), dir.file("out.json")));
  EXPECT_EQ(ReadTextFile(dir.file("out.json")), R"({"a":[1,2]})");
  // A null document is not written.
  EXPECT_FALSE(WriteJsonFile(picojson::value(), dir.file("null.json")));
  EXPECT_FALSE(WriteTextFile("x", dir.file("missing/out.txt")));
  // Empty text counts as a failure, not as an empty file.
  EXPECT_FALSE(WriteTextFile("", dir.file("empty.txt")));
  EXPECT_FALSE(WriteTextFile("x", ""));
  // On systems that have /dev/full, writes to it fail for lack of space. The writer must therefore
  // check the write itself, not just the open.
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_FALSE(WriteTextFile("x", "/dev/full"));  // the open works, the write fails
  }
}

TEST(TextFile, ReadJoinsLinesAndDropsTabsAndCarriageReturns) {
  KYRTest::TempDir dir;
  ASSERT_TRUE(WriteTextFile("a\tb\r\nc", dir.file("t.txt")));
  // "a\tb\r\nc" reads as "abc": tabs and carriage returns are removed and lines are joined with no
  // separator. A missing file or an empty path reads as an empty string.
  EXPECT_EQ(ReadTextFile(dir.file("t.txt")), "abc");
  EXPECT_EQ(ReadTextFile(dir.file("missing.txt")), "");
  EXPECT_EQ(ReadTextFile(""), "");
}
