/*
 * Checks the directory functions against real temporary directories and the path functions on
 * plain strings. Error cases compare the whole message, so the wording and the path named in it
 * are part of what is tested. The helper name tests sit right at the 255-byte limit, where the
 * name switches to its shortened form.
 */
#include "sys/dir.hpp"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "scratch.hpp"

namespace sys {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

TEST(MakeDirsBelow, MakesWhatIsMissingAndUndoesIt) {
  TempDir dir;
  const std::string base = dir.path().string();
  fs::create_directory(dir.path() / "a");
  std::vector<std::string> created;
  ASSERT_TRUE(make_dirs_below(base, "a/b/c", &created).ok());
  // a existed before the call, so it is missing from the list and the undo cannot remove it.
  EXPECT_EQ(created, (std::vector<std::string>{base + "/a/b", base + "/a/b/c"}));
  testsupport::write_file(dir.path() / "a/b/keep", "");
  remove_empty_dirs(created);  // c goes; b holds a file and stays
  EXPECT_FALSE(fs::exists(dir.path() / "a/b/c"));
  EXPECT_TRUE(fs::exists(dir.path() / "a/b/keep"));
}

TEST(MakeDirsBelow, RefusesSymbolicLinksAndFilesOnTheWay) {
  TempDir dir, outside;
  const std::string base = dir.path().string();
  // The link leads to an existing directory, so following it would succeed; the emptiness check at
  // the end shows that nothing was made through it.
  fs::create_directory_symlink(outside.path(), dir.path() / "link");
  testsupport::write_file(dir.path() / "file", "");
  EXPECT_EQ(make_dirs_below(base, "link/x").error().chain(),
            "`" + base + "/link` is a symbolic link; refusing to write through it");
  EXPECT_EQ(make_dirs_below(base, "file/x").error().chain(),
            "create directory `" + base + "/file`: Not a directory");
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST(ListDir, ListsEntriesWithTheirTypesWithoutFollowingLinks) {
  TempDir dir;
  const std::string base = dir.path().string();
  fs::create_directory(dir.path() / "d");
  testsupport::write_file(dir.path() / "f", "");
  fs::create_directory_symlink(dir.path() / "d", dir.path() / "l");
  auto listed = list_dir(base);
  ASSERT_TRUE(listed.ok());
  // The file system gives entries in no fixed order; sorting by name makes the indexes below mean
  // d, f and l.
  std::sort(listed->begin(), listed->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].type, EntryType::Directory);
  EXPECT_EQ((*listed)[1].type, EntryType::Regular);
  EXPECT_EQ((*listed)[2].type, EntryType::Symlink);
  // The target of l is a real directory, so this error can only come from refusing to follow the
  // link.
  EXPECT_EQ(list_dir(base + "/l").error().chain(),
            "open directory `" + base + "/l`: Not a directory");
}

TEST(Paths, ParentAndFileName) {
  EXPECT_EQ(parent_of("a/b/c"), "a/b");
  EXPECT_EQ(parent_of("/c"), "/");
  EXPECT_EQ(parent_of("c"), ".");
  EXPECT_EQ(file_name_of("a/b/c"), "c");
  EXPECT_EQ(file_name_of("c"), "c");
  EXPECT_EQ(dirs_below("/w", "/w/a/b/f"), "a/b");
  EXPECT_EQ(dirs_below("/w", "/w/f"), "");
  EXPECT_EQ(dirs_below("/w", "/wx/a/f"), "");
}

TEST(Paths, HelperFileNamesStayWithinTheLimit) {
  EXPECT_EQ(helper_file_name(".", "billing", ".lock"), ".billing.lock");
  // 1 + 249 + 5 is exactly 255, the longest name kept whole.
  EXPECT_EQ(helper_file_name(".", std::string(249, 'a'), ".lock"), "." + std::string(249, 'a') + ".lock");
  // Too long: the head that fits, "~" and the hash of the whole name.
  for (std::size_t n : {250u, 255u}) {
    std::string a = helper_file_name(".", std::string(n, 'a'), ".lock");
    EXPECT_EQ(a.size(), kNameMax);
    // 234 characters cover the dot, the 232 bytes kept of the name and the "~"; the 16 hash digits
    // and the suffix fill the rest.
    EXPECT_EQ(a.substr(0, 234), "." + std::string(232, 'a') + "~");
    EXPECT_TRUE(a.ends_with(".lock"));
  }
  // Names that share the head stay apart.
  EXPECT_NE(helper_file_name(".", std::string(250, 'a'), ".lock"),
            helper_file_name(".", std::string(249, 'a') + "b", ".lock"));
  // Both names keep the same head of 232 letters, so only the hash of the full name tells them
  // apart.
  EXPECT_NE(helper_file_name(".", std::string(250, 'a'), ".lock"),
            helper_file_name(".", std::string(251, 'a'), ".lock"));
  // Read back: the whole name, or the head a shortened one kept.
  EXPECT_EQ(helper_file_stem(".billing.lock", ".", ".lock"), "billing");
  // The hash cannot be turned back into the lost tail, so only the head is returned.
  EXPECT_EQ(helper_file_stem(helper_file_name(".", std::string(251, 'a'), ".lock"), ".", ".lock"),
            std::string(232, 'a'));
  // In turn: too short, without the prefix, with another suffix, and with nothing between prefix
  // and suffix.
  for (std::string_view other : {".lock", "billing.lock", ".billing.tmp", "..lock"})
    EXPECT_EQ(helper_file_stem(other, ".", ".lock"), std::nullopt) << other;
}

}  // namespace
}  // namespace sys
