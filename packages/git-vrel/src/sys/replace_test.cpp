/*
 * Checks whole-file replacement through its results on disk: the new content, what else is left in
 * the directory, and the error text. It also pins down which names count as temporary files.
 */
#include "sys/replace.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "scratch.hpp"

namespace sys {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  // Directory iteration has no fixed order, so sorting makes the lists comparable.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ReplaceFile, ReplacesWholeAndLeavesNothingBeside) {
  TempDir dir;
  // A name at the file-name limit less the room a lock file takes beside it:
  // the temporary file's name must not grow with it.
  const std::string name(249, 'n');
  const std::string path = (dir.path() / name).string();
  // The first write of the first round creates the file; every later one replaces an existing
  // file.
  for (auto durability : {Durability::Flushed, Durability::Unflushed}) {
    ASSERT_TRUE(replace_file(path, "one\n", durability).ok());
    ASSERT_TRUE(replace_file(path, "two\n", durability).ok());
    EXPECT_EQ(testsupport::read_file(path), "two\n");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{name});
  }
}

TEST(ReplaceFile, ASymbolicLinkAtTheTargetIsReplacedNotFollowed) {
  TempDir dir, outside;
  testsupport::write_file(outside.path() / "target", "keep\n");
  // The rename acts on the directory entry, so the link itself gives way and the file it points to
  // keeps its content.
  fs::create_symlink(outside.path() / "target", dir.path() / "v");
  ASSERT_TRUE(replace_file((dir.path() / "v").string(), "new\n").ok());
  EXPECT_FALSE(fs::is_symlink(dir.path() / "v"));
  EXPECT_EQ(testsupport::read_file(dir.path() / "v"), "new\n");
  EXPECT_EQ(testsupport::read_file(outside.path() / "target"), "keep\n");
}

TEST(ReplaceFile, FailuresNameThePathAndLeaveNoTemporaryFile) {
  TempDir dir;
  const std::string root = dir.path().string();
  fs::create_directory(dir.path() / "sub");
  testsupport::write_file(dir.path() / "sub/inner", "x");
  // Creating and writing the temporary file succeeds here; only the rename fails, since a file
  // cannot take the place of a directory. The listing below shows that the destructor then removed
  // the temporary file.
  EXPECT_EQ(replace_file(root + "/sub", "x").error().chain(), "replace `" + root + "/sub`: Is a directory");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"sub"});
  // The parent directory is missing, so the very first open fails. Only a name collision is
  // retried, and this error is reported at once.
  EXPECT_EQ(replace_file(root + "/none/f", "x").error().chain(),
            "create temporary file in `" + root + "/none`: No such file or directory");
}

TEST(ReplaceFile, TemporaryNames) {
  // A match needs a dot, ten lowercase letters or digits and ".tmp", 15 characters in all. The
  // near misses have 7, 9 or 11 characters in the middle, capitals, no leading dot or another
  // suffix.
  for (auto [name, want] : {std::pair{".k3j2h4g5f6.tmp", true}, {".billing.tmp", false}, {".tmp", false},
                            {".k3j2h4g5f.tmp", false}, {".k3j2h4g5f6x.tmp", false}, {".K3J2H4G5F6.tmp", false},
                            {"xk3j2h4g5f6.tmp", false}, {".k3j2h4g5f6.lock", false}})
    EXPECT_EQ(is_temp_name(name), want) << name;
  TempDir dir;
  auto made = TempFile::create_in(dir.path().string());
  ASSERT_TRUE(made.ok());
  // Ties the check to the names create_in really makes, so the two cannot drift apart unnoticed.
  EXPECT_TRUE(is_temp_name(fs::path(made->path()).filename().string())) << made->path();
}

}  // namespace
}  // namespace sys
