#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "KYRSDK/ObjectTracker/Target/TargetHeader.h"
#include "TargetFixtures.h"
#include "support/TestSupport.h"

using namespace KYRSDK;

namespace {

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

}  // namespace

// Every number is read exactly (bit for bit, sign of zero included) or
// refused, as a missing reading or as a header that does not load; none is
// misread. Integers are taken only from numbers written
// without fraction or exponent, and only when they fit.
TEST(TargetHeader, NumbersAreReadExactlyOrRefused) {
  using Limits = std::numeric_limits<double>;
  const struct {
    const char* text;
    std::optional<double> number;
    std::optional<std::int64_t> integer;
    std::optional<std::uint64_t> unsignedInteger;
  } cases[] = {
      {"2344222.00000000005000000000000004e-355", std::nullopt, std::nullopt, std::nullopt},  // below every double
      {"1e-400", std::nullopt, std::nullopt, std::nullopt},
      {"0e100", 0.0, std::nullopt, std::nullopt},
      {"0.00000000000000000000000", 0.0, std::nullopt, std::nullopt},
      {"-0.0e-999", -0.0, std::nullopt, std::nullopt},
      {"1e400", std::nullopt, std::nullopt, std::nullopt},
      {"-1e400", std::nullopt, std::nullopt, std::nullopt},
      {"-0", -0.0, 0, std::nullopt},
      {"4.9e-324", Limits::denorm_min(), std::nullopt, std::nullopt},
      {"2.2250738585072014e-308", Limits::min(), std::nullopt, std::nullopt},
      {"1.7976931348623157e308", Limits::max(), std::nullopt, std::nullopt},
      {"-1.7976931348623157e308", Limits::lowest(), std::nullopt, std::nullopt},
      {"0.1", 0.1, std::nullopt, std::nullopt},
      {"0.10000000149011612", double(0.1f), std::nullopt, std::nullopt},
      {"-9223372036854775808", -9223372036854775808.0, std::numeric_limits<std::int64_t>::min(), std::nullopt},
      {"18446744073709551615", 18446744073709551615.0, std::nullopt, std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", 18446744073709551616.0, std::nullopt, std::nullopt},
      {"15", 15.0, 15, 15u},
  };
  KYRTest::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    KYRTest::WriteText(dir.file("header.json"), std::string("{\"value0\": {\"n\": ") + c.text + "}}");
    std::vector<TargetHeaderMember> members;
    if (!ReadTargetHeader(dir.file("header.json"), members)) {
      EXPECT_FALSE(c.number);
      continue;
    }
    ASSERT_EQ(members.size(), 1u);
    const TargetHeaderMember& n = members[0];
    EXPECT_FALSE(n.mText);
    ASSERT_EQ(n.mNumber.has_value(), c.number.has_value());
    if (c.number) {
      EXPECT_TRUE(SameBits(*n.mNumber, *c.number)) << *n.mNumber;
    }
    EXPECT_EQ(n.mInteger, c.integer);
    EXPECT_EQ(n.mUnsigned, c.unsignedInteger);
  }
}

// The fields are the members of the root's first member, in file order,
// with the members of nested objects three levels down; arrays keep nothing,
// and later root members are ignored.
TEST(TargetHeader, ReadsTheFirstMemberObjectOnly) {
  KYRTest::TempDir dir;
  const std::string path = dir.file("header.json");
  KYRTest::WriteText(path, R"({"any": {"a": "text", "b": {"c": 1, "x": {"y": {"z": 2}}}, "d": [2, {"e": 3}],
                                        "f": true, "g": null, "h": 7},
                               "value1": {"z": 9}})");
  std::vector<TargetHeaderMember> members;
  ASSERT_TRUE(ReadTargetHeader(path, members));
  ASSERT_EQ(members.size(), 6u);
  const char* keys[] = {"a", "b", "d", "f", "g", "h"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(members[i].mKey, keys[i]);
  EXPECT_EQ(members[0].mText, "text");
  for (int i = 1; i < 5; ++i) EXPECT_FALSE(members[i].mText || members[i].mNumber) << keys[i];
  EXPECT_EQ(members[5].mInteger, 7);
  EXPECT_EQ(FindHeaderMember(members, "h"), &members[5]);
  EXPECT_EQ(FindHeaderMember(members, "z"), nullptr);
  ASSERT_EQ(members[1].mMembers.size(), 2u);
  EXPECT_EQ(members[1].mMembers[0].mInteger, 1);
  const TargetHeaderMember* y = FindHeaderMember(members[1].mMembers[1].mMembers, "y");
  ASSERT_NE(y, nullptr);
  EXPECT_TRUE(y->mMembers.empty());  // a fourth level is not kept
  EXPECT_TRUE(members[2].mMembers.empty());

  // A whole object file gives the root's own members.
  ASSERT_TRUE(ReadJsonObjectFile(path, members));
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[1].mKey, "value1");
  EXPECT_EQ(members[1].mMembers.at(0).mInteger, 9);

  const char* refused[] = {
      "",
      "[]",
      "\"value0\"",
      "{}",
      "{\"value0\": 1}",
      "{\"value0\": [1]}",
      "{\"value0\": {}",
      "{\"value0\": {\"n\": NaN}}",
      "{\"value0\": {\"n\": 01}}",
      "{\"value0\": {}} x",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    KYRTest::WriteText(path, text);
    members.assign(1, TargetHeaderMember());
    EXPECT_FALSE(ReadTargetHeader(path, members));
    EXPECT_TRUE(members.empty());
  }
}
