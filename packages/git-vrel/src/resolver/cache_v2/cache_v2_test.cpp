#include "resolver/cache_v2/cache_v2.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "env.hpp"
#include "perf/perf.hpp"
#include "repo_handle.hpp"
#include "resolver/cache_v2/inputs.hpp"
#include "resolver/cache_v2/sqlite.hpp"
#include "resolver/cache_v2/test_corpus.hpp"
#include "scratch.hpp"
#include "vrel_files.hpp"

namespace resolver::cache_v2 {
namespace {

using engine::ResolveOptions;
using engine::VrelResolved;
using testsupport::anchor_over;
using testsupport::ScopedEnv;
using testsupport::ScratchRepo;

using testing::kA;
using testing::kB;

// Every field that differs between two answers, readable in a failure.
std::string describe(const std::vector<VrelResolved>& vrels) {
  std::string out;
  for (const auto& v : vrels) {
    out += v.name + " [" + v.why + "]\n";
    for (const auto& a : v.anchors) {
      out += "  " + a.anchor_id + " " + engine::anchor::status_text(a.status) + " blob=" + a.anchored.blob.value_or("-");
      if (a.current) out += " now=" + a.current->path + " blob=" + a.current->blob.value_or("-");
      out += " src=" + std::to_string(a.source ? static_cast<int>(*a.source) : 3) + " layers=" +
             std::to_string(a.layer_sources.size()) + " fuzzy=" + std::to_string(a.fuzzy_successors.size()) + "\n";
    }
  }
  return out;
}

// A fresh handle for every run, as every run of the program opens its own.
struct Outcome {
  std::vector<VrelResolved> vrels;
  std::optional<std::string> fallback;  // the reason when the cache declined
};

Outcome uncached(const ScratchRepo& repo, const ResolveOptions& o) {
  auto handle = testsupport::open_handle(repo);
  auto got = engine::stale_vrels(handle, ".vrel", o);
  EXPECT_TRUE(got.ok()) << got.error().chain();
  return {got.ok() ? std::move(got).value() : std::vector<VrelResolved>{}, std::nullopt};
}

// What the stale command's full scan gives with the cache asked first, and
// the reason it declined, as the timing output says it.
Outcome cached(const ScratchRepo& repo, const ResolveOptions& o) {
  auto handle = testsupport::open_handle(repo);
  Outcome out;
  perf::ENABLED = true;
  ::testing::internal::CaptureStderr();
  auto got = stale_scan_cached(handle, ".vrel", engine::ScanRequest{o});
  const std::string err = ::testing::internal::GetCapturedStderr();
  perf::ENABLED = false;
  EXPECT_TRUE(got.ok()) << got.error().chain();
  if (got.ok()) out.vrels = std::move(got->vrels);
  const std::string reason = "git-vrel perf: cache_v2.fallback-reason: ";
  if (auto at = err.find(reason); at != std::string::npos) {
    const std::size_t from = at + reason.size();
    out.fallback = err.substr(from, err.find('\n', from) - from);
  }
  return out;
}

class CacheParity : public ::testing::Test {
 protected:
  void SetUp() override { testing::write_corpus(repo_); }

  // Caches off, then on (cold), then on (warm): the same answers; the warm
  // run is a cache answer unless `expect_decline` names the reason.
  void expect_parity(const std::string& state, const ResolveOptions& o = {},
                     const std::optional<std::string>& expect_decline = std::nullopt) {
    SCOPED_TRACE(state);
    const Outcome off = uncached(repo_, o);
    const Outcome cold = cached(repo_, o);
    const Outcome warm = cached(repo_, o);
    EXPECT_EQ(describe(off.vrels), describe(cold.vrels));
    EXPECT_EQ(describe(off.vrels), describe(warm.vrels));
    EXPECT_EQ(off.vrels, cold.vrels);
    EXPECT_EQ(off.vrels, warm.vrels);
    EXPECT_EQ(warm.fallback, expect_decline);
  }

