/*
 * Tests cover the property registry. Each Property registers itself by name in the registry passed
 * to its constructor. Loading a JSON file matches keys of objects at any nesting depth against
 * property names, checks each value's type and int32 range, and applies nothing if any check
 * fails. Duplicate keys, unreadable paths and nesting past kMaxJsonDepth reject the file. Printing
 * follows name order, lookup needs both name and type, and copies keep each set's registry bound
 * to its own members. The last test checks which keys the JSON loader records.
 */
#include "KYRVision/Config/PropertyRegistry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "KYRVision/Config/JsonPropertyLoader.h"
#include "support/TestSupport.h"

using namespace KYRVision;

namespace {

// One property of each type, registered out of name order.
struct Settings {
  // The registry must be declared first: members are initialised in declaration order, and every
  // Property constructor below receives it.
  PropertyRegistry mRegistry;
  Property<bool> mFlag{mRegistry, "Flag", false, "a switch"};
  Property<std::int32_t> mCount{mRegistry, "Count", 3, "a count"};
  Property<double> mScale{mRegistry, "Tracker.Scale", 0.5, "a factor"};
  Property<std::string> mName{mRegistry, "Name", "none", "a text"};
  Property<std::vector<std::int32_t>> mResolution{mRegistry, "Resolution", {0, 0}, "a size"};
  Property<std::vector<double>> mGains{mRegistry, "Gains", {1.0}, "factors"};
  Property<std::vector<std::string>> mTags{mRegistry, "Tags", {""}, "texts"};

