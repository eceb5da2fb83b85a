// `git vrel stale` beyond the full scan: positional targets, batch queries,
// the timing trace and the command's refusals, byte for byte from the built
// binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "scratch.hpp"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::ScratchRepo;

// billing anchors src/a.rs#L1-L2 and src/b.rs (whole); docs anchors the
// directory-like path "docs" and src/a.rs#L4-L5; ops anchors ops/run.sh.
// Then src/a.rs lines 1 and 5 and src/b.rs are edited in the work tree.
void make_corpus(ScratchRepo& repo) {
  repo.write("src/a.rs", "l1\nl2\nl3\nl4\nl5\n");
  repo.write("src/b.rs", "b\n");
  repo.write("docs", "a file named docs\n");
  repo.write("ops/run.sh", "run\n");
  repo.write("notes/readme.txt", "not anchored\n");
  ASSERT_TRUE(repo.vrels({{"add", "billing", "src/a.rs#L1-L2", "src/b.rs"},
                          {"add", "docs", "docs", "src/a.rs#L4-L5"},
                          {"add", "ops", "ops/run.sh"}}));
  repo.commit_all("base");
  repo.write("src/a.rs", "L1\nl2\nl3\nl4\nL5\n");
  repo.write("src/b.rs", "B\n");
}

const std::string kBilling =
    "## billing\n- src/a.rs#L1-L2 \xE2\x80\x94 changed in the working tree\n"
    "- src/b.rs \xE2\x80\x94 changed in the working tree\n";
const std::string kDocs = "## docs\n- docs\n- src/a.rs#L4-L5 \xE2\x80\x94 changed in the working tree\n";

std::string untracked(const std::string& summary_list, const std::string& verb) {
  return "git vrel stale: `" + summary_list + "` " + verb +
         " not tracked.\n\nThe following files were requested but do not exist in the working tree: `" +
         summary_list +
         "`. Git-vrel resolves positional arguments as vrel names, file paths, or globs.\n\n"
         "## What to do next\n\nCheck the file paths for typos.\n\n```bash\ngit vrel list\n```\n";
}

