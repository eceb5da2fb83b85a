// `git vrel stale` over a full scan: what each kind of drift looks like in
// every format, the layer modes, and the exit codes, byte for byte from the
// built binary in scratch repositories.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "scratch.hpp"
#include "vrel_files.hpp"

namespace {

using testsupport::replaced;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::ScratchRepo;

const std::string kCode = "fn a() {\n  one();\n  two();\n  three();\n}\n\nfn b() {\n  four();\n}\n";
const std::string kGuide = "# Guide\n\nRetries.\n";
const std::string kWhy = "Retries and the ledger agree.";

// billing: src/a.rs#L2-L4 and docs/guide.md; docs: docs/guide.md. Recorded
// with the real commands and committed.
void make_corpus(ScratchRepo& repo) {
  repo.write("src/a.rs", kCode);
  repo.write("docs/guide.md", kGuide);
  ASSERT_TRUE(repo.vrels({{"add", "billing", "src/a.rs#L2-L4", "docs/guide.md"},
                          {"why", "billing", "-m", kWhy},
                          {"add", "docs", "docs/guide.md"}}));
  repo.commit_all("base");
}

void expect_run(const RunResult& r, int code, const std::string& out, const std::string& what) {
  EXPECT_EQ(r.exit_code, code) << what << "\n" << r.err;
  EXPECT_EQ(r.err, "") << what;
  EXPECT_EQ(r.out, out) << what;
}

TEST(StaleReport, CleanTreeInEveryFormat) {
  ScratchRepo repo;
  make_corpus(repo);
  expect_run(repo.vrel({"stale"}), 0, "0 stale across 2 vrels (3 anchors checked)\n", "human");
  expect_run(repo.vrel({"stale", "--oneline"}), 0, "0 stale across 2 vrels (3 anchors checked)\n", "oneline");
  // Only untracked files: the status probe ignores them.
  repo.write("notes.txt", "scratch\n");
  for (const char* format : {"json", "junit", "github-actions", "porcelain"})
    expect_run(repo.vrel({"stale", "--format", format}), 0, "", format);
}

// A file whose stat data no longer matches the index, its content unchanged:
// `git status` would refresh the entry and rewrite the index; a read-only
// command leaves the index as it was and has nothing to warn about.
TEST(StaleReport, TouchedFilesLeaveTheIndexAlone) {
  ScratchRepo repo;
  make_corpus(repo);
  const auto file = repo.root() / "src/a.rs";
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::hours(1));
  const std::string index = repo.read(".git/index");
  expect_run(repo.vrel({"stale"}), 0, "0 stale across 2 vrels (3 anchors checked)\n", "touched");
  EXPECT_EQ(repo.read(".git/index"), index);
}

TEST(StaleReport, WorkTreeEditInEveryFormat) {
  ScratchRepo repo;
  make_corpus(repo);
  const std::string blob = repo.git({"rev-parse", "HEAD:src/a.rs"}).substr(0, 40);
  repo.write("src/a.rs", replaced(kCode, "two", "TWO"));

  const std::string block = "## billing\n- docs/guide.md\n- src/a.rs#L2-L4 \xE2\x80\x94 changed in the working tree\n";
  const std::string why = "\n" + kWhy + "\n";
  const std::string json =
      "{\n"
      "  \"findings\": [\n"
      "    {\n"
      "      \"anchored\": {\n"
      "        \"blob\": \"" + blob + "\",\n"
      "        \"extent\": {\n"
      "          \"end\": 4,\n"
      "          \"kind\": \"lines\",\n"
      "          \"start\": 2\n"
      "        },\n"
      "        \"path\": \"src/a.rs\"\n"
      "      },\n"
      "      \"auto_followed\": false,\n"
      "      \"current\": {\n"
      "        \"blob\": null,\n"
      "        \"extent\": {\n"
      "          \"end\": 4,\n"
      "          \"kind\": \"lines\",\n"
      "          \"start\": 2\n"
      "        },\n"
      "        \"path\": \"src/a.rs\"\n"
      "      },\n"
      "      \"fuzzy_successors\": [],\n"
      "      \"locus\": null,\n"
      "      \"moved_to\": null,\n"
      "      \"source\": \"WORKTREE\",\n"
      "      \"status\": {\n"
      "        \"code\": \"CHANGED\"\n"
      "      },\n"
      "      \"vrel\": \"billing\"\n"
      "    }\n"
      "  ],\n"
      "  \"schema_version\": 2,\n"
      "  \"vrel\": \"billing\"\n"
      "}\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{}, block + why},
      {{"--oneline"}, "FRESH     docs/guide.md  (whole)\nCHANGED   src/a.rs#L2-L4\n"},
      {{"--stat"}, "1 of 2 anchors in billing are stale:\n  src/a.rs#L2-L4 | +1 -1\n"},
      // The new side is read from the work-tree file.
      {{"--patch"}, block +
                        "--- src/a.rs#L2-L4 (anchored)\n+++ src/a.rs#L2-L4\n@@ -1,3 +1,3 @@\n   one();\n-  two();\n"
                        "+  TWO();\n   three();\n\n" + why},
      // --porcelain without --batch is the human report.
      {{"--porcelain"}, block + why},
      {{"--format", "porcelain"}, "# porcelain v2\nCHANGED\tW\tbilling\tsrc/a.rs\t2\t4\n"},
      {{"--format", "json"}, json},
      {{"--format", "junit"},
       "<testsuite name=\"git-vrel\" tests=\"1\" failures=\"1\">\n"
       "  <testcase classname=\"billing\" name=\"src/a.rs#L2-L4 [W]\"><failure message=\"CHANGED\"/></testcase>\n"
       "</testsuite>\n"},
      {{"--format", "github-actions"}, "::error file=src/a.rs,line=2::CHANGED [W]\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"stale"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string what = c.args.empty() ? "default" : c.args.back();
    expect_run(repo.vrel(args), 1, c.out, what);
    args.push_back("--no-exit-code");
    expect_run(repo.vrel(args), 0, c.out, what + " --no-exit-code");
  }
}

