#include "git/stat_clean.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>

#include "git/repository.hpp"
#include "scratch.hpp"

namespace git {
namespace {

namespace fs = std::filesystem;

bool check_holds(const testsupport::ScratchRepo& r) {
  auto repo = Repository::open_at(r.root().string());
  EXPECT_TRUE(repo.ok());
  if (!repo.ok()) return false;
  auto check = StatCleanCheck::prepare(*repo);
  return check && check->holds();
}

// The index written again a clock tick (a few milliseconds) after the
// files, with every entry's file times and its cached trees.
void settle(testsupport::ScratchRepo& r) {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  r.git({"read-tree", "HEAD"});
  r.git({"update-index", "-q", "--refresh"});
}

// A committed tree whose files all changed a while before the index was
// last written, as after any checkout that is not in the same clock tick.
void committed_and_settled(testsupport::ScratchRepo& r) {
  r.write("a.txt", "a\n");
  r.write("dir/b.txt", "b\n");
  r.write("dir/deep/c.sh", "c\n");
  r.git({"update-index", "--add", "--chmod=+x", "dir/deep/c.sh"});
  fs::permissions(r.root() / "dir/deep/c.sh", fs::perms::owner_exec, fs::perm_options::add);
  fs::create_symlink("a.txt", r.root() / "link");
  r.commit_all("init");
  settle(r);
}

struct Case {
  const char* name;
  std::function<void(testsupport::ScratchRepo&)> change;
  bool holds;
};

// Whenever the check holds, `git status` reports nothing: the check only
// ever saves asking. Each change below is one Git reports (or one the
// check cannot tell from the index), and each makes it say no.
TEST(StatCleanCheck, HoldsOnlyWhereGitStatusReportsNothing) {
  const std::vector<Case> cases = {
      {"settled clean tree", [](auto&) {}, true},
      {"edited, same size", [](auto& r) { r.write("dir/b.txt", "B\n"); }, false},
      {"edited, times put back",
       [](auto& r) {
         const auto when = fs::last_write_time(r.root() / "a.txt");
         r.write("a.txt", "A\n");
         fs::last_write_time(r.root() / "a.txt", when);
       },
       false},
      {"mode changed",
       [](auto& r) { fs::permissions(r.root() / "a.txt", fs::perms::owner_exec, fs::perm_options::add); }, false},
      {"deleted", [](auto& r) { fs::remove(r.root() / "dir/b.txt"); }, false},
      {"file replaced by a link",
       [](auto& r) {
         fs::remove(r.root() / "dir/b.txt");
         fs::create_symlink("../a.txt", r.root() / "dir/b.txt");
       },
       false},
      {"leading directory replaced by a link",
       [](auto& r) {
         fs::rename(r.root() / "dir/deep", r.root() / "moved");
         fs::create_symlink("../moved", r.root() / "dir/deep");
       },
       false},
      {"staged edit",
       [](auto& r) {
         r.write("a.txt", "staged\n");
         r.git({"add", "a.txt"});
       },
       false},
      {"HEAD moved to the same tree",
       [](auto& r) {
         r.git({"commit", "-q", "--allow-empty", "-m", "empty"});
         r.git({"reset", "-q", "--soft", "HEAD~1"});
       },
       true},
      {"HEAD moved under a settled index",
       [](auto& r) {
         r.write("a.txt", "A\n");
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
         r.git({"commit", "-q", "-am", "edit"});
         r.git({"reset", "-q", "--soft", "HEAD~1"});
       },
       false},
      {"intent to add",
       [](auto& r) {
         r.write("new.txt", "n\n");
         r.git({"add", "-N", "new.txt"});
       },
       false},
      {"assume unchanged",
       [](auto& r) {
         r.git({"update-index", "--assume-unchanged", "a.txt"});
       },
       false},
      {"skip worktree",
       [](auto& r) {
         r.git({"update-index", "--skip-worktree", "a.txt"});
       },
       false},
      {"file newer than the index",
       [](auto& r) {
         fs::last_write_time(r.root() / "a.txt", fs::file_time_type::clock::now() + std::chrono::hours(1));
         r.git({"update-index", "--refresh"});
       },
       false},
      {"conflict", [](auto& r) { r.merge_conflict("m.txt", "base\n", "ours\n", "theirs\n"); }, false},
      {"no index file", [](auto& r) { fs::remove(r.root() / ".git" / "index"); }, false},
  };
  for (const auto& c : cases) {
    testsupport::ScratchRepo r;
    committed_and_settled(r);
    c.change(r);
    const bool holds = check_holds(r);
    EXPECT_EQ(holds, c.holds) << c.name;
    if (holds) {
      EXPECT_EQ(r.git({"status", "--porcelain=v1", "-z", "-uno"}), "") << c.name;
    }
  }
}

// How often a check told that it does not hold, and whether it held.
std::pair<int, bool> doubts_and_holds(const testsupport::ScratchRepo& r) {
  auto repo = Repository::open_at(r.root().string());
  EXPECT_TRUE(repo.ok());
  auto check = StatCleanCheck::prepare(*repo);
  EXPECT_TRUE(check);
  if (!repo.ok() || !check) return {0, false};
  int doubts = 0;
  const bool holds = check->holds([&] { ++doubts; });
  return {doubts, holds};
}

// The entries are looked at in runs by several threads, each run starting
// where a walk over the file noted it; a version 4 index stores each path
// against the one before, which a run must start from.
TEST(StatCleanCheck, LooksAtEveryEntryOfALargeIndex) {
  for (const char* version : {"2", "4"}) {
    SCOPED_TRACE(version);
    testsupport::ScratchRepo r;
    for (int i = 0; i < 3000; ++i) r.write("d" + std::to_string(i % 7) + "/f" + std::to_string(i), "x\n");
    r.commit_all("init");
    settle(r);
    r.git({"update-index", "--index-version", version});
    EXPECT_EQ(doubts_and_holds(r), std::make_pair(0, true));
    // The last entry in index order, which the last run holds; then one in
    // the middle as well: either way the caller is told once.
    std::string listed = r.git({"ls-files", "-z"});
    listed.pop_back();
    r.write(listed.substr(listed.rfind('\0') + 1), "y\n");
    EXPECT_EQ(doubts_and_holds(r), std::make_pair(1, false));
    r.write("d2/f1500", "y\n");
    EXPECT_EQ(doubts_and_holds(r), std::make_pair(1, false));
  }
}

}  // namespace
}  // namespace git
