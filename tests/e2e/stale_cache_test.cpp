// The result cache never changes what `git vrel stale` prints or returns: in
// every repository state, every form of the report is byte for byte the
// same with the caches off, on and cold, and on and warm. Database faults,
// parallel runs and linked work trees answer as uncached runs do.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "git/repository.hpp"
#include "git/stat_clean.hpp"
#include "resolver/cache_v2/sqlite.hpp"
#include "resolver/layers/lfs.hpp"
#include "filters.hpp"
#include "scratch.hpp"
#include "unprivileged.hpp"
#include "vrel_core/sha256.hpp"
#include "vrel_files.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::anchor_over;
using testsupport::replaced;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::ScratchRepo;

const std::string kCode = "fn a() {\n  one();\n  two();\n  three();\n}\n\nfn b() {\n  four();\n}\n";
const std::string kGuide = "# Guide\n\nRetries.\nBackoff.\nLimits.\n";
const std::vector<std::vector<std::string>> kForms = {{}, {"--format", "json"}, {"--porcelain"}};

RunOptions caches_off() {
  RunOptions o;
  o.env = {{"GIT_VREL_CACHE_V2", "0"}, {"GIT_VREL_CACHE", "0"}};
  return o;
}

std::string describe(const RunResult& r) {
  return "exit " + std::to_string(r.exit_code) + "\n--- out\n" + r.out + "--- err\n" + r.err;
}

void remove_database(const ScratchRepo& repo) {
  for (const char* f : {"stale-cache.db", "stale-cache.db-wal", "stale-cache.db-shm"})
    fs::remove(repo.root() / ".git/vrel" / f);
}

// `stale` in every form: caches off, then on with no database, then on again.
void expect_parity(ScratchRepo& repo, const std::string& state, const std::vector<std::string>& extra = {},
                   const fs::path& cwd = {}) {
  for (const auto& form : kForms) {
    std::vector<std::string> args = {"stale"};
    args.insert(args.end(), form.begin(), form.end());
    args.insert(args.end(), extra.begin(), extra.end());
    SCOPED_TRACE(state + " / " + (form.empty() ? "human" : form.back()));
    RunOptions off = caches_off(), on;
    off.cwd = on.cwd = cwd;
    const RunResult expected = repo.vrel(args, off);
    remove_database(repo);
    const RunResult cold = repo.vrel(args, on);
    const RunResult warm = repo.vrel(args, on);
    EXPECT_EQ(describe(cold), describe(expected));
    EXPECT_EQ(describe(warm), describe(expected));
  }
}

// billing: src/a.rs#L2-L4 and docs/guide.md; docs: docs/guide.md#L3-L4;
// tools: tools/t.sh. Recorded with the real commands and committed.
void make_corpus(ScratchRepo& repo) {
  repo.write("src/a.rs", kCode);
  repo.write("docs/guide.md", kGuide);
  repo.write("tools/t.sh", "echo hi\n");
  ASSERT_TRUE(repo.vrels({{"add", "billing", "src/a.rs#L2-L4", "docs/guide.md"},
                          {"why", "billing", "-m", "Retries agree."},
                          {"add", "docs", "docs/guide.md#L3-L4"},
                          {"add", "tools", "tools/t.sh"}}));
  repo.commit_all("base");
}

TEST(StaleCache, EveryStateAndFormAnswersAsUncached) {
  ScratchRepo repo;
  make_corpus(repo);
  expect_parity(repo, "clean");
  repo.write("src/a.rs", replaced(kCode, "two", "TWO"));
  expect_parity(repo, "work-tree edit");
  repo.git({"add", "src/a.rs"});
  expect_parity(repo, "staged edit");
  repo.commit_all("drift");
  expect_parity(repo, "committed drift");
  // The stat form counts each drifting vrel's anchors, fresh ones too.
  expect_parity(repo, "committed drift", {"--stat"});
  repo.git({"mv", "tools/t.sh", "tools/run.sh"});
  expect_parity(repo, "staged rename");
  repo.git({"mv", "tools/run.sh", "tools/t.sh"});
  testsupport::write_vrel(repo, "docs", {anchor_over("docs/guide.md", kGuide, 1, 2)}, "Edited.");
  expect_parity(repo, "vrel file edited, not committed");
  repo.git({"checkout", "--", ".vrel/docs"});
  fs::remove(repo.root() / ".vrel/tools");
  expect_parity(repo, "vrel file deleted in the work tree");
  repo.git({"checkout", "--", ".vrel/tools"});
  repo.write("docs/guide.md", replaced(kGuide, "Backoff", "Jitter"));
  expect_parity(repo, "edited");
  repo.write("docs/guide.md", kGuide);
  expect_parity(repo, "file edited back to its committed content");
}

// A dirty state's report counts every vrel file the work tree holds (the
// summary of a report without drift, `--stat`), and lists interior anchors
// and conflicts, as a run that reads every file does.
TEST(StaleCache, DirtyStatesCountEveryVrelFile) {
  ScratchRepo repo;
  make_corpus(repo);
  const auto both = [&](const std::string& state) {
    expect_parity(repo, state);
    expect_parity(repo, state, {"--stat"});
  };
  // While every vrel file has anchors the committed counts serve as they
  // stand, but never for a vrel file that is dirty itself.
  repo.write("src/a.rs", kCode + "// more\n");
  both("an anchored file edited outside its anchors, every vrel file with anchors");
  testsupport::write_vrel(repo, "tools", {anchor_over("tools/t.sh", "echo hi\n"), anchor_over("src/a.rs", kCode, 1, 1)});
  both("a committed vrel file that gained an anchor, every vrel file with anchors");
  repo.git({"checkout", "--", "."});
  testsupport::write_vrel(repo, "empty", {}, "No anchors yet.");
  repo.commit_all("a vrel without anchors");
  both("clean, one vrel without anchors");
  repo.write("src/a.rs", kCode + "// more\n");
  both("an anchored file edited outside its anchors");
  testsupport::write_vrel(repo, "team/new", {anchor_over("src/a.rs", kCode, 7, 9), anchor_over("docs/guide.md", kGuide, 1, 1)});
  both("a new vrel file, not added");
  testsupport::write_vrel(repo, "tools", {anchor_over("tools/t.sh", "echo hi\n"), anchor_over("src/a.rs", kCode, 1, 1)});
  both("a vrel file that gained an anchor");
  fs::remove(repo.root() / ".vrel/docs");
  both("a vrel file deleted");
  repo.write("src/a.rs", replaced(kCode, "two", "TWO"));
  both("drift besides");
  testsupport::write_vrel(repo, "empty", {{".vrel/billing", 0, 0, "0000000000000000"}});
  both("a dirty vrel file anchoring inside the root");
  repo.git({"checkout", "--", ".vrel"});
  repo.commit_all("the new vrel committed");
  testsupport::write_vrel(repo, "empty", {{".vrel/billing", 0, 0, "0000000000000000"}});
  repo.commit_all("an interior anchor committed");
  repo.write("docs/guide.md", kGuide + "More.\n");
  both("an interior anchor at HEAD");
  repo.merge_conflict("src/a.rs", kCode, replaced(kCode, "one", "ours"), replaced(kCode, "one", "theirs"));
  both("a file in a merge conflict");
}