// The same anchor drifted in HEAD, the index and the work tree: one finding
// per layer in the machine formats, the deepest one in the human report; the
// layer modes choose what is looked at.
TEST(StaleReport, LayersAndLayerModes) {
  ScratchRepo repo;
  make_corpus(repo);
  std::string code = replaced(kCode, "two", "TWO");
  repo.write("src/a.rs", code);
  repo.commit_all("committed drift");

  const std::string committed = "## billing\n- docs/guide.md\n- src/a.rs#L2-L4 \xE2\x80\x94 changed\n\n" + kWhy + "\n";
  expect_run(repo.vrel({"stale"}), 1, committed, "committed drift");

  code = replaced(code, "three", "THREE");
  repo.write("src/a.rs", code);
  repo.git({"add", "src/a.rs"});
  repo.write("src/a.rs", replaced(code, "one", "ONE"));
  expect_run(repo.vrel({"stale"}), 1,
             "## billing\n- docs/guide.md\n- src/a.rs#L2-L4 \xE2\x80\x94 changed in the working tree\n\n" + kWhy + "\n",
             "three layers");
  expect_run(repo.vrel({"stale", "--format", "github-actions"}), 1,
             "::error file=src/a.rs,line=2::CHANGED [W]\n::error file=src/a.rs,line=2::CHANGED [I]\n"
             "::error file=src/a.rs,line=2::CHANGED [H]\n",
             "three annotations");

  const std::string w = "CHANGED\tW\tbilling\tsrc/a.rs\t2\t4\n", i = "CHANGED\tI\tbilling\tsrc/a.rs\t2\t4\n",
                    h = "CHANGED\tH\tbilling\tsrc/a.rs\t2\t4\n", no_column = "CHANGED\tbilling\tsrc/a.rs\t2\t4\n";
  struct Case {
    std::vector<std::string> mode;
    std::string rows;
  };
  const Case cases[] = {
      {{}, w + i + h},
      {{"--worktree"}, w + i + h},
      {{"--staged"}, i + h},
      {{"--no-worktree"}, i + h},
      {{"--no-index"}, w + h},
      {{"--head"}, no_column},
      {{"--no-worktree", "--no-index"}, no_column},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"stale", "--format", "porcelain"};
    args.insert(args.end(), c.mode.begin(), c.mode.end());
    expect_run(repo.vrel(args), 1, "# porcelain v2\n" + c.rows, c.mode.empty() ? "all layers" : c.mode.front());
  }
}

