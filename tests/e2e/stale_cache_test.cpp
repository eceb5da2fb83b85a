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
#include <thread>

#include "resolver/cache_v2/sqlite.hpp"
#include "resolver/layers/lfs.hpp"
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

// `stale` in every form, the database left as the previous state's runs
// left it: caches off, then on twice. A state whose change the status probe
// does not report must not be answered from what was stored before it.
void expect_parity_after_store(ScratchRepo& repo, const std::string& state) {
  for (const auto& form : kForms) {
    std::vector<std::string> args = {"stale"};
    args.insert(args.end(), form.begin(), form.end());
    SCOPED_TRACE(state + " (after a store) / " + (form.empty() ? "human" : form.back()));
    const RunResult expected = repo.vrel(args, caches_off());
    const RunResult first = repo.vrel(args);
    const RunResult second = repo.vrel(args);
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

// A committed LFS pointer file that no attributes file names is found
// while the first run goes on: that run answers uncached, and the next ones
// answer from a cache keyed by the store's objects, as they come and go.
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
  EXPECT_NE(first.err.find("cache_v2.fallback-reason: committed-lfs-pointers"), std::string::npos) << first.err;
  EXPECT_EQ(describe(repo.vrel({"stale"})), describe(expected));
  const RunResult warm = repo.vrel({"stale", "--perf"});
  EXPECT_EQ(warm.err.find("cache_v2.fallback-reason"), std::string::npos) << warm.err;
  EXPECT_EQ(warm.out, expected.out);
  const testsupport::TempDir aside_dir;
  fs::rename(object, aside_dir.path() / oid);
  EXPECT_EQ(describe(repo.vrel({"stale"})), describe(repo.vrel({"stale"}, caches_off()))) << "object moved away";
  fs::rename(aside_dir.path() / oid, object);
  EXPECT_EQ(describe(repo.vrel({"stale"})), describe(expected)) << "object back";
  expect_parity(repo, "a pointer file without attributes");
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

// A seeded walk through edits, stages, commits, checkouts, flags and sparse
// checkouts; every step compares a cached run (warm or cold, as the walk left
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
  repo.commit_all("near copies");
  const std::vector<std::string> files = {"src/a.rs", "docs/guide.md", "tools/t.sh", "lib/near.rs", "lib/near.md"};
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // The action's name, or what was refused.
  const auto tried = [&](const std::vector<std::string>& args, const std::string& what) {
    return repo.git_result(args).exit_code == 0 ? what : "refused: " + what;
  };
  int commits = 2;
  for (int step = 0; step < steps; ++step) {
    const std::string& file = files[pick(files.size())];
    std::string action;
    switch (pick(15)) {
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
      default:
        if (pick(4) == 0) remove_database(repo);
        action = "run again";
        break;
    }
    const auto& form = kForms[pick(kForms.size())];
    std::vector<std::string> args = {"stale"};
    args.insert(args.end(), form.begin(), form.end());
    const RunResult want = repo.vrel(args, caches_off());
    const RunResult got = repo.vrel(args);
    ASSERT_EQ(describe(got), describe(want)) << "seed " << seed << " step " << step << " after " << action;
  }
}

}  // namespace
