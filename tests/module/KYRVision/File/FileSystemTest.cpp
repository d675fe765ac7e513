/*
 * Checks the file-system helpers against a real temporary folder that the fixture rebuilds for
 * each test. The tests cover listing files and folders, filtering by regular expressions that must
 * match the whole path, type queries that follow symbolic links, and creating and removing trees.
 * The fixture mixes regular files, a sub-folder whose name ends in .png, a link to a file and a
 * link to a folder, so a listing can only sort them apart by entry type. The tests without the
 * fixture cover the string helpers, which need no folder.
 */
#include "KYRVision/File/FileSystem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace KYRVision;

namespace {

// Writing one byte leaves a regular file; the temporary stream closes the file at the end of the
// statement.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// A folder with files, a sub-folder, a link to a file and a link to a folder.
class FolderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // "img10.png" falls between "img1.png" and "img2.png" only in plain character order, so the
    // expected lists below pin that order rather than a numeric one.
    for (const char* name : {"img1.png", "img10.png", "img2.png", "notes.txt"}) Touch(mDir.file(name));
    // The folder ends in .png, so a pattern on the extension alone cannot exclude it; only the
    // entry-type check can.
    fs::create_directory(mDir.file("sub.png"));
    Touch(mDir.file("sub.png/inner.png"));
    fs::create_symlink(mDir.file("img1.png"), mDir.file("link.png"));
    fs::create_directory_symlink(mDir.file("sub.png"), mDir.file("dirlink.png"));
  }
  KYRTest::TempDir mDir;
};


TEST_F(FolderFixture, ListFilesSkipsFoldersAndLinksToFolders) {
  // Neither sub.png nor its inner.png appears, so this listing stays at the top level. The result
  // is compared without sorting, so it must already come back in order.
  auto files = ListFiles(mDir.path(), "", true);
  const std::vector<std::string> expected = {mDir.file("img1.png"), mDir.file("img10.png"), mDir.file("img2.png"),
                                             mDir.file("link.png"), mDir.file("notes.txt")};
  EXPECT_EQ(files, expected);
}

TEST_F(FolderFixture, ListFilesPatternMustMatchTheWholePath) {
  // The pattern sees the full path, so a bare extension pattern matches nothing.
  EXPECT_TRUE(ListFiles(mDir.path(), "\\.png", true).empty());
  // A leading ".*" lets the pattern cover the folder part of the path; link.png is kept because
  // its target is a regular file.
  const auto pngs = ListFiles(mDir.path(), ".*\\.png", true);
  const std::vector<std::string> expected = {mDir.file("img1.png"), mDir.file("img10.png"), mDir.file("img2.png"),
                                             mDir.file("link.png")};
  EXPECT_EQ(pngs, expected);
  // An invalid pattern matches nothing and does not throw.
  EXPECT_TRUE(ListFiles(mDir.path(), "([", true).empty());
}

TEST_F(FolderFixture, ListDirectoriesFindsFoldersAndLinksToFolders) {
  auto folders = ListDirectories(mDir.path());
  // Sorting first keeps the comparison independent of the order in which ListDirectories returns
  // entries.
  std::sort(folders.begin(), folders.end());
  const std::vector<std::string> expected = {mDir.file("dirlink.png"), mDir.file("sub.png")};
  EXPECT_EQ(folders, expected);
}

TEST_F(FolderFixture, PathQueriesFollowLinksAndNeverThrow) {
  struct Case {
    std::string path;
    bool directory;
    bool regular;
  } cases[] = {
      {mDir.path(), true, false},
      {mDir.file("img1.png"), false, true},
      {mDir.file("link.png"), false, true},
      {mDir.file("dirlink.png"), true, false},
      {mDir.file("missing"), false, false},
      {mDir.file("img1.png/below"), false, false},  // parent is a file
      {"", false, false},
  };
  // Each path is checked by both queries, so a path must fail IsDirectory and IsRegularFile alike
  // to count as neither.
  for (const auto& c : cases) {
    EXPECT_EQ(IsDirectory(c.path), c.directory) << c.path;
    EXPECT_EQ(IsRegularFile(c.path), c.regular) << c.path;
  }
}

TEST_F(FolderFixture, ListingAMissingFolderOrAFileIsEmpty) {
  // A missing folder and a path naming a file both give an empty list rather than an error.
  EXPECT_TRUE(ListFiles(mDir.file("missing")).empty());
  EXPECT_TRUE(ListFiles(mDir.file("img1.png")).empty());
  EXPECT_TRUE(ListDirectories(mDir.file("img1.png")).empty());
}

TEST_F(FolderFixture, CreateDirectoriesReportsWhetherItCreated) {
  // The intermediate folders a and a/b are made along the way, and true reports that something was
  // created.
  EXPECT_TRUE(CreateDirectories(mDir.file("a/b/c")));
  EXPECT_TRUE(IsDirectory(mDir.file("a/b/c")));
  EXPECT_FALSE(CreateDirectories(mDir.file("a/b/c")));        // already there
  EXPECT_FALSE(CreateDirectories(mDir.file("img1.png/sub")));  // parent is a file: no throw
  // An empty path creates nothing and reports false.
  EXPECT_FALSE(CreateDirectories(""));
}

TEST_F(FolderFixture, RemoveAllRemovesTreesAndReportsNothingRemoved) {
  // A non-empty tree goes in one call. A second call on the same path finds nothing and reports
  // false.
  EXPECT_TRUE(RemoveAll(mDir.file("sub.png")));
  EXPECT_FALSE(IsDirectory(mDir.file("sub.png")));
  EXPECT_FALSE(RemoveAll(mDir.file("sub.png")));
  EXPECT_TRUE(RemoveAll(mDir.file("notes.txt")));
  EXPECT_FALSE(IsRegularFile(mDir.file("notes.txt")));
}

TEST(FileSystem, FilterByRegexKeepsWholeMatchesInOrder) {
  // "x.png.bak" contains ".png" but is dropped, because the whole string must match; the survivors
  // keep their input order.
  std::vector<std::string> texts = {"a.png", "b.jpg", "c.png", "x.png.bak"};
  FilterByRegex(texts, ".*\\.png");
  EXPECT_EQ(texts, (std::vector<std::string>{"a.png", "c.png"}));
  // An invalid pattern empties the vector instead of throwing.
  FilterByRegex(texts, "[");
  EXPECT_TRUE(texts.empty());
}

TEST(FileSystem, ConcatenationAddsNoSeparator) {
  EXPECT_EQ(ConcatPath("out/Record", "_1"), "out/Record_1");
  EXPECT_EQ(ConcatPathSuffix("target/TRACK_A", ".json"), "target/TRACK_A.json");
}

TEST(FileSystem, TimestampIsEightDigitsUnderscoreSixDigits) {
  const std::string stamp = MakeTimestamp();
  // Only the shape is checked, since the value depends on when the test runs.
  EXPECT_TRUE(std::regex_match(stamp, std::regex("[0-9]{8}_[0-9]{6}"))) << stamp;
}

TEST(FileSystem, TempDirectoryExists) { EXPECT_TRUE(IsDirectory(GetTempDirectory())); }

}  // namespace