TEST(StaleReport, Moves) {
  ScratchRepo repo;
  make_corpus(repo);
  struct Case {
    std::string what;
    std::map<std::string, std::string> files;
    std::string label;
    std::string row;
  };
  const Case cases[] = {
      // Lines inserted above: the text only shifted, no layer is to blame.
      {"pure shift", {{"src/a.rs", "// header\n\n" + kCode}}, "moved to src/a.rs#L4-L6", "MOVED\t-\tbilling\tsrc/a.rs\t2\t4\n"},
      {"same file",
       {{"src/a.rs", "fn a() {\n}\n\nfn b() {\n  four();\n  one();\n  two();\n  three();\n}\n"}},
       "moved to src/a.rs#L6-L8",
       "MOVED\tW\tbilling\tsrc/a.rs\t2\t4\n"},
      {"other file",
       {{"src/a.rs", "fn a() {\n}\n\nfn b() {\n  four();\n}\n"}, {"src/c.rs", "fn c() {\n  one();\n  two();\n  three();\n}\n"}},
       "moved to src/c.rs#L2-L4",
       "MOVED\tW\tbilling\tsrc/a.rs\t2\t4\n"},
  };
  for (const auto& c : cases) {
    for (const auto& [path, text] : c.files) repo.write(path, text);
    // A new file is searched once Git tracks it.
    if (c.files.count("src/c.rs")) repo.git({"add", "src/c.rs"});
    expect_run(repo.vrel({"stale"}), 1,
               "## billing\n- docs/guide.md\n- src/a.rs#L2-L4 \xE2\x80\x94 " + c.label + "\n\n" + kWhy + "\n", c.what);
    expect_run(repo.vrel({"stale", "--format", "porcelain"}), 1, "# porcelain v2\n" + c.row, c.what);
    // A move is a warning for CI, and --stat counts no lines for it.
    expect_run(repo.vrel({"stale", "--format", "github-actions"}), 1,
               "::warning file=src/a.rs,line=2::MOVED [" + c.row.substr(6, 1) + "]\n", c.what);
    expect_run(repo.vrel({"stale", "--stat"}), 1, "1 of 2 anchors in billing are stale:\n  src/a.rs#L2-L4 | moved\n",
               c.what);
    repo.git({"reset", "-q", "--hard"});
    repo.git({"clean", "-qfd"});
  }
}

TEST(StaleReport, PendingCommitIsReportedButNotDrift) {
  ScratchRepo repo;
  make_corpus(repo);
  repo.write("src/a.rs", replaced(kCode, "four", "FOUR"));
  ASSERT_EQ(repo.vrel({"add", "pending", "src/a.rs#L7-L9"}).exit_code, 0);
  const std::string summary = "\n0 stale across 3 vrels (4 anchors checked)\n";
  expect_run(repo.vrel({"stale"}), 0, "## pending\n- src/a.rs#L7-L9 \xE2\x80\x94 resolved, pending commit\n" + summary,
             "blocks");
  expect_run(repo.vrel({"stale", "--oneline"}), 0, "RESOLVED_PENDING_COMMIT  src/a.rs#L7-L9\n" + summary, "oneline");
  expect_run(repo.vrel({"stale", "--format", "porcelain"}), 0,
             "# porcelain v2\nRESOLVED_PENDING_COMMIT\t-\tpending\tsrc/a.rs\t7\t9\n", "porcelain");
}

TEST(StaleReport, WholeFileChangedAndRemoved) {
  ScratchRepo repo;
  make_corpus(repo);
  auto report = [&](const std::string& label) {
    return "## docs\n- docs/guide.md \xE2\x80\x94 " + label + "\n\n---\n\n## billing\n- docs/guide.md \xE2\x80\x94 " +
           label + "\n- src/a.rs#L2-L4\n\n" + kWhy + "\n";
  };
  const std::string rows = "CHANGED\tW\tdocs\tdocs/guide.md\t(whole)\t-\nCHANGED\tW\tbilling\tdocs/guide.md\t(whole)\t-\n";

  repo.write("docs/guide.md", kGuide + "More.\n");
  expect_run(repo.vrel({"stale"}), 1, report("changed in the working tree"), "changed");
  expect_run(repo.vrel({"stale", "--format", "porcelain"}), 1, "# porcelain v2\n" + rows, "changed");
  expect_run(repo.vrel({"stale", "--stat"}), 1,
             "All anchors in docs are stale:\n  docs/guide.md  (whole) | +1 -0\n\n---\n\n"
             "1 of 2 anchors in billing are stale:\n  docs/guide.md  (whole) | +1 -0\n",
             "changed");

  repo.git({"rm", "-q", "--cached", "docs/guide.md"});
  repo.git({"commit", "-qm", "untrack"});
  std::filesystem::remove(repo.root() / "docs/guide.md");
  expect_run(repo.vrel({"stale"}), 1, report("deleted"), "removed");
  expect_run(repo.vrel({"stale", "--oneline"}), 1,
             "DELETED   docs/guide.md  (whole)\n\n---\n\nDELETED   docs/guide.md  (whole)\nFRESH     src/a.rs#L2-L4\n",
             "removed");
  expect_run(repo.vrel({"stale", "--format", "github-actions"}), 1,
             "::error file=docs/guide.md::DELETED [-]\n::error file=docs/guide.md::DELETED [-]\n", "removed");
}

