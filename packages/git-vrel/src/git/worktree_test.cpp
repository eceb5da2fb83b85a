#include "git/worktree.hpp"

#include <filesystem>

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
  EXPECT_EQ(git::read_worktree_bytes(repo, "a/link").value(), "bytes\n");
  EXPECT_EQ(git::read_worktree_bytes(repo, "out").error().kind(), types::ErrorKind::Io);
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