TEST(StaleCache, AttributesThresholdAndHeadAreInTheKey) {
  ScratchRepo repo;
  make_corpus(repo);
  expect_parity(repo, "default");
  repo.write(".gitattributes", "*.md text eol=crlf\n*.sh filter=nowhere\n");
  expect_parity(repo, "untracked .gitattributes changing end-of-line handling");
  fs::remove(repo.root() / ".gitattributes");
  repo.write("../global-attributes", "*.rs filter=nowhere\n");
  repo.git({"config", "core.attributesFile", (repo.root() / "../global-attributes").string()});
  expect_parity(repo, "core.attributesFile");
  repo.git({"config", "--unset", "core.attributesFile"});
  fs::remove(repo.root() / "../global-attributes");

  repo.write("src/a.rs", replaced(kCode, "three", "thrice"));
  repo.commit_all("near");
  expect_parity(repo, "default threshold");
  expect_parity(repo, "--fuzzy-threshold 0.5 after a default run", {"--fuzzy-threshold", "0.5"});
  repo.write("src/a.rs", kCode);
  repo.commit_all("back");
  expect_parity(repo, "HEAD moved by a commit");
  repo.git({"checkout", "-q", "HEAD~2"});
  expect_parity(repo, "HEAD moved by checking out an older commit");
}

// A `filter` attribute whose driver nobody set up is no filter: its file is
// read and its answers are stored as a plain file's. Setting the driver up
// makes it one, whose answers are worked out again and never stored.
TEST(StaleCache, ADriverNobodySetUpIsCachedLikeAPlainFile) {
  ScratchRepo repo;
  make_corpus(repo);
  repo.write(".gitattributes", "*.r filter=later\n");
  repo.write("f.r", "one\ntwo\nthree\n");
  ASSERT_TRUE(repo.vrels({{"add", "filtered", "f.r#L2-L3"}}));
  repo.commit_all("a file with a driver nobody set up");
  const auto loaded_whole = [&] {
    const RunResult perf = repo.vrel({"stale", "--perf"});
    return perf.err.find("git-vrel perf: cache_v2.whole-result-loaded 1\n") != std::string::npos;
  };
  expect_parity(repo, "no driver set up");
  EXPECT_TRUE(loaded_whole());
  repo.git({"config", "filter.later.process", testsupport::fixture_filter("rot13")});
  expect_parity(repo, "the driver set up");
  EXPECT_FALSE(loaded_whole());
  repo.git({"config", "--unset", "filter.later.process"});
  expect_parity(repo, "the driver gone again");
  EXPECT_TRUE(loaded_whole());
}

// `stale` in every form, the database left as the previous state's runs
// left it: caches off, then on twice. A state whose change the status probe
// does not report must not be answered from what was stored before it.
void expect_parity_after_store(ScratchRepo& repo, const std::string& state,
                               const std::vector<std::vector<std::string>>& forms = kForms, const RunOptions& with = {}) {
  for (const auto& form : forms) {
    std::vector<std::string> args = {"stale"};
    args.insert(args.end(), form.begin(), form.end());
    SCOPED_TRACE(state + " (after a store) / " + (form.empty() ? "human" : form.back()));
    RunOptions off = caches_off();
    off.env.insert(with.env.begin(), with.env.end());
    const RunResult expected = repo.vrel(args, off);
    const RunResult first = repo.vrel(args, with);
    const RunResult second = repo.vrel(args, with);
    EXPECT_EQ(describe(first), describe(expected));
    EXPECT_EQ(describe(second), describe(expected));
  }
}