  Settings() = default;
  // Delegating to the default constructor registers this object's own properties in this object's
  // registry. Only values are then copied across.
  Settings(const Settings& other) : Settings() { mRegistry.copyValuesFrom(other.mRegistry); }
  Settings& operator=(const Settings& other) {
    // Assignment copies values alone and leaves each property registered where it already is.
    mRegistry.copyValuesFrom(other.mRegistry);
    return *this;
  }
};

// Binary mode keeps the CRLF test bytes untranslated. The temporary stream is flushed and closed
// at the end of its statement, so the file is complete before it is loaded and the directory
// outlives the load.
bool LoadText(Settings& settings, const std::string& text) {
  KYRTest::TempDir dir;
  std::ofstream(dir.file("settings.json"), std::ios::binary) << text;
  return settings.mRegistry.loadFromFile(dir.file("settings.json"));
}

// Builds depth copies of open, then inner, then depth copies of close; Nested("[", "1", "]", 2)
// gives "[[1]]". An empty close produces unterminated text.
std::string Nested(const std::string& open, const std::string& inner, const std::string& close, int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

// Objects nested `depth` deep around `inner`, each level under its own key.
std::string NestedObjects(const std::string& inner, int depth) {
  std::string text;
  // Each level has its own key ("k0", "k1", …) so that the duplicate-key rule, which also spans
  // different objects, does not reject the text before the depth rule is reached.
  for (int i = 0; i < depth; ++i) text += "{\"k" + std::to_string(i) + "\":";
  return text + inner + std::string(depth, '}');
}

struct LoadCase {
  const char* what;
  std::string json;
  bool loads;
  std::function<void(const Settings&)> check;  // runs on the result either way
};

// Asserts the defaults declared in Settings; every failed load must leave exactly these values.
void Unchanged(const Settings& s) {
  EXPECT_FALSE(s.mFlag.mValue);
  EXPECT_EQ(s.mCount.mValue, 3);
  EXPECT_EQ(s.mScale.mValue, 0.5);
  EXPECT_EQ(s.mName.mValue, "none");
  EXPECT_EQ(s.mResolution.mValue, (std::vector<std::int32_t>{0, 0}));
  EXPECT_EQ(s.mGains.mValue, (std::vector<double>{1.0}));
  EXPECT_EQ(s.mTags.mValue, (std::vector<std::string>{""}));
}

}  // namespace

TEST(PropertyRegistry, LoadsPropertyFilesByKeyText) {
  // Keys match by exact text at any object depth, so "Tracker.Scale" matches only that literal
  // key. Keys inside arrays are skipped, and a non-object top level loads nothing yet succeeds. On
  // depth, kMaxJsonDepth - 1 wrapping objects plus the inner object, or one object plus
  // kMaxJsonDepth - 1 arrays, give kMaxJsonDepth levels and load. One more level refuses the whole
  // file.
  const LoadCase cases[] = {
      {"every type at top level",
       R"({"Flag": true, "Count": 7, "Tracker.Scale": 0.25, "Name": "cam", "Resolution": [640, 480],
           "Gains": [0.5, 2], "Tags": ["a", "b"]})",
       true,
       [](const Settings& s) {
         // The first case fills every type at once; integer JSON numbers such as 2 are accepted
         // for doubles.
         EXPECT_TRUE(s.mFlag.mValue);
         EXPECT_EQ(s.mCount.mValue, 7);
         EXPECT_EQ(s.mScale.mValue, 0.25);
         EXPECT_EQ(s.mName.mValue, "cam");
         EXPECT_EQ(s.mResolution.mValue, (std::vector<std::int32_t>{640, 480}));
         EXPECT_EQ(s.mGains.mValue, (std::vector<double>{0.5, 2.0}));
         EXPECT_EQ(s.mTags.mValue, (std::vector<std::string>{"a", "b"}));
       }},
      {"nesting is ignored", R"({"camera": {"Intrinsic": {"Resolution": [640, 480]}}})", true,
       [](const Settings& s) { EXPECT_EQ(s.mResolution.mValue, (std::vector<std::int32_t>{640, 480})); }},
      {"dots are not paths", R"({"Tracker": {"Scale": 2}})", true, Unchanged},
      {"missing keys keep values", R"({"Other": 1})", true, Unchanged},
      {"top-level array", R"([{"Count": 9}, {"Count": 9}])", true, Unchanged},
      {"top-level number", "5", true, Unchanged},
      {"keys inside arrays neither count nor load", R"({"list": [{"Count": 1}, {"Count": 2}], "Name": "x"})", true,
       [](const Settings& s) {
         // Count keeps its default because its keys sit inside array elements, while the top-level
         // Name still loads.
         EXPECT_EQ(s.mCount.mValue, 3);
         EXPECT_EQ(s.mName.mValue, "x");
       }},
      {"int truncates toward zero", R"({"Count": 2.9, "Resolution": [-2.9, 480.9]})", true,
       [](const Settings& s) {
         // Doubles truncate toward zero for int fields: 2.9 gives 2 and -2.9 gives -2.
         EXPECT_EQ(s.mCount.mValue, 2);
         EXPECT_EQ(s.mResolution.mValue, (std::vector<std::int32_t>{-2, 480}));
       }},
      {"int32 limits", R"({"Count": -2147483648, "Resolution": [2147483647.9]})", true,
       [](const Settings& s) {
         // The range check follows truncation: 2147483647.9 truncates to INT32_MAX and loads,
         // while 2147483648 is rejected further down.
         EXPECT_EQ(s.mCount.mValue, INT32_MIN);
         EXPECT_EQ(s.mResolution.mValue, (std::vector<std::int32_t>{INT32_MAX}));
       }},
      {"arrays take the file's length", R"({"Resolution": [1, 2, 3], "Gains": []})", true,
       [](const Settings& s) {
         // An array takes the file's length in place of the default's, and an empty array is
         // allowed.
         EXPECT_EQ(s.mResolution.mValue, (std::vector<std::int32_t>{1, 2, 3}));
         EXPECT_TRUE(s.mGains.mValue.empty());
       }},
      {"tabs vanish and line breaks join", "{\"Na\nme\": \"a\tb\",\r\n\"Count\":\n1}", true,
       [](const Settings& s) {
         // The newline inside the key vanishes, so "Na" and "me" join into "Name", and the tab in
         // the value vanishes, giving "ab".
         EXPECT_EQ(s.mName.mValue, "ab");
         EXPECT_EQ(s.mCount.mValue, 1);
       }},
      {"key twice in one object", R"({"Count": 1, "Count": 2})", false, Unchanged},
      {"key twice in different objects", R"({"a": {"x": 1}, "b": {"x": 2}, "Count": 5})", false, Unchanged},
      {"key at two levels", R"({"Name": "a", "b": {"Name": "c"}})", false, Unchanged},
      {"int above int32", R"({"Count": 2147483648})", false, Unchanged},
      {"int below int32", R"({"Count": -2147483649})", false, Unchanged},
      {"int array element above int32", R"({"Resolution": [640, 1e10]})", false, Unchanged},
      {"number beyond double", R"({"Tracker.Scale": 1e400})", false, Unchanged},
      {"bool given as number", R"({"Flag": 1})", false, Unchanged},
      {"int given as string", R"({"Count": "4"})", false, Unchanged},
      {"double given as bool", R"({"Tracker.Scale": true})", false, Unchanged},
      {"string given as number", R"({"Name": 3})", false, Unchanged},
      {"array given a scalar", R"({"Resolution": "640x480"})", false, Unchanged},
      {"int array with a string", R"({"Resolution": [640, "480"]})", false, Unchanged},
      {"double array with null", R"({"Gains": [1, null]})", false, Unchanged},
      {"string array with a number", R"({"Tags": ["a", 1]})", false, Unchanged},
      // Count precedes Flag in name order: a failure later must not leave it loaded.
      {"failure leaves nothing half loaded", R"({"Count": 9, "Flag": 1})", false, Unchanged},
      {"syntax error", R"({"Count": })", false, Unchanged},
      {"unterminated", R"({"Count": 4)", false, Unchanged},
      {"trailing garbage", R"({"Count": 4} x)", false, Unchanged},
      {"empty file", "", false, Unchanged},
      {"white space only", " \n ", false, Unchanged},
      {"objects nested to the limit", NestedObjects("{\"Count\": 4}", kMaxJsonDepth - 1), true,
       [](const Settings& s) { EXPECT_EQ(s.mCount.mValue, 4); }},
      {"objects nested past the limit", NestedObjects("{\"Count\": 4}", kMaxJsonDepth), false, Unchanged},
      {"arrays nested to the limit", "{\"x\": " + Nested("[", "1", "]", kMaxJsonDepth - 1) + ", \"Count\": 4}", true,
       [](const Settings& s) { EXPECT_EQ(s.mCount.mValue, 4); }},
      {"arrays nested past the limit", "{\"x\": " + Nested("[", "1", "]", kMaxJsonDepth) + ", \"Count\": 4}", false,
       Unchanged},
      {"deep arrays", "{\"Count\": " + Nested("[", "1", "]", 100000) + "}", false, Unchanged},
      {"deep objects inside an array", "{\"x\": [" + NestedObjects("1", 100000) + "]}", false, Unchanged},
      {"deep unterminated", Nested("{\"a\":[", "", "", 50000), false, Unchanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh Settings per case starts every check from the defaults; check runs whether or not
    // the load succeeded.
    Settings settings;
    EXPECT_EQ(LoadText(settings, c.json), c.loads);
    c.check(settings);
  }
}