TEST(StaleReport, WholeFileGoneFromTheWorkTree) {
  ScratchRepo repo;
  make_corpus(repo);
  std::filesystem::remove(repo.root() / "docs/guide.md");
  // Every anchored line reads as deleted: the work tree has no such file.
  expect_run(repo.vrel({"stale", "--stat"}), 1,
             "All anchors in docs are stale:\n  docs/guide.md  (whole) | +0 -3\n\n---\n\n"
             "1 of 2 anchors in billing are stale:\n  docs/guide.md  (whole) | +0 -3\n",
             "stat");
  const std::string json = repo.vrel({"stale", "--format", "json"}).out;
  auto doc = nlohmann::json::parse(json, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << json;
  ASSERT_EQ(doc["findings"].size(), 2u);
  EXPECT_EQ(doc["findings"][0]["status"]["code"], "CHANGED");
  EXPECT_EQ(doc["findings"][0]["source"], "WORKTREE");
  EXPECT_TRUE(doc["findings"][0]["current"].is_null());
}

TEST(StaleReport, VrelFileInAMergeConflict) {
  ScratchRepo repo;
  make_corpus(repo);
  const std::string billing = repo.read(".vrel/billing");
  repo.merge_conflict(".vrel/billing", billing, replaced(billing, kWhy, "Ours."), replaced(billing, kWhy, "Theirs."));
  ASSERT_EQ(repo.git({"ls-files", "-u", ".vrel/billing"}).empty(), false);

  // Not loaded, not counted: it stands as one conflict for the whole file.
  expect_run(repo.vrel({"stale"}), 1, "## billing\n- .vrel/billing \xE2\x80\x94 conflict\n", "human");
  expect_run(repo.vrel({"stale", "--format", "porcelain"}), 1,
             "# porcelain v2\nCONFLICT\t-\tbilling\t.vrel/billing\t(whole)\t-\n", "porcelain");
  expect_run(repo.vrel({"stale", "--format", "junit"}), 1,
             "<testsuite name=\"git-vrel\" tests=\"1\" failures=\"1\">\n"
             "  <testcase classname=\"billing\" name=\".vrel/billing  (whole) [-]\"><failure message=\"CONFLICT\"/>"
             "</testcase>\n</testsuite>\n",
             "junit");
  // Named, it is an error rather than a finding.
  auto named = repo.vrel({"stale", "billing"});
  EXPECT_EQ(named.exit_code, 1);
  EXPECT_EQ(named.out, "");
  EXPECT_EQ(named.err, "error: vrel `billing` is in a Git conflict state (unresolved merge)\n");
}

TEST(StaleReport, InteriorAnchorsFailEvenWithoutDrift) {
  ScratchRepo repo;
  make_corpus(repo);
  // A vrel that anchors another vrel's file, and a range: both fresh.
  testsupport::write_vrel(repo, "inner",
                          {testsupport::anchor_over("src/a.rs", kCode, 2, 4),
                           testsupport::anchor_over(".vrel/docs", repo.read(".vrel/docs"))},
                          "Inside.");
  repo.commit_all("inner");
  const std::string report =
      "\n# vrel stale: 1 interior-anchor violation(s)\n\n"
      "vrel `inner` has an anchor inside the vrel root:\n"
      "  vrel file:    .vrel/inner\n"
      "  anchor:       .vrel/docs\n"
      "  vrel root:    .vrel\n"
      "  why:          path `.vrel/docs` points inside the vrel root `.vrel`; a vrel anchors code, never another vrel "
      "document\n"
      "  fix:          git vrel remove inner .vrel/docs\n"
      "                (or `git vrel delete inner` to drop the whole vrel, or hand-edit\n"
      "                 .vrel/inner to remove the offending anchor line)\n\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"stale"}, {"stale", "--no-exit-code"}, {"stale", "inner", "--no-exit-code"}}) {
    auto r = repo.vrel(args);
    EXPECT_EQ(r.exit_code, 1) << args.back();
    EXPECT_EQ(r.err, report) << args.back();
    EXPECT_EQ(r.out, args.size() == 3 ? "0 stale across 1 vrel (2 anchors checked)\n"
                                      : "0 stale across 3 vrels (5 anchors checked)\n")
        << args.back();
  }
  // A scope without the offending vrel is not told about it.
  expect_run(repo.vrel({"stale", "docs"}), 0, "0 stale across 1 vrel (1 anchor checked)\n", "other vrel");
}

