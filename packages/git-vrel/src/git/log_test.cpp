/*
 * Runs the path-history and descendant queries against scratch repositories built with the real
 * git command, and compares the answers with known commit ids or with git's own listing. Each test
 * writes files, commits them through commit_at with a chosen date, and opens the library handle
 * once the history is in place. The dates decide the walk order, so the expected lists depend on
 * the numbers passed to commit_at as well as on the shape of the branches.
 */
#include "git/log.hpp"

#include <gtest/gtest.h>

#include <set>

#include "scratch.hpp"

namespace {

using testsupport::ScratchRepo;

git::Repository open(const ScratchRepo& r) { return std::move(git::Repository::open_at(r.root()).value()); }

// Commits get increasing dates, so that the time-ordered walk is stable.
std::string commit_at(ScratchRepo& r, int n, const std::string& message) {
  // The number becomes the seconds field, so n must stay within 0 to 49: n = 4 gives 03:04:14 and
  // n = 40 gives 03:04:50.
  std::string date = "2024-01-02T03:04:" + std::to_string(10 + n) + "+00:00";
  r.git({"add", "-A"});
  auto res = testsupport::run({"git", "-c", "core.fileMode=true", "commit", "-q", "--allow-empty", "-m", message},
                              {.cwd = r.root(), .env = [&] {
                                 // Author and committer dates are both set on top of the base
                                 // environment; a walk by time reads the committer's.
                                 auto env = ScratchRepo::base_env();
                                 env["GIT_AUTHOR_DATE"] = date;
                                 env["GIT_COMMITTER_DATE"] = date;
                                 return env;
                               }()});
  EXPECT_EQ(res.exit_code, 0) << res.err;
  return r.head();
}

// Reduces a log to its commit ids in the order reported, so one comparison checks both membership
// and order.
std::vector<std::string> commits_of(const git::CommitLog& log) {
  std::vector<std::string> out;
  for (auto& c : log.commits) out.push_back(c.commit);
  return out;
}

// The history adds, deletes and re-adds one file, with an unrelated commit and one named "mode
// only" between; the expected list holds neither of those two.
TEST(GitLog, ReportsCommitsThatChangedThePaths) {
  ScratchRepo r;
  r.write("v", "1\n");
  std::string added = commit_at(r, 1, "add");
  r.write("other", "x\n");
  commit_at(r, 2, "unrelated");
  r.git({"update-index", "--chmod=+x", "v"});
  commit_at(r, 3, "mode only");
  r.git({"rm", "-q", "v"});
  std::string deleted = commit_at(r, 4, "delete");
  r.write("v", "2\n");
  std::string readded = commit_at(r, 5, "re-add");
  auto repo = open(r);

  // Naming the path twice must not list a commit twice, nor repeat the path within a commit.
  auto log = git::git_log_name_only_for_paths(repo, git::kNoLimit, {"v", "v"}).value();
  EXPECT_TRUE(log.complete);
  EXPECT_EQ(commits_of(log), (std::vector<std::string>{readded, deleted, added}));
  EXPECT_EQ(log.commits[0].paths, std::vector<std::string>{"v"});

  // Stopping at the limit still counts as complete; the two newest of the three matches come back.
  auto limited = git::git_log_name_only_for_paths(repo, 2, {"v"}).value();
  EXPECT_TRUE(limited.complete);
  EXPECT_EQ(commits_of(limited), (std::vector<std::string>{readded, deleted}));

  // A negative time budget has run out before the walk starts, so the result is a success marked
  // incomplete with no commits, not an error.
  auto timed_out = git::git_log_name_only_for_paths(repo, git::kNoLimit, {"v"}, std::chrono::nanoseconds(-1)).value();
  EXPECT_FALSE(timed_out.complete);
  EXPECT_TRUE(timed_out.commits.empty());
}

TEST(GitLog, MergesAreSkippedButBothSidesReported) {
  ScratchRepo r;
  r.write("v", "base\n");
  commit_at(r, 1, "base");
  r.git({"checkout", "-q", "-b", "side"});
  r.write("v", "side\n");
  std::string side = commit_at(r, 2, "side");
  r.git({"checkout", "-q", "main"});
  r.write("v", "main\n");
  std::string main_change = commit_at(r, 3, "main");
  // Both sides changed the same line, so this merge stops on a conflict. The file is then
  // overwritten and commit_at concludes the merge, giving a merge commit whose content differs
  // from both parents.
  r.git_result({"merge", "side"});
  r.write("v", "resolved\n");
  commit_at(r, 4, "merge");
  auto repo = open(r);
  auto log = git::git_log_name_only_for_paths(repo, git::kNoLimit, {"v"}).value();
  // The three are the two sides and the base; the merge is left out although it changed the file
  // too.
  ASSERT_EQ(log.commits.size(), 3u);
  EXPECT_EQ(log.commits[0].commit, main_change);
  EXPECT_EQ(log.commits[1].commit, side);
}

// Commit times that run backwards (a root newer than its children, as
// rebases and imports leave them) never list a commit before a descendant;
// the order is the one `git log --date-order` gives.
TEST(GitLog, SkewedTimesKeepDescendantsFirst) {
  ScratchRepo r;
  r.write("v", "root\n");
  // The root gets second 50 while its children get 10 and 20 and the merge 30, so sorting by time
  // alone would put the root first.
  std::string root = commit_at(r, 40, "root, dated last");
  r.git({"checkout", "-q", "-b", "side"});
  r.write("v", "side\n");
  std::string side = commit_at(r, 0, "side, dated first");
  r.git({"checkout", "-q", "main"});
  r.write("v", "main\n");
  std::string main_change = commit_at(r, 10, "main");
  r.git_result({"merge", "side"});
  r.write("v", "resolved\n");
  commit_at(r, 20, "merge");
  auto repo = open(r);

  auto log = git::git_log_name_only_for_paths(repo, git::kNoLimit, {"v"}).value();
  EXPECT_EQ(commits_of(log), (std::vector<std::string>{main_change, side, root}));
  // History simplification is turned off and merges are dropped, to match what the function under
  // test reports.
  std::string expected =
      r.git({"log", "--date-order", "--full-history", "--no-merges", "--format=%H", "--", "v"});
  std::string ours;
  for (const auto& c : commits_of(log)) ours += c + "\n";
  EXPECT_EQ(ours, expected);
}

// Every commit of HEAD's history that descends from a commit, as `git
// rev-list --ancestry-path` lists them, across a merge and a side branch.
TEST(GitLog, DescendantsInHeadHistory) {
  ScratchRepo r;
  r.write("v", "root\n");
  std::string root = commit_at(r, 1, "root");
  r.write("v", "a\n");
  std::string a = commit_at(r, 2, "a");
  r.git({"checkout", "-q", "-b", "side", root});
  r.write("w", "side\n");
  std::string side = commit_at(r, 3, "side");
  r.git({"checkout", "-q", "main"});
  r.write("v", "b\n");
  std::string b = commit_at(r, 4, "b");
  r.git({"merge", "-q", "--no-edit", "side"});
  std::string merge = r.head();
  // This branch starts at the side commit and is never merged, so its commit descends from root
  // and side but lies outside main's history.
  r.git({"checkout", "-q", "-b", "elsewhere", side});
  std::string unrelated = commit_at(r, 5, "not reached from main");
  r.git({"checkout", "-q", "main"});
  auto repo = open(r);

  for (const std::string& since : {root, a, side, b, merge, unrelated}) {
    SCOPED_TRACE(since);
    auto got = git::descendants_in_head_history(repo, since).value();
    // The range given to rev-list excludes its starting commit, while the function includes it, so
    // it is added by hand. For the merge and the unrelated commit git lists nothing, and the set
    // is just the commit itself.
    std::set<std::string> want = {since};
    std::string listed = r.git({"rev-list", "--ancestry-path", since + "..HEAD"});
    // Each line is 40 hex digits and a line feed, hence the step of 41.
    for (std::size_t at = 0; at < listed.size(); at += 41) want.insert(listed.substr(at, 40));
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want);
  }
  EXPECT_FALSE(git::descendants_in_head_history(repo, "not hex").ok());
}

// With no commit yet, a limit of 0 or an empty path list is answered without resolving HEAD; a
// real query has to resolve it and fails with that message as its prefix.
TEST(GitLog, UnbornHead) {
  ScratchRepo r;
  auto repo = open(r);
  EXPECT_TRUE(git::git_log_name_only_for_paths(repo, 0, {"v"}).value().commits.empty());
  EXPECT_TRUE(git::git_log_name_only_for_paths(repo, 5, {}).value().complete);
  EXPECT_EQ(git::git_log_name_only_for_paths(repo, 5, {"v"}).error().chain().rfind("git: resolve HEAD: ", 0), 0u);
}

}  // namespace