TEST(StaleScope, Targets) {
  ScratchRepo repo;
  make_corpus(repo);
  struct Case {
    std::vector<std::string> targets;
    int code;
    std::string out;
  };
  const Case cases[] = {
      // A vrel name: that vrel only, every anchor as the engine returns it.
      {{"billing"}, 1, kBilling},
      // A vrel name wins over a file of the same name; "docs" is both.
      {{"docs"}, 1, kDocs},
      // A path selects the vrels anchoring exactly it, in report order.
      {{"src/a.rs"}, 1, kDocs + "\n---\n\n" + kBilling},
      {{"src/*.rs"}, 1, kDocs + "\n---\n\n" + kBilling},
      {{"src/b.rs", "billing", "src/b.rs"}, 1, kBilling},
      // Fresh in scope: counted, then dropped from the report.
      {{"ops"}, 0, "0 stale across 1 vrel (1 anchor checked)\n"},
      {{"ops/*.sh", "ops"}, 0, "0 stale across 1 vrel (1 anchor checked)\n"},
      // Existing paths nothing anchors select nothing, silently.
      {{"notes", "notes/readme.txt"}, 0, "0 stale across 0 vrels (0 anchors checked)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"stale"};
    args.insert(args.end(), c.targets.begin(), c.targets.end());
    auto r = repo.vrel(args);
    EXPECT_EQ(r.exit_code, c.code) << c.targets.front() << r.err;
    EXPECT_EQ(r.err, "") << c.targets.front();
    EXPECT_EQ(r.out, c.out) << c.targets.front();
  }

  struct Refused {
    std::vector<std::string> targets;
    std::string err;
  };
  const Refused refused[] = {
      {{"nope"}, untracked("nope", "is")},
      // A range is not parsed here: the whole text is a path that does not exist.
      {{"src/a.rs#L1-L2", "billing", "src/[a"}, untracked("src/a.rs#L1-L2`, `src/[a", "are")},
  };
  for (const auto& c : refused) {
    std::vector<std::string> args = {"stale"};
    args.insert(args.end(), c.targets.begin(), c.targets.end());
    auto r = repo.vrel(args);
    EXPECT_EQ(r.exit_code, 1) << c.targets.front();
    EXPECT_EQ(r.out, "") << c.targets.front();
    EXPECT_EQ(r.err, c.err) << c.targets.front();
  }
}

TEST(StaleScope, BatchQueries) {
  ScratchRepo repo;
  make_corpus(repo);
  ASSERT_EQ(repo.vrel({"add", "pending", "src/a.rs#L5-L5"}).exit_code, 0);
  auto batch = [&](const std::string& input) {
    RunOptions opts;
    opts.input = input;
    return repo.vrel({"stale", "--batch", "--porcelain"}, opts);
  };
  struct Case {
    std::string input;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"\n  \n\t\n", ""},
      // Ranges overlap inclusively; a pending anchor is never a row.
      // Rows follow the report order of the vrels (docs sorts first by its paths).
      {"src/a.rs#L2-L4\n", "docs\tsrc/a.rs\t4-5\nbilling\tsrc/a.rs\t1-2\n"},
      {"src/a.rs#L3-L3\r\n", ""},
      // A whole-file anchor answers only a whole-file query.
      {"src/b.rs#L1-L1\n", ""},
      {"src/b.rs\n", "billing\tsrc/b.rs\t0-0\n"},
      // Groups by exact path, in first-appearance order; one whole-file line
      // makes the group whole-file; a repeated path is answered once.
      {"src/b.rs\nsrc/a.rs#L5-L5\nsrc/b.rs#L9-L9\nsrc/a.rs#L1-L1\n",
       "billing\tsrc/b.rs\t0-0\ndocs\tsrc/a.rs\t4-5\nbilling\tsrc/a.rs\t1-2\n"},
      {"./src/b.rs\nops/run.sh\n", ""},
  };
  for (const auto& c : cases) {
    auto r = batch(c.input);
    EXPECT_EQ(r.exit_code, 0) << c.input;
    EXPECT_EQ(r.err, "") << c.input;
    EXPECT_EQ(r.out, c.out) << c.input;
  }
  // A bad line anywhere: no rows at all.
  auto bad = batch("src/b.rs\nsrc/a.rs#L5-L3\n");
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "error: invalid anchor `src/a.rs#L5-L3`; anchor end must be at least start\n");
  auto not_utf8 = batch("src/b.rs\n\xff\n");
  EXPECT_EQ(not_utf8.exit_code, 1);
  EXPECT_EQ(not_utf8.out, "");
  // Batch mode reads no --since.
  RunOptions opts;
  opts.input = "src/b.rs\n";
  auto since = repo.vrel({"stale", "--batch", "--porcelain", "--since", "no-such-rev"}, opts);
  EXPECT_EQ(since.exit_code, 0) << since.err;
  EXPECT_EQ(since.out, "billing\tsrc/b.rs\t0-0\n");
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(StaleScope, TraceHasOneRowPerAnchor) {
  ScratchRepo repo;
  make_corpus(repo);
  const auto trace = repo.root() / ".git" / "trace.csv";
  auto r = repo.vrel({"stale", "--perf-trace", trace.string(), "--format", "porcelain"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.err, "");
  // The report is the full scan's, as without a trace.
  EXPECT_EQ(r.out, repo.vrel({"stale", "--format", "porcelain"}).out);

  const auto rows = lines_of(testsupport::read_file(trace));
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], "vrel,anchor_id,anchor_sha,path,wall_us,fast_path,status");
  // Resolution order: vrels by name, anchors in file order.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"billing,billing:src/a.rs:L1-L2,,src/a.rs,", ",false,Changed"},
      {"billing,billing:src/b.rs:L0-L0,,src/b.rs,", ",false,Changed"},
      {"docs,docs:docs:L0-L0,,docs,", ",false,Fresh"},
      {"docs,docs:src/a.rs:L4-L5,,src/a.rs,", ",false,Changed"},
      {"ops,ops:ops/run.sh:L0-L0,,ops/run.sh,", ",false,Fresh"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string& row = rows[i + 1];
    const auto& [head, tail] = expected[i];
    ASSERT_TRUE(row.starts_with(head) && row.ends_with(tail)) << row;
    std::string wall = row.substr(head.size(), row.size() - head.size() - tail.size());
    EXPECT_FALSE(wall.empty()) << row;
    EXPECT_EQ(wall.find_first_not_of("0123456789"), std::string::npos) << row;
  }

  // A repository without vrels: the header alone.
  ScratchRepo empty;
  empty.write("x", "x\n");
  empty.commit_all("x");
  auto none = empty.vrel({"stale", "--perf-trace", "t.csv"});
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(testsupport::read_file(empty.root() / "t.csv"), "vrel,anchor_id,anchor_sha,path,wall_us,fast_path,status\n");
}