// The fix pass in the command: what it rewrote is resolved again, and the
// report shows the state after it.
TEST(StaleReport, FixReportsThePostFixState) {
  ScratchRepo repo;
  make_corpus(repo);
  repo.write("src/a.rs", "// header\n\n" + kCode);
  repo.commit_all("shift");
  const std::string fixed = replaced(repo.read(".vrel/billing"), "src/a.rs#L2-L4", "src/a.rs#L4-L6");

  // Named: the rewritten vrel stays in the report, fresh again.
  const auto before = repo.read(".vrel/billing");
  expect_run(repo.vrel({"stale", "billing", "--fix"}), 0,
             "## billing\n- docs/guide.md\n- src/a.rs#L4-L6 \xE2\x80\x94 auto-updated\n\n" + kWhy +
                 "\n\n0 stale across 1 vrel (2 anchors checked)\n",
             "named");
  EXPECT_EQ(repo.read(".vrel/billing"), fixed);

  // Full scan: what is fresh after the fix leaves the report.
  repo.write(".vrel/billing", before);
  expect_run(repo.vrel({"stale", "--fix"}), 0, "0 stale across 2 vrels (3 anchors checked)\n", "full scan");
  EXPECT_EQ(repo.read(".vrel/billing"), fixed);
  expect_run(repo.vrel({"stale"}), 0, "0 stale across 2 vrels (3 anchors checked)\n", "after the fix");
}

// A vrel file left in a merge conflict reaches the fix pass through the full
// scan; merged clean, it is staged and reported as it now stands.
TEST(StaleReport, FixResolvesAConflictedVrelFile) {
  ScratchRepo repo;
  make_corpus(repo);
  repo.write("src/b.rs", "b\n");
  repo.write("src/c.rs", "c\n");
  repo.commit_all("more files");
  const std::string base = repo.read(".vrel/docs");
  const std::string b = testsupport::anchor_over("src/b.rs", "b\n").hash, c = testsupport::anchor_over("src/c.rs", "c\n").hash;
  repo.merge_conflict(".vrel/docs", base, base.substr(0, base.find('\n') + 1) + "src/b.rs rk64:" + b + "\n",
                      base.substr(0, base.find('\n') + 1) + "src/c.rs rk64:" + c + "\n");
  ASSERT_FALSE(repo.git({"ls-files", "-u", ".vrel/docs"}).empty());

  expect_run(repo.vrel({"stale", "--fix"}), 0,
             // The vrel the fix settled is counted with the anchors it has now.
             "  resolved conflict: `docs` \xE2\x80\x94 all anchors merged clean\n"
             "0 stale across 2 vrels (5 anchors checked)\n",
             "fix");
  EXPECT_EQ(repo.git({"status", "--porcelain", ".vrel"}), "M  .vrel/docs\n");
  EXPECT_EQ(repo.read(".vrel/docs"),
            base.substr(0, base.find('\n') + 1) + "src/b.rs rk64:" + b + "\nsrc/c.rs rk64:" + c + "\n\n");
}

// What `scripts/install` shows a new user, as the README quotes it: the
// drift report after the edit, a clean line after undoing it.
TEST(StaleReport, TheInstallExampleShowsDriftThenACleanLine) {
  testsupport::TempDir bin;
  std::filesystem::create_symlink(testsupport::git_vrel_bin(), bin.path() / "git-vrel");
  RunOptions opts;
  opts.env = ScratchRepo::base_env();
  const char* path = std::getenv("PATH");
  opts.env["PATH"] = bin.path().string() + ":" + (path ? path : "/usr/bin:/bin");
  auto r = testsupport::run({std::string(GIT_VREL_SOURCE_DIR) + "/scripts/example"}, opts);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string clean = "$ git vrel stale\n0 stale across 2 vrels (4 anchors checked)\n";
  const std::string drift =
      "Now the retry count changes, but the docs do not:\n$ git vrel stale\n## billing\n- docs/billing.md\n"
      "- src/pay.rs#L1-L3 \xE2\x80\x94 changed in the working tree\n\n"
      "The retry count in charge() is the one the billing docs promise.\n\n"
      "Undo the edit, and the check is clean again:\n" + clean;
  EXPECT_TRUE(r.out.starts_with("In a new repository (")) << r.out;
  EXPECT_TRUE(r.out.ends_with(clean + "\n" + drift)) << r.out;
}

}  // namespace