// States `git status` does not report but a run that reads the files sees:
// paths Git was told not to look at, and rule files in directories that
// hold no anchored or dirty path. Each row starts from the clean corpus,
// stores the answers of a first state, then changes it and is checked with
// that database and with none.
TEST(StaleCache, StatesGitStatusDoesNotReport) {
  const std::string pointer =
      "version https://git-lfs.github.com/spec/v1\n"
      "oid sha256:4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393\n"
      "size 12\n";
  struct Row {
    std::string state;
    std::function<void(ScratchRepo&)> before, change;
  };
  const auto nothing = [](ScratchRepo&) {};
  // notes/y.txt deleted in the work tree: the search for near matches of its
  // anchored lines finds them in lib/deep/er/ptr.txt and lib/ptr.txt, outside
  // every anchored directory.
  const auto delete_notes = [](ScratchRepo& r) { fs::remove(r.root() / "notes/y.txt"); };
  // A sparse checkout that leaves lib out hides both near matches.
  const auto sparse_without_lib = [&](ScratchRepo& r) {
    r.git({"sparse-checkout", "set", "--no-cone", "/*", "!/lib/"});
    delete_notes(r);
  };
  const std::vector<Row> rows = {
      {"a vrel file marked assume-unchanged, then edited", nothing,
       [](ScratchRepo& r) {
         r.git({"update-index", "--assume-unchanged", ".vrel/docs"});
         testsupport::write_vrel(r, "docs", {{"docs/guide.md", 1, 2, "0000000000000000"}}, "Edited unseen.");
       }},
      {"a vrel file marked assume-unchanged, then deleted", nothing,
       [](ScratchRepo& r) {
         r.git({"update-index", "--assume-unchanged", ".vrel/tools"});
         fs::remove(r.root() / ".vrel/tools");
       }},
      {"an anchored file marked assume-unchanged, then edited", nothing,
       [](ScratchRepo& r) {
         r.git({"update-index", "--assume-unchanged", "src/a.rs"});
         r.write("src/a.rs", replaced(kCode, "two", "TWO"));
       }},
      {"an anchored file marked assume-unchanged on a dirty tree, then edited", delete_notes,
       [](ScratchRepo& r) {
         r.git({"update-index", "--assume-unchanged", "tools/t.sh"});
         r.write("tools/t.sh", "echo bye\n");
       }},
      {"an anchored file made skip-worktree by hand", nothing,
       [](ScratchRepo& r) { r.git({"update-index", "--skip-worktree", "tools/t.sh"}); }},
      {"an anchored file made skip-worktree by hand, then deleted", nothing,
       [](ScratchRepo& r) {
         r.git({"update-index", "--skip-worktree", "docs/guide.md"});
         fs::remove(r.root() / "docs/guide.md");
       }},
      {"an anchored file made skip-worktree by hand on a dirty tree, then deleted", delete_notes,
       [](ScratchRepo& r) {
         r.git({"update-index", "--skip-worktree", "docs/guide.md"});
         fs::remove(r.root() / "docs/guide.md");
       }},
      {"a deleted anchored file made skip-worktree by hand",
       [](ScratchRepo& r) { fs::remove(r.root() / "docs/guide.md"); },
       [](ScratchRepo& r) { r.git({"update-index", "--skip-worktree", "docs/guide.md"}); }},
      // The near match in lib/ptr.txt is read from the work tree, flag or not.
      {"a file no anchor names made skip-worktree by hand on a dirty tree, then edited", delete_notes,
       [](ScratchRepo& r) {
         r.git({"update-index", "--skip-worktree", "lib/ptr.txt"});
         r.write("lib/ptr.txt", "nothing alike\n");
       }},
      // A file put back by hand where a sparse checkout left it out, or by
      // Git, is read again.
      {"a file put back by hand where a sparse checkout left it out, on a dirty tree",
       sparse_without_lib,
       [&](ScratchRepo& r) { r.write("lib/ptr.txt", pointer); }},
      {"a sparse checkout widened again, on a dirty tree",
       sparse_without_lib,
       [](ScratchRepo& r) { r.git({"sparse-checkout", "set", "--no-cone", "/*"}); }},
      {"a vrel file made skip-worktree by hand, then edited", nothing,
       [](ScratchRepo& r) {
         r.git({"update-index", "--skip-worktree", ".vrel/tools"});
         testsupport::write_vrel(r, "tools", {{"tools/t.sh", 1, 1, "0000000000000000"}}, "Edited unseen.");
       }},
      // Git reads a rule file through a link: what counts is its target.
      {"an untracked .gitattributes linking to a file that is then edited",
       [](ScratchRepo& r) {
         r.write("attrs/rules", "*.md text\n");
         fs::create_symlink("attrs/rules", r.root() / ".gitattributes");
       },
       [](ScratchRepo& r) { r.write("attrs/rules", "*.rs filter=nowhere\n"); }},
      // An LFS file no anchor names gets its object, a near match the search
      // could not read before.
      {"an LFS object of a file no anchor names arriving, on a dirty tree",
       [&](ScratchRepo& r) {
         r.write("lfs/.gitattributes", "*.txt filter=lfs\n");
         r.write("lfs/big.txt", "version https://git-lfs.github.com/spec/v1\noid sha256:" + std::string(64, 'a') +
                                    "\nsize " + std::to_string(pointer.size()) + "\n");
         r.commit_all("lfs");
         delete_notes(r);
       },
       [&](ScratchRepo& r) { r.write(".git/lfs/objects/aa/aa/" + std::string(64, 'a'), pointer); }},
      // An untracked rule file makes the near matches LFS pointers whose
      // objects are missing, which no search reads.
      {"an untracked .gitattributes in a directory without anchored files", nothing,
       [](ScratchRepo& r) { r.write("lib/.gitattributes", "*.txt filter=lfs\n"); }},
      // On a clean tree the anchored lines, moved in a commit, are found in a
      // file HEAD added: a directory no anchor names.
      {"an untracked .gitattributes where a commit moved the anchored lines",
       [&](ScratchRepo& r) {
         r.git({"rm", "-q", "notes/y.txt"});
         r.write("moved/ptr.txt", pointer);
         r.commit_all("moved");
       },
       [](ScratchRepo& r) { r.write("moved/.gitattributes", "*.txt filter=lfs\n"); }},
      {"an untracked .gitattributes beside a near match of a dirty anchor", delete_notes,
       [](ScratchRepo& r) { r.write("lib/.gitattributes", "*.txt filter=lfs\n"); }},
      {"an untracked .gitattributes two directories above a near match", delete_notes,
       [](ScratchRepo& r) { r.write("lib/.gitattributes", "deep/**/*.txt filter=lfs\n"); }},
  };
  {
    // A run on an index it has seen takes these facts from the database.
    ScratchRepo repo;
    make_corpus(repo);
    EXPECT_NE(repo.vrel({"stale", "--perf"}).err.find("git-vrel perf: cache_v2.index-facts-hit 0"), std::string::npos);
    const RunResult warm = repo.vrel({"stale", "--perf"});
    EXPECT_NE(warm.err.find("git-vrel perf: cache_v2.index-facts-hit 1"), std::string::npos) << warm.err;
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.state);
    ScratchRepo repo;
    make_corpus(repo);
    repo.write("notes/y.txt", "head\n" + pointer);
    ASSERT_TRUE(repo.vrels({{"add", "notes", "notes/y.txt#L2-L4"}}));
    repo.write("lib/ptr.txt", pointer);
    repo.write("lib/deep/er/ptr.txt", pointer);
    repo.commit_all("notes");
    row.before(repo);
    for (const auto& form : kForms) {
      std::vector<std::string> args = {"stale"};
      args.insert(args.end(), form.begin(), form.end());
      (void)repo.vrel(args);
    }
    row.change(repo);
    expect_parity_after_store(repo, row.state);
    // And from no database (one form: the answer is the same record).
    const RunResult expected = repo.vrel({"stale"}, caches_off());
    remove_database(repo);
    EXPECT_EQ(describe(repo.vrel({"stale"})), describe(expected)) << row.state << " (cold)";
  }
}