  ScratchRepo repo_;
};

TEST_F(CacheParity, EveryRepositoryStateAnswersAsTheUncachedScan) {
  expect_parity("clean");
  repo_.write("src/a.txt", "alpha\nBETA\ngamma\ndelta\nepsilon\nzeta\neta\n");
  expect_parity("work-tree edit");
  repo_.git({"add", "src/a.txt"});
  expect_parity("staged edit");
  repo_.commit_all("drift");
  expect_parity("committed drift");
  repo_.git({"mv", "src/b.txt", "src/b2.txt"});
  // Git reports a staged rename in a form the probe does not trust.
  expect_parity("staged rename", {}, "dirty-set-requires-full-scan");
  repo_.git({"mv", "src/b2.txt", "src/b.txt"});
  testsupport::write_vrel(repo_, "gamma", {anchor_over("docs/c.txt", kA, 1, 1)});
  expect_parity("vrel file edited, not committed");
  repo_.git({"checkout", "--", ".vrel/gamma"});
  std::filesystem::remove(repo_.root() / ".vrel/beta");
  expect_parity("vrel file deleted in the work tree");
  repo_.git({"checkout", "--", ".vrel/beta"});
  repo_.write("src/a.txt", kA);
  repo_.write("src/a.txt", "alpha\nBETA\ngamma\ndelta\nepsilon\nzeta\neta\n");
  expect_parity("file edited back to its committed content");
}

// A dirty state finds its vrels through the committed anchor index; vrel
// files that are dirty themselves count as the work tree holds them.
TEST_F(CacheParity, DirtyStatesFindTheirVrelsThroughTheAnchorIndex) {
  expect_parity("clean");
  repo_.write("src/b.txt", "one\nTWO\nthree\nfour\nfive\n");
  expect_parity("a path two vrels anchor");
  testsupport::write_vrel(repo_, "gamma", {anchor_over("src/b.txt", kB, 3, 4)});
  expect_parity("a dirty vrel file that now anchors the dirty path");
  testsupport::write_vrel(repo_, "beta", {anchor_over("docs/c.txt", kA, 1, 2)});
  expect_parity("a dirty vrel file that no longer anchors it");
  std::filesystem::remove(repo_.root() / ".vrel/alpha");
  expect_parity("a deleted vrel file");

  // A database without the index (an older one) makes it on the dirty run.
  repo_.git({"checkout", "--", ".vrel"});
  repo_.write("docs/c.txt", "changed\n");
  {
    auto db = sqlite::Connection::open((repo_.root() / ".git/vrel/stale-cache.db").string());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("DELETE FROM anchor_manifest; DELETE FROM vrel_anchor_rows"));
  }
  expect_parity("the index made again");
  auto db = sqlite::Connection::open((repo_.root() / ".git/vrel/stale-cache.db").string());
  ASSERT_TRUE(db);
  auto rows = db->prepare("SELECT count(*) FROM vrel_anchor_rows");
  ASSERT_TRUE(rows && rows->step().value_or(false));
  EXPECT_EQ(rows->column_int64(0), 4);
}

TEST_F(CacheParity, KeysHoldTheThresholdAttributesAndHead) {
  expect_parity("default threshold");
  repo_.write("src/a.txt", "alpha\nbeta\ngamma\ndelta-x\nepsilon\nzeta\neta\n");
  repo_.commit_all("near match");
  ResolveOptions loose;
  loose.fuzzy_threshold = 0.5;
  expect_parity("default after a commit");
  expect_parity("--fuzzy-threshold 0.5 after a default run", loose);

  repo_.write(".gitattributes", "*.txt filter=unknown\n");
  expect_parity("untracked .gitattributes");
  std::filesystem::remove(repo_.root() / ".gitattributes");
  repo_.write("attrs", "src/* filter=other\n");
  repo_.git({"config", "core.attributesFile", (repo_.root() / "attrs").string()});
  expect_parity("core.attributesFile");
  repo_.write("attrs", "docs/* filter=other\n");
  expect_parity("core.attributesFile edited");
  repo_.git({"config", "--unset", "core.attributesFile"});

  const std::string first = repo_.git({"rev-parse", "HEAD~1"});
  repo_.git({"checkout", "-q", first.substr(0, first.size() - 1)});
  expect_parity("checkout of an older commit");
}

TEST_F(CacheParity, ResultsOutsideTheirKeyAreComputedEveryTime) {
  // A line anchor on a file HEAD does not hold, duplicate anchors, and vrels
  // whose sort keys tie.
  repo_.write("new.txt", kB);
  repo_.git({"add", "new.txt"});
  testsupport::write_vrel(repo_, "delta", {anchor_over("new.txt", kB, 1, 2)});
  testsupport::write_vrel(repo_, "dup", {anchor_over("src/a.txt", kA, 1, 1), {"src/a.txt", 1, 1, "0000000000000000"}});
  testsupport::write_vrel(repo_, "tie-b", {{"src/b.txt", 1, 1, "0000000000000000"}});
  testsupport::write_vrel(repo_, "tie-a", {{"src/b.txt", 2, 2, "0000000000000000"}});
  expect_parity("uncommitted vrels");
  repo_.commit_all("more vrels");
  expect_parity("committed: duplicates and ties");
  repo_.git({"rm", "-q", "--cached", "new.txt"});
  repo_.commit_all("untrack");
  expect_parity("a line anchor on a file not in HEAD");
}

TEST_F(CacheParity, DirtyGitattributesAndOptionsDecline) {
  repo_.write(".gitattributes", "*.txt text\n");
  repo_.commit_all("attributes");
  repo_.write(".gitattributes", "*.txt -text\n");
  expect_parity("dirty .gitattributes", {}, "dirty-gitattributes-changes-filtering");
  ResolveOptions no_index;
  no_index.examined.index = false;
  expect_parity("--no-index", no_index, "non-full-layer-set");
  ScopedEnv off("GIT_VREL_CACHE_V2", "0");
  expect_parity("disabled", {}, "disabled-by-env");
  EXPECT_FALSE(std::filesystem::exists(repo_.root() / ".git/vrel/stale-cache.db-wal") &&
               !std::filesystem::exists(repo_.root() / ".git/vrel/stale-cache.db"));
}

// Every fault of the database answers as the uncached scan, and says why.
TEST_F(CacheParity, DatabaseFaultsAnswerUncached) {
  repo_.write("src/a.txt", "changed\n");
  const auto dir = repo_.root() / ".git/vrel";
  const auto db = dir / "stale-cache.db";
  const auto decline_of = [&](const std::string& state) {
    SCOPED_TRACE(state);
    const Outcome off = uncached(repo_, {});
    const Outcome on = cached(repo_, {});
    EXPECT_EQ(describe(off.vrels), describe(on.vrels));
    return on.fallback.value_or("");
  };

  repo_.write(".git/vrel", "a file where the directory belongs");
  EXPECT_TRUE(decline_of("a file for the directory").starts_with("open-cache: "));
  std::filesystem::remove(dir);

  repo_.write(".git/vrel/stale-cache.db", std::string(4096, 'x'));
  EXPECT_TRUE(decline_of("garbage").starts_with("open-cache: "));
  std::filesystem::remove_all(dir);

  std::filesystem::create_directories(dir);
  {
    auto made = sqlite::Connection::open(db.string());
    ASSERT_TRUE(made);
    ASSERT_TRUE(made->exec("CREATE TABLE t (x INTEGER); PRAGMA user_version=7"));
  }
  const std::string before = testsupport::read_file(db);
  EXPECT_EQ(decline_of("a newer schema"), "open-cache: git: cache_v2 schema version 7 is newer than 4");
  EXPECT_EQ(testsupport::read_file(db), before);
  std::filesystem::remove_all(dir);

  // Another connection holds the write lock past the busy timeout: stores
  // fail (a timing note), answers still come.
  EXPECT_EQ(decline_of("cold"), "");
  repo_.write("src/a.txt", "changed again\n");
  auto holder = sqlite::Connection::open(db.string());
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->exec("BEGIN EXCLUSIVE"));
  (void)decline_of("locked");
  ASSERT_TRUE(holder->exec("COMMIT"));
}