TEST(PropertyRegistry, RefusesPathsThatAreNotRegularFiles) {
  KYRTest::TempDir dir;
  Settings settings;
  // A directory, a missing file and an empty path are all refused, and no value changes.
  EXPECT_FALSE(settings.mRegistry.loadFromFile(dir.path()));
  EXPECT_FALSE(settings.mRegistry.loadFromFile(dir.file("missing.json")));
  EXPECT_FALSE(settings.mRegistry.loadFromFile(""));
  Unchanged(settings);
}

TEST(PropertyRegistry, PrintsEveryPropertyInNameOrder) {
  Settings settings;
  settings.mCount.mValue = 4;
  settings.mTags.mValue = {"a", "b"};
  std::ostringstream out;
  // printAll returns the same stream so calls can be chained.
  EXPECT_EQ(&settings.mRegistry.printAll(out), &out);
  // Lines are sorted by name, so Tracker.Scale comes last. Bools print as 0 or 1, and array
  // elements each end with a space, so Tags' default {""} prints as "( )".
  EXPECT_EQ(out.str(),
            "Count, TypeInt, default (3), current (4)\n"
            "Flag, TypeBool, default (0), current (0)\n"
            "Gains, TypeFloatArray, default (1 ), current (1 )\n"
            "Name, TypeString, default (none), current (none)\n"
            "Resolution, TypeIntArray, default (0 0 ), current (0 0 )\n"
            "Tags, TypeStringArray, default ( ), current (a b )\n"
            "Tracker.Scale, TypeFloat, default (0.5), current (0.5)\n");
}