// States a user reaches in a normal week in which what Git reads is not
// what HEAD holds, though `git status` calls the tree clean: a filter
// driver that fails, an LFS object gone from the local store, rule files
// Git does not track, files Git rewrote with other line endings; and a
// state past the rename budget, whose warning is part of the answer. Each
// row stores the answers of a first state, changes it, and is checked with
// that database and with none.
TEST(StaleCache, StatesUsersReachAnswerAsUncached) {
  const bool lfs = std::system("git lfs version >/dev/null 2>&1") == 0;
  const std::vector<std::vector<std::string>> forms = {
      {}, {"--format", "json"}, {"--porcelain"}, {"--stat"}, {"--patch"}};
  struct Row {
    std::string state;
    std::function<void(ScratchRepo&)> before, change;
    std::map<std::string, std::optional<std::string>> env = {};
    bool needs_lfs = false;
  };
  const auto nothing = [](ScratchRepo&) {};
  const std::vector<Row> rows = {
      {"a filter process that fails on a clean tree",
       [](ScratchRepo& r) {
         r.write(".gitattributes", "*.r filter=broken\n");
         r.write("f.r", "one\ntwo\nthree\n");
         ASSERT_TRUE(r.vrels({{"add", "filtered", "f.r#L2-L3"}}));
         r.commit_all("filtered");
       },
       [](ScratchRepo& r) { r.git({"config", "filter.broken.process", testsupport::fixture_filter("refuse")}); }},
      {"a filter process that starts failing after its answers were stored",
       [](ScratchRepo& r) {
         r.git({"config", "filter.rot.process", testsupport::fixture_filter("rot13")});
         r.write(".gitattributes", "*.r filter=rot\n");
         r.write("f.r", "one\ntwo\nthree\n");
         ASSERT_TRUE(r.vrels({{"add", "filtered", "f.r#L2-L3"}}));
         r.commit_all("filtered");
         r.write("src/a.rs", replaced(kCode, "two", "TWO"));
       },
       [](ScratchRepo& r) { r.git({"config", "filter.rot.process", testsupport::fixture_filter("refuse")}); }},
      {"the LFS object of an anchored file removed from the local store",
       [](ScratchRepo& r) {
         r.git({"lfs", "install", "--local"});
         r.write(".gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n");
         r.write("big.bin", "large\nsecond\n");
         r.commit_all("lfs");
         ASSERT_TRUE(r.vrels({{"add", "assets", "big.bin#L1-L2"}}));
         r.commit_all("anchor");
         r.write("big.bin", "large\nSECOND\n");
         r.commit_all("drift");
         // Older than the index, so that git status leaves the object alone.
         fs::last_write_time(r.root() / "big.bin", fs::last_write_time(r.root() / "big.bin") - std::chrono::seconds(10));
         r.git({"update-index", "-q", "--refresh"});
       },
       [](ScratchRepo& r) {
         const std::string oid = vrel_core::sha256::hex_digest("large\nSECOND\n");
         fs::remove(r.root() / ".git/lfs/objects" / oid.substr(0, 2) / oid.substr(2, 2) / oid);
       },
       {}, true},
      {"an untracked .gitattributes over a CRLF file on a clean tree",
       [](ScratchRepo& r) {
         r.write("crlf.txt", "one\r\ntwo\r\n");
         ASSERT_TRUE(r.vrels({{"add", "crlf", "crlf.txt"}}));
         r.commit_all("crlf");
       },
       [](ScratchRepo& r) { r.write(".gitattributes", "* text=auto eol=lf\n"); }},
      {"an untracked .gitattributes over a CRLF file on a dirty tree",
       [](ScratchRepo& r) {
         r.write("crlf.txt", "one\r\ntwo\r\n");
         ASSERT_TRUE(r.vrels({{"add", "crlf", "crlf.txt"}}));
         r.commit_all("crlf");
         r.write("tools/t.sh", "echo bye\n");
       },
       [](ScratchRepo& r) { r.write(".gitattributes", "* text=auto eol=lf\n"); }},
      {"files Git rewrote with CRLF after core.autocrlf was set",
       [](ScratchRepo& r) {
         r.write("src/a.rs", replaced(kCode, "two", "TWO"));
         r.commit_all("committed drift");
         r.git({"config", "core.autocrlf", "true"});
       },
       [](ScratchRepo& r) {
         for (const char* f : {"src/a.rs", "docs/guide.md", "tools/t.sh"}) fs::remove(r.root() / f);
         r.git({"checkout", "--", "."});
       }},
      {"a staged state past the rename budget",
       [](ScratchRepo& r) {
         r.write("src/a.rs", replaced(kCode, "two", "TWO"));
         r.write("tools/t.sh", "echo bye\n");
         r.git({"add", "-A"});
       },
       [](ScratchRepo& r) { r.write("docs/guide.md", replaced(kGuide, "Backoff", "Jitter")); },
       {{"GIT_VREL_RENAME_BUDGET", "1"}}},
      {"a work-tree state past the rename budget, answered from its overlay",
       [](ScratchRepo& r) {
         r.write("tools/t.sh", "echo bye\n");
         r.write("docs/guide.md", replaced(kGuide, "Backoff", "Jitter"));
       },
       nothing, {{"GIT_VREL_RENAME_BUDGET", "1"}}},
      {"a run without an index file", nothing,
       [](ScratchRepo& r) { fs::remove(r.root() / ".git/index"); }},
  };
  for (const auto& row : rows) {
    if (row.needs_lfs && !lfs) continue;
    SCOPED_TRACE(row.state);
    ScratchRepo repo;
    make_corpus(repo);
    row.before(repo);
    RunOptions with;
    with.env = row.env;
    for (const auto& form : forms) {
      std::vector<std::string> args = {"stale"};
      args.insert(args.end(), form.begin(), form.end());
      (void)repo.vrel(args, with);
    }
    row.change(repo);
    expect_parity_after_store(repo, row.state, forms, with);
    RunOptions off = caches_off();
    off.env.insert(row.env.begin(), row.env.end());
    const RunResult expected = repo.vrel({"stale"}, off);
    remove_database(repo);
    EXPECT_EQ(describe(repo.vrel({"stale"}, with)), describe(expected)) << row.state << " (cold)";
  }
}

// Working out what a stored answer depends on reads nothing outside the
// repository, where anchor paths leave the work tree or pass through a
// committed link to a directory outside it: no more than an uncached run
// reads.
TEST(StaleCache, KeysReadNothingOutsideTheRepository) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  const testsupport::TempDir outer;
  const fs::path outside = outer.path() / "outside-the-repository";
  fs::create_directories(outside);
  testsupport::write_file(outside / ".gitattributes", "* filter=lfs\n");
  testsupport::write_file(outside / "x", "hi\n");
  ScratchRepo repo;
  make_corpus(repo);
  fs::create_directory_symlink(outside, repo.root() / "ln");
  testsupport::write_vrel(repo, "escape",
                          {{"../outside/x", 0, 0, "0000000000000000"},
                           {"ln/x", 0, 0, "0000000000000000"},
                           {"ln/deeper/y", 1, 1, "0000000000000000"},
                           anchor_over("src/a.rs", kCode, 1, 1)},
                          "Escapes.");
  repo.commit_all("escape");
  const fs::path trace = outer.path() / "trace";
  const auto traced = [&](const RunOptions& options) {
    RunOptions o = options;
    o.cwd = repo.root();
    auto env = ScratchRepo::base_env();
    for (auto& [k, v] : o.env) env[k] = v;
    o.env = env;
    RunResult r = testsupport::run(
        {"strace", "-f", "-qq", "-e", "trace=file", "-o", trace.string(), testsupport::git_vrel_bin(), "stale"}, o);
    r.err = testsupport::read_file(trace);
    return r;
  };
  const RunResult uncached = traced(caches_off());
  remove_database(repo);
  for (const char* run : {"cold", "warm"}) {
    SCOPED_TRACE(run);
    const RunResult cached = traced({});
    EXPECT_EQ(cached.out, uncached.out);
    EXPECT_EQ(cached.exit_code, uncached.exit_code);
    EXPECT_EQ(cached.err.find(outside.filename().string()), std::string::npos) << cached.err;
    EXPECT_EQ(cached.err.find("/ln/"), std::string::npos) << cached.err;
  }
}