TEST(StaleScope, Refusals) {
  ScratchRepo repo;
  make_corpus(repo);
  const std::string fix_json =
      "git vrel stale: `--fix` is only supported with `--format human`.\n\n"
      "Non-human formats stream drifted findings only and have no post-rewrite view.\n\n"
      "## What to do next\n\n```bash\ngit vrel stale --fix\n```\n";
  const std::string since =
      "git vrel stale: `--since no-such-rev` could not be resolved.\n\n"
      "git: could not resolve `no-such-rev`\n\n"
      "## What to do next\n\n```bash\ngit rev-parse HEAD\n```\n\n```bash\ngit log --oneline\n```\n";
  const std::string trace_scope =
      "git vrel stale: --perf-trace requires a full scan; remove positional paths\n\n"
      "--perf-trace captures per-anchor timing across all vrels and cannot be combined with a subset selection "
      "via positional paths.\n\n## What to do next\n\n```bash\ngit vrel stale --perf-trace <path>\n```\n";
  const std::string trace_write =
      "git vrel stale: failed to write perf trace to 'missing/dir/t.csv'\n\n"
      "No such file or directory (os error 2)\n\n## What to do next\n\nCheck that the path is writable.\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The checks run in this order, before any vrel is read.
  const Case cases[] = {
      {{"--fix", "--format", "json"}, fix_json},
      {{"--fix", "--format", "porcelain", "--since", "no-such-rev"}, fix_json},
      {{"--since", "no-such-rev", "--perf-trace", "t.csv", "billing"}, since},
      {{"--perf-trace", "t.csv", "billing"}, trace_scope},
      {{"--perf-trace", "missing/dir/t.csv"}, trace_write},
  };
  const auto before = repo.snapshot();
  for (const auto& c : cases) {
    std::vector<std::string> args = {"stale"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = repo.vrel(args);
    EXPECT_EQ(r.exit_code, 1) << c.args.front();
    EXPECT_EQ(r.out, "") << c.args.front();
    EXPECT_EQ(r.err, c.err) << c.args.front();
  }
  EXPECT_EQ(repo.snapshot(), before);

  // A threshold must be a finite number from 0 to 1: a usage error naming it.
  for (const char* value : {"1.5", "-0.5", "1e999", "nan"}) {
    auto r = repo.vrel({"stale", "--fuzzy-threshold=" + std::string(value)});
    EXPECT_EQ(r.exit_code, 2) << value;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("error: invalid value '" + std::string(value) + "' for '--fuzzy-threshold")) << r.err;
  }
  // A resolvable --since only narrows what the cache may answer.
  auto since_head = repo.vrel({"stale", "--since", "HEAD", "billing"});
  EXPECT_EQ(since_head.exit_code, 1) << since_head.err;
  EXPECT_EQ(since_head.out, kBilling);
}

}  // namespace
