/*
 * Checks lookups in a work tree against real repositories built on disk for each test. Files,
 * links and FIFOs are laid out first, then the repository is opened and queried, and errors are
 * compared by kind, OS code or full text. The first three tests cover path rules, the
 * per-directory memo and entries that are neither file nor link. The last two cover bare
 * repositories with configuration values, and the promisor probe from a main and a linked work
 * tree.
 */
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

// Takes the repository out of its result without checking for an error, so it suits only paths the
// test has just made into a repository.
git::Repository open(const fs::path& p) { return std::move(git::Repository::open_at(p).value()); }

TEST(GitWorktree, ReadsStayInsideTheWorkTree) {
  ScratchRepo r;
  TempDir outside;
  testsupport::write_file(outside.path() / "secret", "s\n");
  r.write("a/b.txt", "bytes\n");
  // The four links cover a target beside the link, a file outside, a directory outside and a
  // directory inside, so leaf links and links in a leading directory are told apart.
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
  // Each string breaks one rule for relative paths: empty, absolute, a parent step, a dot
  // component, a doubled slash, and the Git directory itself. Two of them would reach an existing
  // file if they were merely normalised.
  for (const char* bad : {"", "/etc/passwd", "a/../a/b.txt", "./a/b.txt", "a//b.txt", ".git/config"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(git::read_worktree_bytes(repo, bad).error().kind(), types::ErrorKind::Io);
  }
  EXPECT_EQ(git::read_worktree_bytes(repo, "missing").error().chain(),
            "open `" + r.root().string() + "/missing`: No such file or directory");
}

// A memo over one root answers for each path what a look of its own
// gives, paths in one directory sharing the directory's answer.
TEST(GitWorktree, LeadingDirectoriesRememberedPerDirectory) {
  ScratchRepo r;
  TempDir outside;
  fs::create_directories(outside.path() / "d");
  r.write("a/b/f", "x\n");
  r.write("file", "x\n");
  fs::create_directory_symlink(outside.path(), r.root() / "a/link");
  const std::string root = r.root().string();
  git::LeadingDirsMemo memo(root);
  // The first round fills the memo and the second is answered from it, so a wrong stored answer
  // shows up as well as a wrong first look.
  for (int round = 0; round < 2; ++round)
    for (const char* path :
         {"top", "a/b/f", "a/b/g", "a/f", "a/link/d/f", "a/link/f", "file/f", "missing/f", "a/missing/f", "a/b/c/f"}) {
      SCOPED_TRACE(path);
      EXPECT_EQ(memo.of(path), git::leading_dirs_of(root, path));
    }
  struct stat st;
  // The calls move from a/b to a, then to the root and back to a/b, so a directory handle kept
  // from the previous call must be exchanged each time.
  ASSERT_TRUE(memo.lstat("a/b/f", st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_TRUE(memo.lstat("a/link", st) && S_ISLNK(st.st_mode)) << "a link is not followed";
  EXPECT_TRUE(memo.lstat("file", st) && S_ISREG(st.st_mode));
  EXPECT_FALSE(memo.lstat("a/b/none", st));
  EXPECT_FALSE(memo.lstat("a/link/d", st)) << "nothing beyond a link";
  // The handle work of the calls above must leave the remembered answers as they were.
  EXPECT_EQ(memo.of("a/link/d/f"), git::LeadingDirs::Link);
  EXPECT_EQ(memo.of("file/f"), git::LeadingDirs::Missing);
  EXPECT_TRUE(memo.are_real("a/b/g"));
}

TEST(GitWorktree, AnythingButAFileOrLinkIsRefusedWithoutWaiting) {
  ScratchRepo r;
  r.write("d/f.txt", "x\n");
  ASSERT_EQ(::mkfifo((r.root() / "fifo").c_str(), 0600), 0);
  auto repo = open(r.root());
  // A FIFO opened for reading would wait for a writer forever.
  for (const char* path : {"fifo", "d"}) {
    SCOPED_TRACE(path);
    // Reading the entry succeeds and reports the kind; only the call that must deliver bytes turns
    // that kind into an error.
    EXPECT_EQ(git::read_worktree_entry(repo, path).value().kind, git::WorktreeEntry::Kind::Other);
    EXPECT_EQ(git::read_worktree_bytes(repo, path).error().chain(),
              fmt::format("open `{}/{}`: not a regular file", r.root().string(), path));
  }
  // A regular file standing where a directory is needed makes the path absent, not a failure.
  EXPECT_EQ(git::read_worktree_entry(repo, "d/f.txt/x").value().kind, git::WorktreeEntry::Kind::Missing);
}

TEST(GitWorktree, BareRepositoryAndConfig) {
  ScratchRepo r({"--bare"});
  auto repo = open(r.root());
  EXPECT_EQ(git::work_dir(repo).error().chain(), "git: bare repositories are not supported");
  EXPECT_EQ(git::read_worktree_bytes(repo, "a").error().chain(), "git: bare repositories are not supported");
  EXPECT_EQ(git::config_string(repo, "git-vrel.dir"), std::nullopt);
  // With two values under one key the later one is returned, and its invalid byte comes back as
  // the three-byte UTF-8 replacement character.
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
  // The file is empty because its name alone decides the answer. It lies in the main repository,
  // yet the linked work tree must see it too.
  r.write(".git/objects/info/promisor-remote", "");
  EXPECT_TRUE(git::promisor_active(main_repo));
  EXPECT_TRUE(git::promisor_active(linked_repo));
  // With the directory itself gone the probe answers false.
  fs::remove_all(r.root() / ".git/objects/info");
  EXPECT_FALSE(git::promisor_active(main_repo));
}

}  // namespace
