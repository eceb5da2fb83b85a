#include "git/worktree.hpp"

#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "git/config.hpp"
#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchRepo;
using testsupport::TempDir;

git::Repository open(const fs::path& p) { return std::move(git::Repository::open_at(p).value()); }

TEST(GitWorktree, ReadsStayInsideTheWorkTree) {
  ScratchRepo r;
  TempDir outside;
  testsupport::write_file(outside.path() / "secret", "s\n");
  r.write("a/b.txt", "bytes\n");
  fs::create_symlink("b.txt", r.root() / "a/link");
  fs::create_symlink(outside.path() / "secret", r.root() / "out");
  fs::create_symlink(outside.path(), r.root() / "dirlink");
  fs::create_symlink("a", r.root() / "alias");
  auto repo = open(r.root());
  EXPECT_EQ(git::work_dir(repo).value(), r.root().string());
  EXPECT_EQ(git::read_worktree_bytes(repo, "a/b.txt").value(), "bytes\n");
  // A link is its target text, as Git stores it: never followed, inside the
  // work tree or out of it.
  EXPECT_EQ(git::read_worktree_bytes(repo, "a/link").value(), "b.txt");
  EXPECT_EQ(git::read_worktree_bytes(repo, "out").value(), (outside.path() / "secret").string());
  // A path beyond a symbolic link counts as absent, even one that stays inside.
  EXPECT_EQ(git::read_worktree_bytes(repo, "dirlink/secret").error().os_code(), ENOENT);
  EXPECT_EQ(git::read_worktree_bytes(repo, "alias/b.txt").error().os_code(), ENOENT);
  for (const char* bad : {"", "/etc/passwd", "a/../a/b.txt", "./a/b.txt", "a//b.txt", ".git/config"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(git::read_worktree_bytes(repo, bad).error().kind(), types::ErrorKind::Io);
  }
  EXPECT_EQ(git::read_worktree_bytes(repo, "missing").error().chain(),
            "open `" + r.root().string() + "/missing`: No such file or directory");
}

TEST(GitWorktree, AnythingButAFileOrLinkIsRefusedWithoutWaiting) {
  ScratchRepo r;
  r.write("d/f.txt", "x\n");
  ASSERT_EQ(::mkfifo((r.root() / "fifo").c_str(), 0600), 0);
  auto repo = open(r.root());
  // A FIFO opened for reading would wait for a writer forever.
  for (const char* path : {"fifo", "d"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(git::read_worktree_entry(repo, path).value().kind, git::WorktreeEntry::Kind::Other);
    EXPECT_EQ(git::read_worktree_bytes(repo, path).error().chain(),
              fmt::format("open `{}/{}`: not a regular file", r.root().string(), path));
  }
  EXPECT_EQ(git::read_worktree_entry(repo, "d/f.txt/x").value().kind, git::WorktreeEntry::Kind::Missing);
}

TEST(GitWorktree, BareRepositoryAndConfig) {
  ScratchRepo r({"--bare"});
  auto repo = open(r.root());
  EXPECT_EQ(git::work_dir(repo).error().chain(), "git: bare repositories are not supported");
  EXPECT_EQ(git::read_worktree_bytes(repo, "a").error().chain(), "git: bare repositories are not supported");
  EXPECT_EQ(git::config_string(repo, "git-vrel.dir"), std::nullopt);
  r.git({"config", "git-vrel.dir", "first"});
  r.git({"config", "--add", "git-vrel.dir", "last\xff"});
  EXPECT_EQ(git::config_string(repo, "git-vrel.dir"), "last\xEF\xBF\xBD");
}

TEST(GitWorktree, PromisorProbeUsesTheCommonDirectory) {
  ScratchRepo r;
  r.commit_all("c");
  TempDir linked_parent;
  fs::path linked = linked_parent.path() / "wt";
  r.git({"worktree", "add", "-q", linked.string()});
  auto main_repo = open(r.root());
  auto linked_repo = open(linked);
  EXPECT_FALSE(git::promisor_active(main_repo));
  r.write(".git/objects/info/promisor-remote", "");
  EXPECT_TRUE(git::promisor_active(main_repo));
  EXPECT_TRUE(git::promisor_active(linked_repo));
  fs::remove_all(r.root() / ".git/objects/info");
  EXPECT_FALSE(git::promisor_active(main_repo));
}

}  // namespace
