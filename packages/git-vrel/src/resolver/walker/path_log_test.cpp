#include "resolver/walker/path_log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "repo_handle.hpp"
#include "scratch.hpp"

namespace {

using namespace resolver::walker;
using testsupport::ScratchRepo;

// Commits get the dates asked for (seconds past a fixed minute), so that
// the time order is known.
std::string commit_at(ScratchRepo& r, int n, const std::string& message) {
  const std::string date = "2024-01-02T03:" + std::to_string(10 + n / 60) + ":" + std::to_string(10 + n % 60) +
                           "+00:00";
  r.git({"add", "-A"});
  auto env = ScratchRepo::base_env();
  env["GIT_AUTHOR_DATE"] = date;
  env["GIT_COMMITTER_DATE"] = date;
  auto res = testsupport::run({"git", "-c", "core.fileMode=true", "commit", "-q", "--allow-empty", "-m", message},
                              {.cwd = r.root(), .env = env});
  EXPECT_EQ(res.exit_code, 0) << res.err;
  return r.head();
}

// Merges the branches, the file `v` holding `v` in the merge.
std::string merge_at(ScratchRepo& r, int n, const std::vector<std::string>& branches, const std::string& v) {
  std::vector<std::string> args = {"merge", "-q", "--no-ff", "--no-commit", "-s", "ours"};
  args.insert(args.end(), branches.begin(), branches.end());
  r.git(args);
  r.write("v", v);
  return commit_at(r, n, "merge");
}

std::vector<std::string> ids(const PathLog& log) {
  std::vector<std::string> out;
  for (const auto& c : log.commits) out.push_back(c.commit);
  return out;
}

PathLog walk(const ScratchRepo& r, PathLogRequest request) {
  auto repo = testsupport::open_handle(r);
  auto log = path_log(repo, request);
  EXPECT_TRUE(log.ok()) << log.error().chain();
  return log.ok() ? std::move(*log) : PathLog{};
}

// The three ways the walk may find a commit's links: read from the object,
// from a commit-graph file without filters, and with changed-path filters.
// Every one gives the same log.
const std::vector<std::vector<std::string>> kGraphs = {
    {}, {"commit-graph", "write", "--reachable"}, {"commit-graph", "write", "--reachable", "--changed-paths"}};

void write_graph(ScratchRepo& r, const std::vector<std::string>& how) {
  std::filesystem::remove_all(r.root() / ".git/objects/info/commit-graph");
  if (!how.empty()) r.git(how);
}

TEST(PathLog, CommitsThatChangedTheFile) {
  ScratchRepo r;
  r.write("d/v", "1\n");
  const std::string added = commit_at(r, 1, "add");
  r.write("other", "x\n");
  commit_at(r, 2, "unrelated");
  r.git({"update-index", "--chmod=+x", "d/v"});
  commit_at(r, 3, "mode only");
  r.git({"rm", "-q", "d/v"});
  r.write("d/w", "keeps d\n");
  const std::string deleted = commit_at(r, 4, "delete");
  r.write("d/v", "2\n");
  const std::string readded = commit_at(r, 5, "re-add");
  std::filesystem::remove(r.root() / "d/v");
  std::filesystem::create_directories(r.root() / "d/v");
  r.write("d/v/inner", "a directory now\n");
  const std::string replaced = commit_at(r, 6, "a directory in its place");

  for (const auto& graph : kGraphs) {
    SCOPED_TRACE(testing::PrintToString(graph));
    write_graph(r, graph);
    auto log = walk(r, {.path = "d/v"});
    EXPECT_TRUE(log.complete);
    EXPECT_FALSE(log.cut_short);
    EXPECT_EQ(ids(log), (std::vector<std::string>{replaced, readded, deleted, added}));
    EXPECT_EQ(log.commits[1].blob, r.git({"rev-parse", readded + ":d/v"}).substr(0, 40));
    EXPECT_EQ(log.commits[1].first_parent, deleted);
    EXPECT_EQ(log.commits[1].parent_blob, std::nullopt);
    EXPECT_EQ(log.commits[3].first_parent, std::nullopt);  // the root

    EXPECT_EQ(ids(walk(r, {.path = "d/v", .limit = 2})), (std::vector<std::string>{replaced, readded}));
    EXPECT_TRUE(walk(r, {.path = "d/v", .limit = 0}).commits.empty());
    EXPECT_TRUE(walk(r, {.path = "nope/v"}).commits.empty());
    auto spent = walk(r, {.path = "d/v", .budget = Budget::starting_now(std::chrono::nanoseconds(-1))});
    EXPECT_FALSE(spent.complete);
    EXPECT_TRUE(spent.commits.empty());
  }
}

// A merge is listed when its file differs from that of every parent (what
// the merge itself settled), also for an octopus; a merge that keeps one
// side's file is not. Both sides' own commits are listed.
TEST(PathLog, MergesThatSettleTheFile) {
  ScratchRepo r;
  r.write("v", "base\n");
  const std::string base = commit_at(r, 1, "base");
  r.git({"checkout", "-q", "-b", "side"});
  r.write("v", "side\n");
  const std::string side = commit_at(r, 2, "side");
  r.git({"checkout", "-q", "main"});
  r.write("v", "main\n");
  const std::string main_change = commit_at(r, 3, "main");
  const std::string settled = merge_at(r, 4, {"side"}, "settled\n");
  r.git({"checkout", "-q", "-b", "a", base});
  r.write("v", "a\n");
  const std::string on_a = commit_at(r, 5, "a");
  r.git({"checkout", "-q", "-b", "b", base});
  r.write("w", "b\n");
  commit_at(r, 6, "b");
  r.git({"checkout", "-q", "main"});
  merge_at(r, 7, {"a", "b"}, "a\n");  // the octopus keeps a's file: not listed
  r.git({"checkout", "-q", "-b", "c", base});
  r.write("x", "c\n");
  commit_at(r, 8, "c");
  r.git({"checkout", "-q", "-b", "d", base});
  r.write("y", "d\n");
  commit_at(r, 9, "d");
  r.git({"checkout", "-q", "main"});
  const std::string octopus = merge_at(r, 10, {"c", "d"}, "all three\n");

  for (const auto& graph : kGraphs) {
    SCOPED_TRACE(testing::PrintToString(graph));
    write_graph(r, graph);
    auto log = walk(r, {.path = "v"});
    EXPECT_EQ(ids(log), (std::vector<std::string>{octopus, on_a, settled, main_change, side, base}));
    EXPECT_TRUE(log.commits[0].merge);
    EXPECT_FALSE(log.commits[1].merge);
    EXPECT_EQ(log.commits[2].first_parent, main_change);
    EXPECT_EQ(log.commits[2].parent_blob, r.git({"rev-parse", main_change + ":v"}).substr(0, 40));
  }
}

// Commit times that run backwards (a root newer than its children, as
// rebases and imports leave them) never list a commit before a descendant;
// the order is the one `git log --date-order` gives.
TEST(PathLog, SkewedTimesKeepDescendantsFirst) {
  ScratchRepo r;
  r.write("v", "root\n");
  commit_at(r, 40, "root, dated last");
  r.git({"checkout", "-q", "-b", "side"});
  r.write("v", "side\n");
  commit_at(r, 0, "side, dated first");
  r.git({"checkout", "-q", "main"});
  r.write("v", "main\n");
  commit_at(r, 10, "main");
  merge_at(r, 20, {"side"}, "resolved\n");
  for (const auto& graph : kGraphs) {
    SCOPED_TRACE(testing::PrintToString(graph));
    write_graph(r, graph);
    std::string ours;
    for (const auto& c : ids(walk(r, {.path = "v"}))) ours += c + "\n";
    EXPECT_EQ(ours, r.git({"log", "--date-order", "--format=%H", "--", "v"}));
  }
}

// `since` keeps the listed commits that descend from a commit (or are it),
// as `git rev-list --ancestry-path` finds them, after the limit.
TEST(PathLog, SinceKeepsDescendants) {
  ScratchRepo r;
  r.write("v", "root\n");
  const std::string root = commit_at(r, 1, "root");
  r.write("v", "a\n");
  const std::string a = commit_at(r, 2, "a");
  r.git({"checkout", "-q", "-b", "side", root});
  r.write("v", "side\n");
  const std::string side = commit_at(r, 3, "side");
  r.git({"checkout", "-q", "main"});
  r.write("v", "b\n");
  const std::string b = commit_at(r, 4, "b");
  const std::string merge = merge_at(r, 5, {"side"}, "merged\n");
  r.git({"checkout", "-q", "-b", "elsewhere", side});
  r.write("v", "elsewhere\n");
  const std::string unrelated = commit_at(r, 6, "not reached from main");
  r.git({"checkout", "-q", "main"});

  const auto all = ids(walk(r, {.path = "v"}));
  ASSERT_EQ(all.size(), 5u);
  for (const std::string& since : {root, a, side, b, merge, unrelated}) {
    SCOPED_TRACE(since);
    std::set<std::string> want;
    const std::string listed = r.git({"rev-list", "--ancestry-path", since + "..HEAD"});
    for (std::size_t at = 0; at < listed.size(); at += 41) want.insert(listed.substr(at, 40));
    if (since != unrelated) want.insert(since);
    std::vector<std::string> expected;
    for (const auto& c : all)
      if (want.count(c)) expected.push_back(c);
    EXPECT_EQ(ids(walk(r, {.path = "v", .since = git::raw_from_hex(since)})), expected);
  }
  // The newest two, then those descending from `a`: the limit comes first.
  EXPECT_EQ(ids(walk(r, {.path = "v", .limit = 2, .since = git::raw_from_hex(a)})), (std::vector<std::string>{merge, b}));
  EXPECT_EQ(ids(walk(r, {.path = "v", .limit = 4, .since = git::raw_from_hex(side)})),
            (std::vector<std::string>{merge, side}));
}

// A shallow clone's history ends at its boundary, whose commit holds the
// file as a root does; the log says it was cut short only when the boundary
// holds the file. A commit-graph written before the clone was made shallow
// is not used: its parents reach past the boundary.
TEST(PathLog, ShallowCloneEndsAtItsBoundary) {
  ScratchRepo origin;
  origin.write("v", "1\n");
  commit_at(origin, 1, "one");
  origin.write("v", "2\n");
  commit_at(origin, 2, "two");
  origin.write("w", "new\n");
  commit_at(origin, 3, "three");
  origin.write("v", "4\n");
  origin.write("w", "newer\n");
  const std::string four = commit_at(origin, 4, "four");

  testsupport::TempDir dir;
  const auto clone = dir.path() / "clone";
  auto cloned = testsupport::run({"git", "clone", "-q", "--depth", "2", "file://" + origin.root().string(), clone.string()},
                                 {.env = ScratchRepo::base_env()});
  ASSERT_EQ(cloned.exit_code, 0) << cloned.err;
  auto repo = git::Repository::open_at(clone.string()).value();
  ASSERT_EQ(shallow_boundary(repo).size(), 1u);

  const std::string three = testsupport::run({"git", "-C", clone.string(), "rev-parse", "HEAD~1"}).out.substr(0, 40);
  for (bool graph : {false, true}) {
    if (graph) {
      // Written by hand from the full history, as a fetch into a shallow clone may leave one.
      testsupport::run({"git", "-C", origin.root().string(), "commit-graph", "write", "--reachable", "--changed-paths"});
      std::filesystem::create_directories(clone / ".git/objects/info");
      std::filesystem::copy_file(origin.root() / ".git/objects/info/commit-graph", clone / ".git/objects/info/commit-graph");
    }
    auto v = path_log(repo, {.path = "v"}).value();
    EXPECT_EQ(ids(v), (std::vector<std::string>{four, three}));
    EXPECT_TRUE(v.cut_short);
    EXPECT_EQ(v.commits[1].first_parent, std::nullopt);
    auto w = path_log(repo, {.path = "w"}).value();
    EXPECT_EQ(ids(w), (std::vector<std::string>{four, three}));
    EXPECT_TRUE(w.cut_short);  // three created w, but the clone cannot tell
    EXPECT_FALSE(path_log(repo, {.path = "x"}).value().cut_short);
  }
}

TEST(PathLog, UnbornHead) {
  ScratchRepo r;
  auto repo = testsupport::open_handle(r);
  EXPECT_TRUE(path_log(repo, {.path = "v", .limit = 0}).value().commits.empty());
  EXPECT_EQ(path_log(repo, {.path = "v"}).error().chain().rfind("git: resolve HEAD: ", 0), 0u);
}

}  // namespace