TEST(PropertyRegistry, FindsByNameAndType) {
  Settings settings;
  EXPECT_EQ(settings.mRegistry.size(), 7u);
  // Lookup needs the exact, case-sensitive name and the registered type; any mismatch yields
  // nullptr.
  EXPECT_EQ(settings.mRegistry.find<std::int32_t>("Count"), &settings.mCount);
  EXPECT_EQ(settings.mRegistry.find<double>("Count"), nullptr);
  EXPECT_EQ(settings.mRegistry.find<std::int32_t>("count"), nullptr);
}

TEST(PropertyRegistry, LaterPropertyOfTheSameNameWins) {
  PropertyRegistry registry;
  Property<double> first(registry, "Length", 1.0, "first");
  // Registering an already registered name replaces the entry, so the later property is the only
  // one found.
  Property<double> second(registry, "Length", 0.053, "second");
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry.find<double>("Length"), &second);
}

// Copies, assignments and resets must leave each set's registry pointing at
// its own members, or a later load would write into another (maybe dead) set.
TEST(PropertyRegistry, CopiedAndResetSetsLoadIntoThemselves) {
  KYRTest::TempDir dir;
  const std::string file = dir.file("settings.json");
  // The temporary stream closes at the end of the statement, so the file is complete before either
  // load.
  std::ofstream(file) << R"({"Count": 11})";

  auto original = std::make_unique<Settings>();
  original->mName.mValue = "copied";
  original->mGains.mValue = {4.0, 5.0};
  Settings copy(*original);
  // Destroying the source proves the copy no longer refers to it.
  original.reset();  // the copy must not refer to the destroyed source
  EXPECT_EQ(copy.mName.mValue, "copied");
  EXPECT_EQ(copy.mGains.mValue, (std::vector<double>{4.0, 5.0}));
  ASSERT_TRUE(copy.mRegistry.loadFromFile(file));
  EXPECT_EQ(copy.mCount.mValue, 11);
  EXPECT_EQ(copy.mRegistry.find<std::int32_t>("Count"), &copy.mCount);

  // The temporary's values are assigned and the temporary is then destroyed; the next load must
  // still write into copy's own members.
  copy = Settings();  // reset to defaults
  Unchanged(copy);
  ASSERT_TRUE(copy.mRegistry.loadFromFile(file));
  EXPECT_EQ(copy.mCount.mValue, 11);
  // Name is back at its default because the assignment reset it and the file holds only Count.
  EXPECT_EQ(copy.mName.mValue, "none");
}

TEST(JsonPropertyLoader, RecordsNestedKeysButNotKeysInsideArrays) {
  JsonPropertyLoader loader;
  ASSERT_TRUE(loader.parse(R"({"a": {"b": 1, "c": [{"d": 2}]}, "e": null})"));
  std::vector<std::string> keys;
  for (const auto& entry : loader.keys()) keys.push_back(entry.first);
  // Keys of nested objects (b, c) are recorded, keys inside array elements (d) are not, and a null
  // value (e) still counts.
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c", "e"}));
  // Each entry maps a key to a pointer to its JSON value.
  EXPECT_EQ(loader.keys().find("b")->second->get<double>(), 1.0);
  EXPECT_FALSE(loader.parse("{"));
  // A failed parse also clears the keys recorded by the previous parse.
  EXPECT_TRUE(loader.keys().empty());
}