// One run asks `git status` at most once, whatever the cache does with its
// answer: declining, computing a first answer or storing one never runs the
// probe again, so a probe that stops answering is waited for once (a run
// whose index shows a clean tree asks not at all). A `git` first
// on PATH logs every status it is asked for and, in the second round,
// fails it as a probe that timed out does.
TEST(StaleCache, OneRunAsksGitStatusOnce) {
  const testsupport::TempDir bin;
  const fs::path log = bin.path() / "status.log";
  const std::string real_git = testsupport::run({"sh", "-c", "command -v git"}).out;
  testsupport::write_file(bin.path() / "git",
                          "#!/bin/sh\n"
                          "if [ \"$1\" = status ]; then echo status >> '" + log.string() + "'\n"
                          "  [ -e '" + (bin.path() / "fail").string() + "' ] && exit 128; fi\n"
                          "exec " + real_git.substr(0, real_git.find('\n')) + " \"$@\"\n");
  fs::permissions(bin.path() / "git", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  RunOptions on;
  on.env = {{"PATH", bin.path().string() + ":" + (path ? path : "")}};
  RunOptions off = caches_off();
  off.env.insert(on.env.begin(), on.env.end());
  for (const bool failing : {false, true}) {
    if (failing) testsupport::write_file(bin.path() / "fail", "");
    ScratchRepo repo;
    make_corpus(repo);
    const std::vector<std::pair<std::string, std::function<void()>>> states = {
        {"clean", [] {}},
        {"edited", [&] { repo.write("src/a.rs", replaced(kCode, "two", "TWO")); }},
        {"staged rename", [&] { repo.git({"mv", "tools/t.sh", "tools/run.sh"}); }},
        {"committed", [&] { repo.commit_all("step"); }},
    };
    for (const auto& [state, change] : states) {
      change();
      for (const auto& [run, options] : std::vector<std::pair<std::string, RunOptions>>{
               {"uncached", off}, {"cold", on}, {"warm", on}}) {
        SCOPED_TRACE(state + " / " + run + (failing ? " / failing probe" : ""));
        if (run == "cold") remove_database(repo);
        fs::remove(log);
        const RunResult r = repo.vrel({"stale"}, options);
        EXPECT_LE(r.exit_code, 1) << describe(r);
        const std::string asked = fs::exists(log) ? testsupport::read_file(log) : "";
        EXPECT_TRUE(asked.empty() || asked == "status\n") << asked;
      }
    }
  }
}

// A first run stores what it can: one that the dirty state keeps from
// answering from the cache still leaves the committed baseline for the
// next run, and the warnings of the HEAD-to-index layer are printed from a
// stored overlay as the uncached run prints them.
TEST(StaleCache, FirstRunsStoreWhatTheyCan) {
  struct Row {
    std::string state;
    std::function<void(ScratchRepo&)> change;
    std::map<std::string, std::optional<std::string>> env = {};
    bool answered = false;  // the next run answers from the cache
  };
  const std::vector<Row> rows = {
      {"a staged rename", [](ScratchRepo& r) { r.git({"mv", "tools/t.sh", "tools/run.sh"}); }},
      {"a changed .gitattributes",
       [](ScratchRepo& r) {
         r.write(".gitattributes", "*.md text\n");
         r.commit_all("rules");
         r.write(".gitattributes", "*.md -text\n");
       }},
      {"staged changes past the rename budget",
       [](ScratchRepo& r) {
         r.write("src/a.rs", replaced(kCode, "two", "TWO"));
         r.write("tools/t.sh", "echo bye\n");
         r.git({"add", "-A"});
       },
       {{"GIT_VREL_RENAME_BUDGET", "1"}}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.state);
    ScratchRepo repo;
    make_corpus(repo);
    row.change(repo);
    RunOptions with, perf;
    with.env = perf.env = row.env;
    perf.env["GIT_VREL_PERF"] = "1";
    RunOptions off = caches_off();
    off.env.insert(row.env.begin(), row.env.end());
    const RunResult want = repo.vrel({"stale"}, off);
    remove_database(repo);
    EXPECT_EQ(describe(repo.vrel({"stale"}, with)), describe(want)) << "first run";
    const RunResult next = repo.vrel({"stale"}, perf);
    EXPECT_NE(next.err.find("git-vrel perf: cache_v2.baseline-hit 1\n"), std::string::npos) << next.err;
    EXPECT_EQ(next.out, want.out);
    if (row.answered) {
      EXPECT_NE(next.err.find("git-vrel perf: cache_v2.overlay-hit 1\n"), std::string::npos) << next.err;
    }
    EXPECT_EQ(describe(repo.vrel({"stale"}, with)), describe(want)) << "answered from the cache";
  }
}

// A commit that leaves every committed answer as it was (no anchored file,
// no vrel file, no rule file) hands the stored state on to the new HEAD;
// any other commit has it worked out again. Either way the answer is the
// uncached one, also after checking the earlier HEAD out again.
TEST(StaleCache, NewHeadTakesOverWhatTheCommitLeaves) {
  ScratchRepo repo;
  make_corpus(repo);
  RunOptions perf;
  perf.env = {{"GIT_VREL_PERF", "1"}};
  // `carried`: whether the run takes the state over; none where the HEAD
  // tree was seen before (nothing to take over).
  const auto run_after = [&](const std::string& state, std::optional<bool> carried) {
    SCOPED_TRACE(state);
    const RunResult want = repo.vrel({"stale"}, caches_off());
    const RunResult got = repo.vrel({"stale"}, perf);
    EXPECT_EQ(got.exit_code, want.exit_code);
    EXPECT_EQ(got.out, want.out);
    if (carried) {
      EXPECT_NE(got.err.find(*carried ? "git-vrel perf: cache_v2.carried-over 1\n"
                                      : "git-vrel perf: cache_v2.carried-over 0\n"),
                std::string::npos)
          << got.err;
    }
    EXPECT_EQ(describe(repo.vrel({"stale"})), describe(want)) << "the run after";
    for (const auto& form : kForms) {
      std::vector<std::string> args = {"stale"};
      args.insert(args.end(), form.begin(), form.end());
      EXPECT_EQ(describe(repo.vrel(args)), describe(repo.vrel(args, caches_off())));
    }
  };
  ASSERT_EQ(repo.vrel({"stale"}).exit_code, 0);
  repo.write("notes/n.txt", "one\n");
  repo.commit_all("an unanchored file");
  run_after("a commit of an unanchored file", true);
  repo.write("src/a.rs", kCode + "// more\n");
  repo.commit_all("an anchored file, outside its anchors");
  run_after("a commit of an anchored file", false);
  // Drift in HEAD: the baseline is handed on, and the drifted vrel answered
  // again for the new HEAD (its answer reads the history behind HEAD).
  repo.write("src/a.rs", replaced(kCode, "two", "TWO"));
  repo.commit_all("drift");
  ASSERT_EQ(repo.vrel({"stale"}).exit_code, 1);
  repo.write("notes/n.txt", "two\n");
  repo.commit_all("an unanchored file again");
  run_after("an unanchored commit over drift", true);
  expect_parity(repo, "an unanchored commit over drift", {"--stat"});
  repo.write("docs/.gitattributes", "*.md text\n");
  repo.commit_all("a rule file");
  run_after("a commit of a rule file", false);
  testsupport::write_vrel(repo, "more", {anchor_over("tools/t.sh", "echo hi\n")});
  repo.commit_all("a vrel file");
  run_after("a commit of a vrel file", false);
  repo.git({"rm", "-q", "-r", "notes"});
  repo.write("notes", "a file where the directory was\n");
  repo.commit_all("a directory become a file");
  run_after("a directory become a file, nothing anchored in it", true);
  repo.git({"checkout", "-q", "HEAD~3"});
  run_after("an earlier HEAD checked out again", std::nullopt);
}

TEST(StaleCache, ResultsOutsideTheirKey) {
  ScratchRepo repo;
  make_corpus(repo);
  // A line anchor on a file HEAD does not hold, two anchors with one id, and
  // vrels whose sort keys tie.
  repo.write("new.rs", kCode);
  testsupport::write_vrel(repo, "fresh-file", {anchor_over("new.rs", kCode, 1, 2)});
  testsupport::write_vrel(repo, "dup", {anchor_over("src/a.rs", kCode, 1, 1), {"src/a.rs", 1, 1, "0000000000000000"}});
  testsupport::write_vrel(repo, "tie-b", {{"tools/t.sh", 0, 0, "0000000000000000"}});
  testsupport::write_vrel(repo, "tie-a", {{"tools/t.sh", 0, 0, "1111111111111111"}});
  expect_parity(repo, "uncommitted vrels");
  repo.git({"add", ".vrel"});
  repo.git({"commit", "-qm", "vrels"});
  expect_parity(repo, "a line anchor on a file not in HEAD; duplicates; ties");
  repo.git({"add", "new.rs"});
  expect_parity(repo, "the file staged");
}

TEST(StaleCache, LfsObjectMissingThenPresent) {
  if (std::system("git lfs version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git-lfs is not installed";
  ScratchRepo repo;
  make_corpus(repo);
  repo.git({"config", "filter.lfs.process", "git-lfs filter-process"});
  repo.git({"config", "filter.lfs.clean", "git-lfs clean -- %f"});
  repo.git({"config", "filter.lfs.smudge", "git-lfs smudge -- %f"});
  repo.git({"config", "filter.lfs.required", "true"});
  repo.write(".gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n");
  repo.write("big.bin", "large content\nsecond line\n");
  repo.commit_all("lfs");
  auto r = repo.vrel({"add", "assets", "big.bin#L1-L2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  repo.commit_all("anchor lfs");
  // An index entry as new as the index makes git status run the clean
  // filter, which stores the object again: the file is made older and the
  // index refreshed, so the object stays missing while it is moved away.
  fs::last_write_time(repo.root() / "big.bin", fs::last_write_time(repo.root() / "big.bin") - std::chrono::seconds(10));
  repo.git({"update-index", "-q", "--refresh"});
  expect_parity(repo, "LFS object present");
  const fs::path objects = repo.root() / ".git/lfs/objects";
  // Beside the repository in its own scratch directory: runs in parallel
  // never share it.
  const testsupport::TempDir aside_dir;
  const fs::path aside = aside_dir.path() / "objects";
  fs::rename(objects, aside);
  expect_parity(repo, "LFS object missing");
  fs::rename(aside, objects);
  expect_parity(repo, "LFS object present again");
}

// A committed LFS pointer file is plain text where no rule names the LFS
// filter: a first run answers it from the cache without reading any HEAD
// blob to look for pointers. Once a rule that HEAD does not hold names the
// filter for it (in the Git directory, or a rule file Git does not track),
// the runs look for pointers, also with the facts of HEAD stored before,
// and answer as an uncached run does while the store's object comes and goes.
TEST(StaleCache, PointerFileWithoutAttributes) {
  ScratchRepo repo;
  make_corpus(repo);
  const std::string real = "real one\nreal two\nreal three\n";
  const std::string oid = vrel_core::sha256::hex_digest(real);
  repo.write("big.bin", resolver::layers::lfs::lfs_canonical_pointer(real));
  const fs::path object = repo.root() / ".git/lfs/objects" / oid.substr(0, 2) / oid.substr(2, 2) / oid;
  repo.write(".git/lfs/objects/" + oid.substr(0, 2) + "/" + oid.substr(2, 2) + "/" + oid, real);
  repo.commit_all("pointer");
  ASSERT_EQ(repo.vrel({"add", "assets", "big.bin#L2-L3"}).exit_code, 0);
  repo.write("src/a.rs", replaced(kCode, "two", "TWO"));
  repo.git({"add", ".vrel"});
  repo.git({"commit", "-qm", "anchor the pointer"});
  const RunResult expected = repo.vrel({"stale"}, caches_off());
  remove_database(repo);
  const RunResult first = repo.vrel({"stale", "--perf"});
  EXPECT_EQ(first.exit_code, expected.exit_code);
  EXPECT_EQ(first.out, expected.out);
  EXPECT_EQ(first.err.find("cache_v2.fallback-reason"), std::string::npos) << first.err;
  EXPECT_EQ(first.err.find("resolver.cache_v2.committed-pointers"), std::string::npos) << "no pointer search";
  EXPECT_EQ(describe(repo.vrel({"stale"})), describe(expected));
  expect_parity(repo, "a pointer file no rule makes an LFS file");

  const testsupport::TempDir aside_dir;
  for (const char* rules : {".git/info/attributes", ".gitattributes"}) {
    SCOPED_TRACE(rules);
    ASSERT_EQ(repo.vrel({"stale"}).exit_code, expected.exit_code) << "facts stored without a pointer search";
    repo.write(rules, "*.bin filter=lfs\n");
    const RunResult lfs = repo.vrel({"stale"}, caches_off());
    EXPECT_EQ(describe(repo.vrel({"stale"})), describe(lfs)) << "the rule appears";
    EXPECT_EQ(describe(repo.vrel({"stale"})), describe(lfs)) << "the run after";
    fs::rename(object, aside_dir.path() / oid);
    const RunResult missing = repo.vrel({"stale"}, caches_off());
    EXPECT_NE(missing.out, lfs.out) << "the object is read";
    EXPECT_EQ(describe(repo.vrel({"stale"})), describe(missing)) << "object moved away";
    fs::rename(aside_dir.path() / oid, object);
    EXPECT_EQ(describe(repo.vrel({"stale"})), describe(lfs)) << "object back";
    expect_parity(repo, std::string("a pointer file made an LFS file by ") + rules);
    fs::remove(repo.root() / rules);
    EXPECT_EQ(describe(repo.vrel({"stale"})), describe(expected)) << "the rule gone";
  }
}

// A fault of the database answers as an uncached run, with the same exit
// code, and says why only under --perf.
TEST(StaleCache, DatabaseFaults) {
  ScratchRepo repo;
  make_corpus(repo);
  repo.write("src/a.rs", replaced(kCode, "two", "TWO"));
  const fs::path dir = repo.root() / ".git/vrel";
  const RunResult expected = repo.vrel({"stale"}, caches_off());
  const auto expect_declined = [&](const std::string& state, const std::string& reason) {
    SCOPED_TRACE(state);
    EXPECT_EQ(describe(repo.vrel({"stale"})), describe(expected));
    const RunResult perf = repo.vrel({"stale", "--perf"});
    EXPECT_EQ(perf.exit_code, expected.exit_code);
    EXPECT_EQ(perf.out, expected.out);
    EXPECT_NE(perf.err.find("git-vrel perf: cache_v2.fallback-reason: " + reason), std::string::npos) << perf.err;
  };

  fs::remove_all(dir);
  repo.write(".git/vrel", "not a directory\n");
  expect_declined("a file where the directory belongs", "open-cache: ");
  fs::remove(dir);
  repo.write(".git/vrel/stale-cache.db", std::string(8192, 'x'));
  expect_declined("a garbage database", "open-cache: ");
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    auto db = resolver::cache_v2::sqlite::Connection::open((dir / "stale-cache.db").string());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE later (x INTEGER); PRAGMA user_version=9"));
  }
  const std::string newer = testsupport::read_file(dir / "stale-cache.db");
  expect_declined("a newer schema", "open-cache: git: cache_v2 schema version 9 is newer than 4");
  EXPECT_EQ(testsupport::read_file(dir / "stale-cache.db"), newer);
  fs::remove_all(dir);

  // Locked by another connection past the busy timeout: the run answers,
  // and the store it could not make is a timing note.
  {
    ASSERT_EQ(repo.vrel({"stale"}).exit_code, expected.exit_code);
    auto holder = resolver::cache_v2::sqlite::Connection::open((dir / "stale-cache.db").string());
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE"));
    repo.write("docs/guide.md", "another state\n");
    const RunResult locked = repo.vrel({"stale"});
    EXPECT_EQ(describe(locked), describe(repo.vrel({"stale"}, caches_off())));
    const RunResult perf = repo.vrel({"stale", "--perf"});
    EXPECT_NE(perf.err.find("cache_v2.fallback-reason: "), std::string::npos) << perf.err;
  }
}

TEST(StaleCache, ReadOnlyLocation) {
  ScratchRepo repo;
  make_corpus(repo);
  RunOptions on, off = caches_off();
  on.user = off.user = testsupport::unprivileged_owner_of(repo.root());
  ASSERT_EQ(repo.vrel({"stale"}, on).exit_code, 0);
  const fs::path dir = repo.root() / ".git/vrel";
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  RunOptions touch = on;
  touch.cwd = dir;
  ASSERT_NE(testsupport::run({"sh", "-c", ": > probe"}, touch).exit_code, 0) << "the location is writable";
  repo.write("src/a.rs", replaced(kCode, "two", "TWO"));
  const RunResult got = repo.vrel({"stale"}, on);
  fs::permissions(dir, fs::perms::owner_all);
  EXPECT_EQ(describe(got), describe(repo.vrel({"stale"}, off)));
}

TEST(StaleCache, ParallelRunsAndLinkedWorkTrees) {
  ScratchRepo repo;
  make_corpus(repo);
  repo.write("src/a.rs", replaced(kCode, "two", "TWO"));
  const RunResult expected = repo.vrel({"stale"}, caches_off());
  RunResult a, b;
  std::thread first([&] { a = repo.vrel({"stale"}); });
  std::thread second([&] { b = repo.vrel({"stale"}); });
  first.join();
  second.join();
  EXPECT_EQ(describe(a), describe(expected));
  EXPECT_EQ(describe(b), describe(expected));
  const RunResult next = repo.vrel({"stale", "--perf"});
  EXPECT_EQ(next.out, expected.out);
  EXPECT_NE(next.err.find("git-vrel perf: cache_v2.baseline-hit 1"), std::string::npos) << next.err;

  // A linked work tree on an older commit shares the database and answers
  // for its own state.
  repo.git({"commit", "-qam", "drift"});
  const fs::path linked = repo.root() / "../linked";
  repo.git({"worktree", "add", "-q", "--detach", linked.string(), "HEAD~1"});
  testsupport::write_file(linked / "docs/guide.md", "linked edit\n");
  expect_parity(repo, "main work tree");
  for (const auto& form : kForms) {
    std::vector<std::string> args = {"stale"};
    args.insert(args.end(), form.begin(), form.end());
    RunOptions off = caches_off(), on;
    off.cwd = on.cwd = linked;
    const RunResult want = repo.vrel(args, off);
    EXPECT_EQ(describe(repo.vrel(args, on)), describe(want));
    EXPECT_EQ(describe(repo.vrel(args, on)), describe(want));
  }
  EXPECT_FALSE(fs::exists(repo.root() / ".git/worktrees/linked/vrel"));
  EXPECT_TRUE(fs::exists(repo.root() / ".git/vrel/stale-cache.db"));
  fs::remove_all(linked);
}

// Where the index check tells what `git status -uno` reports, Git reports
// just that: compared in every state a walk reaches.
void expect_index_check_agrees_with_git(ScratchRepo& repo, const std::string& where) {
  auto handle = git::Repository::open_at(repo.root().string());
  ASSERT_TRUE(handle.ok()) << where;
  const auto check = git::StatCleanCheck::prepare(*handle);
  if (!check) return;
  auto told = check->tell();
  if (!told) return;
  const auto modified = git::modified_after_reading(*handle, std::move(*told));
  if (!modified) return;
  // A status that refreshes the index would change the state the walk goes on from.
  const RunResult status = repo.git_result({"--no-optional-locks", "status", "--porcelain=v1", "-z", "-uno"});
  if (status.exit_code != 0) return;  // a filter that fails Git's own read
  std::set<std::string> reported;
  for (std::size_t at = 0; at < status.out.size();) {
    const std::size_t end = status.out.find('\0', at);
    const std::string record = status.out.substr(at, end - at);
    EXPECT_EQ(record[0], ' ') << where << ": " << record;
    reported.insert(record.substr(3));
    at = end + 1;
  }
  EXPECT_EQ(std::set<std::string>(modified->begin(), modified->end()), reported) << where;
}

// A seeded walk through edits, stages, commits, checkouts, flags and sparse
// checkouts, filter drivers that fail and heal, LFS objects pruned and
// fetched back, rule files Git does not track, line endings rewritten,
// a missing index, duplicate anchor ids, commits of unanchored files and
// runs past the rename budget; every step compares a cached run (warm or cold, as the walk left
// the database) with an uncached one. A Git command that refuses (a
// checkout that would overwrite a file, a path outside the sparse checkout)
// leaves the state as it was, and the step compares that state.
// GIT_VREL_CACHE_FUZZ_STEPS and GIT_VREL_CACHE_FUZZ_SEED make it longer or
// another walk.
TEST(StaleCache, RandomisedWalk) {
  const char* steps_env = std::getenv("GIT_VREL_CACHE_FUZZ_STEPS");
  const char* seed_env = std::getenv("GIT_VREL_CACHE_FUZZ_SEED");
  const int steps = steps_env ? std::atoi(steps_env) : 60;
  const unsigned seed = seed_env ? static_cast<unsigned>(std::strtoul(seed_env, nullptr, 10)) : 20261216u;
  std::mt19937 rng(seed);
  ScratchRepo repo;
  make_corpus(repo);
  // Near copies in a directory no anchor names: a search for a deleted
  // file's lines finds them, unless they are edited, deleted or left out.
  repo.write("lib/near.rs", replaced(kCode, "three", "thrice"));
  repo.write("lib/near.md", replaced(kGuide, "Limits", "Bounds"));
  // A file read through a filter driver that is configured, failing or
  // neither as the walk goes; an LFS pointer whose object comes and goes.
  repo.write(".gitattributes", "*.r filter=walk\n");
  repo.write("src/f.r", "one\ntwo\nthree\n");
  const std::string real = "real one\nreal two\nreal three\n";
  const std::string oid = vrel_core::sha256::hex_digest(real);
  const std::string object = ".git/lfs/objects/" + oid.substr(0, 2) + "/" + oid.substr(2, 2) + "/" + oid;
  repo.write("big.bin", resolver::layers::lfs::lfs_canonical_pointer(real));
  repo.write(object, real);
  repo.commit_all("near copies, a filtered file, an LFS pointer");
  ASSERT_TRUE(repo.vrels({{"add", "filtered", "src/f.r#L1-L2"}, {"add", "assets", "big.bin#L2-L3"}}));
  repo.commit_all("filtered and LFS vrels");
  const testsupport::TempDir aside;
  const std::vector<std::string> files = {"src/a.rs", "docs/guide.md", "tools/t.sh", "lib/near.rs", "lib/near.md",
                                          "src/f.r"};
  const std::vector<std::string> rules = {"* text=auto eol=lf\n", "*.md text eol=crlf\n", "*.rs ident\n",
                                          "*.sh -text\n", "*.r filter=walk\n"};
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // The action's name, or what was refused.
  const auto tried = [&](const std::vector<std::string>& args, const std::string& what) {
    return repo.git_result(args).exit_code == 0 ? what : "refused: " + what;
  };
  int commits = 4;
  for (int step = 0; step < steps; ++step) {
    const std::string& file = files[pick(files.size())];
    std::string action;
    RunOptions with;
    switch (pick(25)) {
      case 0:
      case 1: {
        // Also where a sparse checkout left the file out: put back by hand.
        std::string text = repo.exists(file) ? repo.read(file) : kGuide;
        const std::size_t at = pick(text.size() + 1);
        text.insert(at, pick(2) ? "x" : "\n");
        repo.write(file, text);
        action = "edit " + file;
        break;
      }
      case 2:
        action = tried({"add", "-A"}, "stage all");
        break;
      case 3:
        action = tried({"commit", "-qam", "step"}, "commit");
        if (action == "commit") ++commits;
        break;
      case 4:
        // A file Git looks away from can still refuse the checkout.
        action = commits > 1 && repo.git_result({"diff", "--quiet", "HEAD"}).exit_code == 0
                     ? tried({"checkout", "-q", pick(2) ? "HEAD~1" : "-"}, "checkout")
                     : "no checkout: changes";
        break;
      case 5:
        action = tried({"checkout", "-q", "--", "."}, "discard work-tree changes");
        break;
      case 6: {
        const std::string text = repo.exists(file) ? repo.read(file) : "";
        testsupport::write_vrel(repo, "walk", {anchor_over(file, text, 1, 1)}, "Walked.");
        action = "re-anchor walk on " + file;
        break;
      }
      case 7:
        if (repo.exists(".vrel/walk")) fs::remove(repo.root() / ".vrel/walk");
        action = "delete walk";
        break;
      case 8:
      case 9: {
        // Git told to look away from a file or a vrel file, or to look again.
        const std::string& path = pick(3) ? file : std::string(".vrel/docs");
        const char* flag = pick(2) ? "assume-unchanged" : "skip-worktree";
        const std::string set = pick(2) ? "--" : "--no-";
        action = tried({"update-index", set + flag, "--", path}, "update-index " + set + flag + " " + path);
        break;
      }
      case 10:
      case 11: {
        // A sparse checkout that leaves one directory out, or none.
        const std::string dir = file.substr(0, file.find('/'));
        action = pick(3) ? tried({"sparse-checkout", "set", "--no-cone", "/*", "!/" + dir + "/"}, "leave out " + dir)
                         : tried({"sparse-checkout", "disable"}, "sparse checkout off");
        break;
      }
      case 12:
      case 13:
        if (repo.exists(file)) fs::remove(repo.root() / file);
        action = "delete " + file;
        break;
      case 15: {
        // A filter process that fails, heals, or is no longer configured.
        const std::size_t how = pick(3);
        if (how == 2) {
          (void)repo.git_result({"config", "--unset", "filter.walk.process"});
          action = "filter unset";
        } else {
          repo.git({"config", "filter.walk.process", testsupport::fixture_filter(how ? "refuse" : "rot13")});
          action = how ? "filter fails" : "filter heals";
        }
        break;
      }
      case 16:
        // `git lfs prune` takes the object away; a fetch brings it back.
        if (repo.exists(object)) {
          fs::rename(repo.root() / object, aside.path() / oid);
          action = "LFS object pruned";
        } else if (fs::exists(aside.path() / oid)) {
          fs::create_directories((repo.root() / object).parent_path());
          fs::rename(aside.path() / oid, repo.root() / object);
          action = "LFS object fetched back";
        }
        break;
      case 17:
        // Rule files Git does not track yet, at the top or beside a file.
        if (pick(3) == 0) {
          (void)repo.git_result({"rm", "-q", "--cached", "--ignore-unmatch", ".gitattributes"});
          if (repo.exists(".gitattributes")) fs::remove(repo.root() / ".gitattributes");
          action = "no .gitattributes";
        } else {
          const std::string dir = pick(2) ? std::string() : file.substr(0, file.find('/') + 1);
          repo.write(dir + ".gitattributes", rules[pick(rules.size())]);
          action = "rules in " + dir + ".gitattributes";
        }
        break;
      case 18: {
        // Git rewrites the files with the line endings core.autocrlf asks for.
        const std::string value = pick(2) ? "true" : "false";
        repo.git({"config", "core.autocrlf", value});
        for (const auto& f : files)
          if (repo.exists(f)) fs::remove(repo.root() / f);
        action = tried({"checkout", "-q", "--", "."}, "core.autocrlf " + value + " and a checkout");
        break;
      }
      case 19:
        if (repo.exists(".git/index")) fs::remove(repo.root() / ".git/index");
        action = "index removed";
        break;
      case 20: {
        const std::string text = repo.exists(file) ? repo.read(file) : "";
        testsupport::write_vrel(repo, "dup", {anchor_over(file, text, 1, 1), {file, 1, 1, "0000000000000000"}},
                                "Twice.");
        action = "duplicate anchor ids on " + file;
        break;
      }
      case 21:
        repo.write("unanchored/u.txt", "change " + std::to_string(step) + "\n");
        repo.git({"add", "unanchored/u.txt"});
        action = tried({"commit", "-qm", "unanchored"}, "commit of an unanchored file");
        if (action == "commit of an unanchored file") ++commits;
        break;
      case 22:
        with.env = {{"GIT_VREL_RENAME_BUDGET", std::to_string(pick(3))}};
        action = "run past the rename budget";
        break;
      default:
        if (pick(4) == 0) remove_database(repo);
        action = "run again";
        break;
    }
    const auto& form = kForms[pick(kForms.size())];
    std::vector<std::string> args = {"stale"};
    args.insert(args.end(), form.begin(), form.end());
    RunOptions off = caches_off();
    off.env.insert(with.env.begin(), with.env.end());
    const RunResult want = repo.vrel(args, off);
    const RunResult got = repo.vrel(args, with);
    const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step) + " after " + action;
    ASSERT_EQ(describe(got), describe(want)) << where;
    expect_index_check_agrees_with_git(repo, where);
  }
}

}  // namespace