TEST(CacheInputs, GitattributesComponentAndIdentities) {
  EXPECT_TRUE(inputs::has_gitattributes_component({"sub/.gitattributes"}));
  EXPECT_TRUE(inputs::has_gitattributes_component({".gitattributes"}));
  EXPECT_FALSE(inputs::has_gitattributes_component({"notes/.gitattributes.bak", "a/b"}));

  ScratchRepo repo;
  repo.write("f", "x");
  repo.write("g", "x");
  std::filesystem::create_symlink("g", repo.root() / "link");
  auto handle = testsupport::open_handle(repo);
  EXPECT_EQ(inputs::file_content_identity(handle, "f"), inputs::file_content_identity(handle, "g"));
  EXPECT_EQ(inputs::file_content_identity(handle, "missing"), "absent");
  // A link is its target text, never the file it points to.
  EXPECT_TRUE(inputs::file_content_identity(handle, "link").starts_with("symlink:"));
  EXPECT_NE(inputs::file_content_identity(handle, "link"), inputs::file_content_identity(handle, "g"));
}

// A converted file is known by its times once they are past the racy
// margin; a file changed since, even to the same size in the same second,
// is another.
TEST(CacheInputs, ConvertedFilesAreKnownByTheirTimesPastTheRacyMargin) {
  ScratchRepo repo;
  repo.write("a.txt", "one\n");
  repo.write("b.txt", "two\n");
  std::filesystem::create_directories(repo.root() / "dir");
  const std::string work = repo.root().string();
  const std::int64_t future = std::numeric_limits<std::int64_t>::max();
  // The text stored answers were keyed by: the same for the same file, from
  // one release to the next.
  struct stat st;
  ASSERT_EQ(::lstat((repo.root() / "a.txt").c_str(), &st), 0);
  const auto ns = [](const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  EXPECT_EQ(inputs::stat_identity(work, "a.txt", future),
            fmt::format("stat:{}:{}:{:o}:{}:{}:{}", st.st_dev, st.st_ino, st.st_mode, st.st_size, ns(st.st_mtim),
                        ns(st.st_ctim)));
  EXPECT_EQ(inputs::stat_identity(work, "a.txt", 0), "") << "changed after the cut-off";
  for (const char* path : {"missing", "dir", "../a.txt", "/etc/passwd"})
    EXPECT_EQ(inputs::stat_identity(work, path, future), "absent") << path;

  auto handle = testsupport::open_handle(repo);
  inputs::Converted converted;
  converted.paths = {"a.txt", "b.txt"};
  // Just written: read for their bytes, the same until the bytes change.
  const std::string fresh = inputs::converted_identity(handle, converted);
  EXPECT_EQ(inputs::converted_identity(handle, converted), fresh);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  const std::string settled = inputs::converted_identity(handle, converted);
  EXPECT_EQ(inputs::converted_identity(handle, converted), settled);
  repo.write("a.txt", "ONE\n");
  EXPECT_NE(inputs::converted_identity(handle, converted), settled);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_NE(inputs::converted_identity(handle, converted), settled) << "the same size, times past the margin";
}

// The work tree's vrel files that HEAD lacks, whatever falls between, before
// or after the committed names.
TEST(CacheInputs, UncommittedVrelPathsAreTheWorkTreeNamesHeadLacks) {
  struct Case {
    std::vector<std::string> committed, worktree, expected;
  };
  const std::vector<Case> cases = {
      {{}, {}, {}},
      {{"a", "b"}, {}, {}},
      {{}, {"a", "t/b"}, {".vrel/a", ".vrel/t/b"}},
      {{"a", "b", "t/c"}, {"a", "b", "t/c"}, {}},
      {{"b", "t/c"}, {"a", "aa", "b", "c", "t/c", "t/d", "z"},
       {".vrel/a", ".vrel/aa", ".vrel/c", ".vrel/t/d", ".vrel/z"}},
      {{"a", "c", "e"}, {"b", "d"}, {".vrel/b", ".vrel/d"}},
  };
  for (const auto& c : cases) {
    inputs::VrelListing listing;
    listing.committed = c.committed;
    listing.worktree = c.worktree;
    EXPECT_EQ(inputs::uncommitted_vrel_paths(listing, ".vrel"), c.expected);
  }
}

TEST(CacheInputs, AvailabilityProbes) {
  ScratchRepo repo;
  repo.write("a.txt", kA);
  testsupport::write_vrel(repo, "v", {anchor_over("docs/img/logo.png", kA)});
  repo.write("docs/img/logo.png", kA);
  repo.commit_all("base");
  auto handle = testsupport::open_handle(repo);
  inputs::CommittedRecords records;
  records.emplace("v", types::Vrel{"v", {}, "why", {}});
  EXPECT_FALSE(inputs::sparse_probe(handle));
  std::filesystem::create_directories(repo.root() / ".git/info/sparse-checkout");
  EXPECT_TRUE(inputs::sparse_probe(handle));
  EXPECT_FALSE(inputs::promisor_probe(handle));
  repo.write(".git/objects/info/promisor-x", "");
  EXPECT_TRUE(inputs::promisor_probe(handle));
  const std::string tree = repo.git({"rev-parse", "HEAD^{tree}"}).substr(0, 40);
  EXPECT_TRUE(inputs::committed_facts(handle, tree, nullptr).lfs_relevant);
  const auto facts = inputs::committed_facts(handle, tree, &records);
  EXPECT_FALSE(facts.lfs_relevant);
  EXPECT_EQ(inputs::decode_facts(inputs::encode_facts(facts)), facts);
  EXPECT_FALSE(inputs::decode_facts(inputs::encode_facts(facts).substr(1)));

  // An attributes file on the way to an anchored path, committed, makes LFS relevant.
  repo.write("docs/.gitattributes", "*.png filter=lfs\n");
  repo.commit_all("attributes");
  records.at("v") = types::Vrel{"v", {{"v:docs/img/logo.png:L0-L0", types::Anchor{"", "docs/img/logo.png", "", "", {}}}},
                                "why", {}};
  const std::string next = repo.git({"rev-parse", "HEAD^{tree}"}).substr(0, 40);
  EXPECT_TRUE(inputs::committed_facts(handle, next, &records).lfs_relevant);
}

}  // namespace
}  // namespace resolver::cache_v2
