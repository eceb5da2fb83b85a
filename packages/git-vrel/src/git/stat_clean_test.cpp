#include "git/stat_clean.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "git/repository.hpp"
#include "scratch.hpp"

namespace git {
namespace {

namespace fs = std::filesystem;

using Paths = std::set<std::string>;

// The check's answer, as a set of paths.
std::optional<Paths> check_answer(const testsupport::ScratchRepo& r) {
  auto repo = Repository::open_at(r.root().string());
  EXPECT_TRUE(repo.ok());
  if (!repo.ok()) return std::nullopt;
  auto check = StatCleanCheck::prepare(*repo);
  if (!check) return std::nullopt;
  auto told = check->tell();
  if (!told) return std::nullopt;
  auto modified = modified_after_reading(*repo, std::move(*told));
  if (!modified) return std::nullopt;
  return Paths(modified->begin(), modified->end());
}

// The paths `git status` reports changed in the work tree; every record
// must have nothing in the index column.
// As the status probe asks: without the optional lock, Git leaves the index
// as it is (refreshing it would write it anew, and a file modified in the
// second of the old index would then no longer be one).
Paths git_status_worktree(testsupport::ScratchRepo& r) {
  const std::string out = r.git({"--no-optional-locks", "status", "--porcelain=v1", "-z", "-uno"});
  Paths paths;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\0', at);
    const std::string record = out.substr(at, end - at);
    EXPECT_EQ(record.substr(0, 1), " ") << record;
    EXPECT_NE(record.substr(1, 1), " ") << record;
    paths.insert(record.substr(3));
    at = end + 1;
  }
  return paths;
}

// Every tracked file (a link too) last modified a minute ago.
void age_files(testsupport::ScratchRepo& r) {
  const std::string listed = r.git({"ls-files", "-z"});
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 60;
  times[1] = times[0];
  for (std::size_t at = 0; at < listed.size();) {
    const std::size_t end = listed.find('\0', at);
    const fs::path path = r.root() / listed.substr(at, end - at);
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    at = end + 1;
  }
}

// The index written again in a later second than any file was modified
// in, with every entry's file times and its cached trees.
void settle(testsupport::ScratchRepo& r) {
  age_files(r);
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
  std::optional<Paths> answer;  // none: the check cannot tell
};

const std::optional<Paths> kNoAnswer;

// Whenever the check answers, `git status` reports exactly that: the check
// only ever saves asking. Each change below is one Git reports, told from
// the index where Git tells it unread (a new size) and left to Git where
// only Git can judge it.
TEST(StatCleanCheck, AnswersOnlyWhatGitStatusReports) {
  const std::vector<Case> cases = {
      {"settled clean tree", [](auto&) {}, Paths{}},
      {"edited, same size", [](auto& r) { r.write("dir/b.txt", "B\n"); }, kNoAnswer},
      {"edited, another size", [](auto& r) { r.write("dir/b.txt", "bigger\n"); }, Paths{"dir/b.txt"}},
      {"two edited to another size, one newer than the index",
       [](auto& r) {
         r.write("a.txt", "");
         r.write("dir/deep/c.sh", "c\nc\n");
         fs::last_write_time(r.root() / "dir/deep/c.sh", fs::file_time_type::clock::now() + std::chrono::hours(1));
       },
       Paths{"a.txt", "dir/deep/c.sh"}},
      {"link retargeted, another length",
       [](auto& r) {
         fs::remove(r.root() / "link");
         fs::create_symlink("dir/b.txt", r.root() / "link");
       },
       Paths{"link"}},
      {"one of another size, one of the same size",
       [](auto& r) {
         r.write("a.txt", "longer\n");
         r.write("dir/b.txt", "B\n");
       },
       kNoAnswer},
      {"another size under entries with no cached times",
       [](auto& r) {
         r.git({"read-tree", "HEAD"});
         r.write("a.txt", "longer\n");
       },
       kNoAnswer},
      {"edited, times put back",
       [](auto& r) {
         const auto when = fs::last_write_time(r.root() / "a.txt");
         r.write("a.txt", "A\n");
         fs::last_write_time(r.root() / "a.txt", when);
       },
       kNoAnswer},
      {"mode changed",
       [](auto& r) { fs::permissions(r.root() / "a.txt", fs::perms::owner_exec, fs::perm_options::add); }, kNoAnswer},
      {"deleted", [](auto& r) { fs::remove(r.root() / "dir/b.txt"); }, kNoAnswer},
      {"file replaced by a link",
       [](auto& r) {
         fs::remove(r.root() / "dir/b.txt");
         fs::create_symlink("../a.txt", r.root() / "dir/b.txt");
       },
       kNoAnswer},
      {"leading directory replaced by a link",
       [](auto& r) {
         fs::rename(r.root() / "dir/deep", r.root() / "moved");
         fs::create_symlink("../moved", r.root() / "dir/deep");
       },
       kNoAnswer},
      {"staged edit",
       [](auto& r) {
         r.write("a.txt", "staged\n");
         r.git({"add", "a.txt"});
       },
       kNoAnswer},
      {"HEAD moved to the same tree",
       [](auto& r) {
         r.git({"commit", "-q", "--allow-empty", "-m", "empty"});
         r.git({"reset", "-q", "--soft", "HEAD~1"});
       },
       Paths{}},
      {"HEAD moved under a settled index",
       [](auto& r) {
         r.write("a.txt", "A\n");
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
         r.git({"commit", "-q", "-am", "edit"});
         r.git({"reset", "-q", "--soft", "HEAD~1"});
       },
       kNoAnswer},
      {"intent to add",
       [](auto& r) {
         r.write("new.txt", "n\n");
         r.git({"add", "-N", "new.txt"});
       },
       kNoAnswer},
      {"assume unchanged",
       [](auto& r) {
         r.git({"update-index", "--assume-unchanged", "a.txt"});
       },
       kNoAnswer},
      {"skip worktree",
       [](auto& r) {
         r.git({"update-index", "--skip-worktree", "a.txt"});
       },
       kNoAnswer},
      {"file newer than the index",
       [](auto& r) {
         fs::last_write_time(r.root() / "a.txt", fs::file_time_type::clock::now() + std::chrono::hours(1));
         r.git({"update-index", "--refresh"});
       },
       Paths{}},
      {"conflict", [](auto& r) { r.merge_conflict("m.txt", "base\n", "ours\n", "theirs\n"); }, kNoAnswer},
      {"no index file", [](auto& r) { fs::remove(r.root() / ".git" / "index"); }, kNoAnswer},
  };
  for (const auto& c : cases) {
    testsupport::ScratchRepo r;
    committed_and_settled(r);
    c.change(r);
    const std::optional<Paths> answer = check_answer(r);
    EXPECT_EQ(answer, c.answer) << c.name;
    if (answer) {
      EXPECT_EQ(*answer, git_status_worktree(r)) << c.name;
    }
  }
}

// Git reads again a file modified in the second its index was written,
// however long before the index within that second: read as it is stored,
// such a file is unchanged where its bytes are the staged blob's. Git may
// read it otherwise than when it cached the file's times: here a rule makes
// it convert the line endings of a file committed with CR LF, and only Git
// can tell then.
TEST(StatCleanCheck, LeavesToGitAFileModifiedInTheSecondOfTheIndex) {
  testsupport::ScratchRepo r;
  const auto second_of = [](const fs::path& path) {
    struct ::stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mtim.tv_sec;
  };
  // The file written and committed within one second: the index caches its
  // times as they are, and was written in that second.
  for (int tries = 0; tries < 5; ++tries) {
    r.write("crlf.txt", "x" + std::string(tries, 'y') + "\r\n");
    r.commit_all("crlf");
    if (second_of(r.root() / "crlf.txt") == second_of(r.root() / ".git/index")) break;
  }
  ASSERT_EQ(second_of(r.root() / "crlf.txt"), second_of(r.root() / ".git/index"));
  // Read as it is stored, it is the staged blob.
  EXPECT_EQ(check_answer(r), Paths{});
  EXPECT_EQ(git_status_worktree(r), Paths{});
  r.write(".git/info/attributes", "crlf.txt text\n");
  EXPECT_EQ(check_answer(r), kNoAnswer);
  EXPECT_EQ(git_status_worktree(r), Paths{"crlf.txt"});
}

// How often a check told that it has no answer, and its answer.
std::pair<int, std::optional<Paths>> doubts_and_answer(const testsupport::ScratchRepo& r) {
  auto repo = Repository::open_at(r.root().string());
  EXPECT_TRUE(repo.ok());
  auto check = StatCleanCheck::prepare(*repo);
  EXPECT_TRUE(check);
  if (!repo.ok() || !check) return {0, std::nullopt};
  int doubts = 0;
  auto told = check->tell([&] { ++doubts; });
  if (!told) return {doubts, std::nullopt};
  EXPECT_TRUE(told->racy.empty());
  return {doubts, Paths(told->modified.begin(), told->modified.end())};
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
    EXPECT_EQ(doubts_and_answer(r), std::make_pair(0, std::optional(Paths{})));
    // The last entry in index order, which the last run holds, and one in
    // the middle, each of another size: both are found, by different
    // workers.
    std::string listed = r.git({"ls-files", "-z"});
    listed.pop_back();
    const std::string last = listed.substr(listed.rfind('\0') + 1);
    r.write(last, "longer\n");
    r.write("d2/f1500", "longer\n");
    EXPECT_EQ(doubts_and_answer(r), std::make_pair(0, std::optional(Paths{last, "d2/f1500"})));
    // Then one of the same size, which only Git can judge: the caller is
    // told once.
    r.write("d3/f1501", "y\n");
    EXPECT_EQ(doubts_and_answer(r), std::make_pair(1, kNoAnswer));
  }
}

