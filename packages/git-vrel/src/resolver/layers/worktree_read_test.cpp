/*
 * Runs read_worktree_normalized on scratch repositories and compares the bytes or the error it
 * returns. Each test writes its files, attributes or configuration, opens a handle and passes it
 * along with its own FilterProcessMap. The first test takes its expected bytes from Git, the
 * others mostly from literals. The driver test keeps one map across many calls, because what the
 * map remembers between them is what it checks.
 */
#include "resolver/layers/worktree_read.hpp"

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "git/repository.hpp"
#include "resolver/layers/lfs.hpp"
#include "filters.hpp"
#include "scratch.hpp"

namespace resolver::layers::worktree {
namespace {

using testsupport::fixture_filter;
using testsupport::stored_by_git;

namespace fs = std::filesystem;
using testsupport::ScratchRepo;

// EXPECT rather than ASSERT, because a GoogleTest ASSERT returns without a value and cannot be
// used in a function that returns one.
git::Repository open(const ScratchRepo& repo) {
  auto r = git::Repository::open_at(repo.root().string());
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

// Each character becomes its own byte followed by a zero byte, so "a\n" gives FF FE 61 00 0A 00.
// That is right only for code points below 256.
std::string utf16le_with_bom(std::string_view ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

TEST(WorktreeRead, ProducesWhatGitStores) {
  // The rot13 case can match although the reader smudges and Git cleans, because the rotation is
  // its own inverse. The UTF-16 case overwrites bytes 4 and 5, the unit after the mark and the
  // `h`, with E9 00, so the text holds a non-ASCII letter. Contents with NUL bytes pass an
  // explicit length, or the string would end at the first one.
  const testsupport::StoredFormCase cases[] = {
      {"autocrlf true", {{"core.autocrlf", "true"}}, "", "a.txt", "one\r\ntwo\r\n"},
      {"autocrlf input", {{"core.autocrlf", "input"}}, "", "a.txt", "one\r\ntwo\r\nlast"},
      {"eol=crlf", {}, "*.c eol=crlf\n", "m.c", "int\r\nmain\r\n"},
      {"text", {}, "*.t text\n", "x.t", "a\r\nb\n"},
      {"-text", {{"core.autocrlf", "true"}}, "*.n -text\n", "x.n", "a\r\nb\r\n"},
      {"auto text, binary content", {{"core.autocrlf", "true"}}, "", "b.dat", std::string("a\r\n\0b\r\n", 7)},
      {"ident", {}, "*.i ident\n", "v.i", "rev $Id: 0123456789 $ here\n"},
      {"UTF-16 working-tree-encoding before CR LF",
       {},
       "*.u16 text working-tree-encoding=UTF-16\n",
       "w.u16",
       utf16le_with_bom("h\xC3\r\ni\r\n").replace(4, 2, "\xE9\x00", 2)},
      {"custom process filter",
       {{"filter.rot13.process", fixture_filter("rot13")}},
       "*.r filter=rot13\n",
       "s.r",
       "Hello, World\n"},
      {"LFS", {}, "", "big.bin", std::string("\x89PNG\r\n\x1A\n\0\0\0", 11), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchRepo repo;
    testsupport::set_up(repo, c);
    std::string expected = stored_by_git(repo, c.path);

    git::Repository handle = open(repo);
    // A new map for each case, so no driver started in one scratch repository serves another.
    FilterProcessMap filters;
    auto got = read_worktree_normalized(handle, filters, c.path);
    ASSERT_TRUE(got.ok()) << got.error().chain();
    // An LFS file reads as its real content; Git stores its pointer.
    EXPECT_EQ(c.lfs ? lfs::lfs_canonical_pointer(*got) : *got, expected);
  }
}

TEST(WorktreeRead, ContentGitRefusesToReencodeIsReadAsItIs) {
  ScratchRepo repo;
  repo.write(".gitattributes", "*.le working-tree-encoding=UTF16LE\n*.u16 working-tree-encoding=utf-16\n");
  std::string with_bom = utf16le_with_bom("a\n");
  // Drops the two bytes of the mark and leaves the four bytes of text.
  std::string without_bom = with_bom.substr(2);
  repo.write("bom.le", with_bom);      // a byte-order mark where the name fixes the order
  repo.write("nobom.u16", without_bom);  // none where it is needed
  git::Repository handle = open(repo);
  FilterProcessMap filters;
  for (const auto& [path, bytes] : {std::pair{"bom.le", with_bom}, std::pair{"nobom.u16", without_bom}}) {
    // Confirms that Git itself refuses the content, so the read below really takes the path where
    // conversion fails and the raw bytes come back.
    EXPECT_NE(repo.git_result({"hash-object", "-w", "--path=" + std::string(path), path}).exit_code, 0) << path;
    auto got = read_worktree_normalized(handle, filters, path);
    ASSERT_TRUE(got.ok()) << path;
    EXPECT_EQ(*got, bytes) << path;
  }
}

TEST(WorktreeRead, MissingFilesAndPathsBelowLinksReadEmpty) {
  ScratchRepo repo;
  repo.write(".gitattributes", "*.r filter=rot13\n");
  repo.git({"config", "filter.rot13.process", fixture_filter("rot13")});
  testsupport::TempDir outside;
  testsupport::write_file(outside.path() / "secret.txt", "secret\n");
  fs::create_directory_symlink(outside.path(), repo.root() / "out");
  git::Repository handle = open(repo);
  FilterProcessMap filters;
  // `gone.r` has a configured driver, yet the missing entry returns before the driver would be
  // started. `out/secret.txt` exists on disk, but only through the link, so its content must not
  // appear.
  for (std::string path : {"gone.txt", "gone.r", "out/secret.txt", "../x", ".git/config"}) {
    auto r = read_worktree_normalized(handle, filters, path);
    ASSERT_TRUE(r.ok()) << path;
    EXPECT_EQ(*r, "") << path;
  }
}

TEST(WorktreeRead, ALinkReadsAsItsTargetAndADirectoryIsAnError) {
  ScratchRepo repo;
  fs::create_directories(repo.root() / "dir");
  // The target does not exist in this repository; the read needs only the link's text and does not
  // follow it.
  fs::create_symlink("docs/a.md", repo.root() / "link");
  git::Repository handle = open(repo);
  FilterProcessMap filters;
  auto link = read_worktree_normalized(handle, filters, "link");
  ASSERT_TRUE(link.ok());
  EXPECT_EQ(*link, "docs/a.md");
  auto dir = read_worktree_normalized(handle, filters, "dir");
  ASSERT_FALSE(dir.ok());
  EXPECT_TRUE(dir.error().is(types::ErrorKind::Io));
}

TEST(WorktreeRead, CustomDriversStartOnceAndFailuresAreFilterFailed) {
  ScratchRepo repo;
  testsupport::TempDir logs;
  std::string good_log = (logs.path() / "good").string(), bad_log = (logs.path() / "bad").string();
  repo.write(".gitattributes", "*.r filter=rot13\n*.b filter=broken\n");
  repo.write("a.r", "abc\n");
  repo.write("b.r", "xyz\n");
  repo.write("c.b", "c\n");
  git::Repository handle = open(repo);
  FilterProcessMap filters;

  // Nothing set up: no filter, the file as it is. Set up without a process:
  // refused on every call, and nothing remembered.
  EXPECT_EQ(*read_worktree_normalized(handle, filters, "a.r"), "abc\n");
  // A smudge command alone makes rot13 count as a filter, so the file is no longer read as it is,
  // but there is no process command to start and the read fails.
  repo.git({"config", "filter.rot13.smudge", "cat"});
  for (int i = 0; i < 2; ++i) {
    auto r = read_worktree_normalized(handle, filters, "a.r");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "filter not implemented: rot13");
  }
  // The failed lookup left no entry, which is why the process command configured next takes effect
  // with this same map.
  EXPECT_TRUE(filters.empty());

  repo.git({"config", "filter.rot13.process", fixture_filter("rot13 '" + good_log + "'")});
  repo.git({"config", "filter.broken.process", fixture_filter("bad-welcome '" + bad_log + "'")});
  EXPECT_EQ(*read_worktree_normalized(handle, filters, "a.r"), "nop\n");
  EXPECT_EQ(*read_worktree_normalized(handle, filters, "b.r"), "klm\n");
  // One start line after two reads: the second file went through the process kept in the map.
  EXPECT_EQ(testsupport::read_file(good_log), "start\n");

  // A driver that fails its handshake is not started again.
  for (int i = 0; i < 2; ++i) {
    auto r = read_worktree_normalized(handle, filters, "c.b");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "filter not implemented: broken");
  }
  // Still one line after two failures, since the second call found the failed start in the map.
  EXPECT_EQ(testsupport::read_file(bad_log), "start\n");
}

TEST(WorktreeRead, ABareRepositoryIsRefused) {
  ScratchRepo bare({"--bare"});
  auto handle = git::Repository::open_at(bare.root().string());
  ASSERT_TRUE(handle.ok());
  FilterProcessMap filters;
  // The work tree is checked before the path, so `a` need not exist.
  auto r = read_worktree_normalized(*handle, filters, "a");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), "git: bare repositories are not supported");
}

}  // namespace
}  // namespace resolver::layers::worktree