// What the check found of each file is what `lstat` says of it: where the
// index's cached fields give it back (most files, a link, an executable)
// and where not (a file of another size), through several workers and
// either way of storing paths; nothing of a path no entry has.
TEST(StatCleanCheck, FindsEachFileAsLstatSaysIt) {
  for (const char* version : {"2", "4"}) {
    SCOPED_TRACE(version);
    testsupport::ScratchRepo r;
    for (int i = 0; i < 3000; ++i) r.write("d" + std::to_string(i % 7) + "/f" + std::to_string(i), "x\n");
    r.write("run.sh", "echo\n");
    fs::permissions(r.root() / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
    fs::create_symlink("run.sh", r.root() / "link");
    r.commit_all("init");
    settle(r);
    r.git({"update-index", "--index-version", version});
    r.write("d2/f1500", "longer\n");

    auto repo = Repository::open_at(r.root().string());
    ASSERT_TRUE(repo.ok());
    auto check = StatCleanCheck::prepare(*repo);
    ASSERT_TRUE(check);
    auto told = check->tell();
    ASSERT_TRUE(told);
    ASSERT_TRUE(told->looked);
    const Paths asked{"d0/f0", "d2/f1500", "d5", "d6/f2999", "link", "nope", "run.sh"};
    std::vector<std::optional<StatCleanCheck::FileStat>> expected;
    for (const auto& path : asked) {
      struct ::stat st;
      const bool entry = path != "d5" && path != "nope";
      if (entry && ::lstat((r.root() / path).c_str(), &st) == 0) expected.push_back(StatCleanCheck::FileStat::of(st));
      else expected.emplace_back();
    }
    EXPECT_TRUE(expected[1] && expected[1]->size == 7);
    EXPECT_TRUE(expected[4] && expected[4]->mode == 0120000);
    EXPECT_TRUE(expected[6] && expected[6]->mode == 0100755);
    EXPECT_EQ(told->looked->find(asked), expected);
  }
}

}  // namespace
}  // namespace git
