/*
 * Checks how `drift_locus` uses its cache, counters and warnings, running against a real scratch
 * repository and reading the entry files back from disk. The anchors are built by hand and carry
 * no anchoring commit, so a computed answer is "no locus"; a real commit comes back only from an
 * entry that a test plants. Tests build an anchor with `result`, ask through `look_up`, which also
 * captures standard error, and find the matching file with `entry_of`. Memory and counters belong
 * to a session while entry files outlive it, so a new session over the same repository stands for
 * a later run.
 */
#include "resolver/attribution.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "env.hpp"
#include "perf/perf.hpp"
#include "repo_handle.hpp"
#include "resolve_anchor.hpp"
#include "scratch.hpp"

namespace resolver::attribution {
namespace {

namespace fs = std::filesystem;
namespace status = engine::anchor::status;
using engine::anchor::AnchorStatus;
using engine::anchor::Layer;
using testsupport::ScopedEnv;
using testsupport::ScratchRepo;

// Serves only as part of the cache key: the walk ignores its blob argument, so the scratch
// repository needs no such object.
const std::string kBlob = "0123456789abcdef0123456789abcdef01234567";
const std::string kZeros(40, '0');
// The entry of an anchor with no anchoring commit and no locus: 66 bytes.
const std::string kNoLocusEntry = cache::serialize_payload("", {3, kZeros});

AnchorResolved result(AnchorStatus verdict, std::optional<Layer> source, const std::string& path,
                      std::uint32_t start = 3, std::uint32_t end = 5) {
  AnchorResolved r;
  r.anchor_id = "v:" + path;
  r.anchored = {path, vrel_core::extent_from_lines(start, end), kBlob};
  r.status = std::move(verdict);
  r.source = source;
  return r;
}

// Where the cache keeps the answer for `r`, as a vrel file's anchor asks it.
fs::path entry_of(const ScratchRepo& repo, const AnchorResolved& r) {
  // Must match the key `drift_locus` builds, field by field: 1 is `SameCommit` as a number, and
  // 1000 is the budget in force while its variable is unset. One differing field gives another
  // digest, and planted entries would never be found.
  cache::DriftLocusKey key;
  key.path = r.anchored.path;
  key.blob = r.anchored.blob.value_or("");
  key.start = vrel_core::extent_start(r.anchored.extent);
  key.end = vrel_core::extent_end(r.anchored.extent);
  key.copy_detection = 1;
  key.rename_budget = 1000;
  return cache::entry_path((repo.root() / ".git/vrel/cache/v1").string(), cache::Kind::DriftLocus,
                           cache::entry_digest(key));
}

std::size_t entry_files(const ScratchRepo& repo) {
  const fs::path dir = repo.root() / ".git/vrel/cache/v1";
  // The directory iterator throws on a missing directory, and none exists before the first entry
  // is stored.
  if (!fs::exists(dir)) return 0;
  std::size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

struct Lookup {
  Result<std::optional<DriftLocus>> answer;
  std::string err;
};

Lookup look_up(const git::Repository& repo, session::ResolveSession& s, const AnchorResolved& r) {
  testing::internal::CaptureStderr();
  auto answer = drift_locus(repo, r, s, types::CopyDetection::SameCommit);
  // Braced initialisers run left to right, but the lookup is already over here, so the captured
  // text holds all it wrote. Captures cannot nest, so this one has to end before the next lookup.
  return {std::move(answer), testing::internal::GetCapturedStderr()};
}

class Attribution : public testing::Test {
 protected:
  Attribution() : repo_(testsupport::open_handle(r_)) {}
  void SetUp() override {
    r_.write("f.txt", "one\n");
    r_.commit_all("base");
  }
  // Clears both variables for the test, so that the caller's environment can neither switch the
  // cache off nor change the budget `entry_of` counts on.
  ScopedEnv cache_on_{"GIT_VREL_CACHE", std::nullopt};
  ScopedEnv budget_{"GIT_VREL_RENAME_BUDGET", std::nullopt};
  // Has to stay above `repo_`: members are initialised in declaration order, and the handle is
  // opened from this repository.
  ScratchRepo r_;
  git::Repository repo_;
};

TEST_F(Attribution, OnlyLineAnchorsDriftingAtHeadOrDeletedAreLookedUp) {
  struct Case {
    const char* name;
    AnchorResolved r;
    bool looked_up;
  } cases[] = {
      {"changed at HEAD", result(status::Changed{}, Layer::Head, "a.txt"), true},
      {"changed in the index", result(status::Changed{}, Layer::Index, "b.txt"), false},
      {"changed in the work tree", result(status::Changed{}, Layer::Worktree, "c.txt"), false},
      {"deleted, no layer", result(status::Deleted{}, std::nullopt, "d.txt"), true},
      {"whole file changed at HEAD", result(status::Changed{}, Layer::Head, "e.txt", 0, 0), false},
      {"whole file deleted", result(status::Deleted{}, std::nullopt, "g.txt", 0, 0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session per case starts the counters at zero, but files of earlier cases stay on disk,
    // hence the count taken before each lookup.
    session::ResolveSession s(repo_);
    const std::size_t before = entry_files(r_);
    auto got = look_up(repo_, s, c.r);
    ASSERT_TRUE(got.answer.ok()) << got.answer.error().chain();
    EXPECT_EQ(*got.answer, std::nullopt);
    EXPECT_EQ(got.err, "");
    // A first lookup counts twice: computing the answer adds a miss, then accepting what the cache
    // returns adds a hit.
    EXPECT_EQ(s.drift_locus_hits, c.looked_up ? 1u : 0u);
    EXPECT_EQ(s.drift_locus_misses, c.looked_up ? 1u : 0u);
    EXPECT_EQ(entry_files(r_), before + (c.looked_up ? 1 : 0));
    // The key holds path, blob, range, copy detection and the rename budget.
    if (c.looked_up) {
      EXPECT_EQ(testsupport::read_file(entry_of(r_, c.r)), kNoLocusEntry);
    }
  }
}

TEST_F(Attribution, AnswersComeFromMemoryThenFromTheEntryFile) {
  const AnchorResolved r = result(status::Changed{}, Layer::Head, "a.txt");
  {
    session::ResolveSession first(repo_);
    ASSERT_TRUE(look_up(repo_, first, r).answer.ok());
    EXPECT_EQ(first.drift_locus_hits, 1u);
    EXPECT_EQ(first.drift_locus_misses, 1u);
    // A second vrel asking the same question is answered from memory: the
    // entry file is not read again, nor written.
    fs::remove(entry_of(r_, r));
    ASSERT_TRUE(look_up(repo_, first, r).answer.ok());
    // The computing callback did not run again, so only the hit count moves, from 1 to 2.
    EXPECT_EQ(first.drift_locus_hits, 2u);
    EXPECT_EQ(first.drift_locus_misses, 1u);
    EXPECT_FALSE(fs::exists(entry_of(r_, r)));
  }
  // Starts without the first session's memory and with the file gone, so it computes the answer
  // and writes the entry anew.
  session::ResolveSession seed(repo_);
  ASSERT_TRUE(look_up(repo_, seed, r).answer.ok());
  // A later run reads the file: a hit, no miss, no new file.
  session::ResolveSession later(repo_);
  auto got = look_up(repo_, later, r);
  ASSERT_TRUE(got.answer.ok());
  EXPECT_EQ(*got.answer, std::nullopt);
  EXPECT_EQ(later.drift_locus_hits, 1u);
  EXPECT_EQ(later.drift_locus_misses, 0u);
  EXPECT_EQ(entry_files(r_), 1u);
}

TEST_F(Attribution, SwitchedOffTheCacheWritesNothingAndComputesEveryTime) {
  ScopedEnv off("GIT_VREL_CACHE", "0");
  session::ResolveSession s(repo_);
  const AnchorResolved r = result(status::Deleted{}, std::nullopt, "a.txt");
  for (int i = 1; i <= 2; ++i) {
    auto got = look_up(repo_, s, r);
    ASSERT_TRUE(got.answer.ok());
    EXPECT_EQ(*got.answer, std::nullopt);
    // Nothing is remembered between rounds: each one computes (a miss) and accepts the result (a
    // hit), giving 1 and 1, then 2 and 2.
    EXPECT_EQ(s.drift_locus_hits, static_cast<std::uint64_t>(i));
    EXPECT_EQ(s.drift_locus_misses, static_cast<std::uint64_t>(i));
  }
  EXPECT_FALSE(fs::exists(r_.root() / ".git/vrel"));
}

// Whatever goes wrong with the cache, the anchor gets its answer.
TEST_F(Attribution, ABrokenCacheIsAMissNeverAFailure) {
  const AnchorResolved r = result(status::Changed{}, Layer::Head, "a.txt");
  const fs::path entry = entry_of(r_, r);
  const std::string prefix = "drift_locus cache error (treating as miss): git: ";
  struct Case {
    const char* name;
    std::function<void()> damage;  // after the session opened its cache
    std::string warning;
    // An unusable entry is recomputed and replaced: one miss, one hit. Trailing bytes do not spoil
    // an entry, so it is a plain hit and the file stays as it is. When the cache itself returns an
    // error, `drift_locus` walks directly and counts a miss but no hit.
    std::uint64_t hits, misses;
    std::string entry_after;  // empty: not a regular file
  } cases[] = {
      {"entry whose first byte is not 0", [&] { testsupport::write_file(entry, "\x01" + kNoLocusEntry.substr(1)); },
       "", 1, 1, kNoLocusEntry},
      {"entry cut short", [&] { testsupport::write_file(entry, kNoLocusEntry.substr(0, 65)); }, "", 1, 1,
       kNoLocusEntry},
      {"entry with bytes after the record", [&] { testsupport::write_file(entry, kNoLocusEntry + "junk"); }, "", 1, 0,
       kNoLocusEntry + "junk"},
      {"directory in place of the entry", [&] { fs::create_directories(entry); },
       prefix + "read cache entry \"" + entry.string() + "\": Is a directory (os error 21)\n", 0, 1, ""},
      {"file in place of the entry's directory",
       [&] { testsupport::write_file(entry.parent_path(), "not a directory"); },
       prefix + "read cache entry \"" + entry.string() + "\": Not a directory (os error 20)\n", 0, 1, ""},
      {"entry's directory that cannot be made", [&] {
         fs::create_directories(entry.parent_path().parent_path());
         // Through a dangling link the entry reads as absent, an ordinary miss, yet creating the
         // directory fails because the name is taken. The error therefore comes from the store,
         // after the answer was computed once.
         fs::create_symlink("nowhere", entry.parent_path());
       }, prefix + "create cache parent \"" + entry.parent_path().string() + "\": File exists (os error 17)\n", 0, 2,
       ""},  // the computation's miss, then the failed store's
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's damage before the new session opens its cache.
    fs::remove_all(r_.root() / ".git/vrel");
    session::ResolveSession s(repo_);
    c.damage();
    auto got = look_up(repo_, s, r);
    ASSERT_TRUE(got.answer.ok()) << got.answer.error().chain();
    EXPECT_EQ(*got.answer, std::nullopt);
    EXPECT_EQ(got.err, c.warning);
    EXPECT_EQ(s.drift_locus_hits, c.hits);
    EXPECT_EQ(s.drift_locus_misses, c.misses);
    if (c.entry_after.empty()) {
      // Also false, without throwing, where the parent is a plain file or a dangling link.
      EXPECT_FALSE(fs::is_regular_file(entry));
    } else {
      EXPECT_EQ(testsupport::read_file(entry), c.entry_after);
    }
  }
}

TEST_F(Attribution, AFileWhereTheCacheDirectoryBelongsSwitchesTheCacheOffSilently) {
  // Planted before the session opens its cache, unlike the damage in the test above, which comes
  // afterwards and is warned about.
  testsupport::write_file(r_.root() / ".git/vrel/cache", "not a directory");
  session::ResolveSession s(repo_);
  auto got = look_up(repo_, s, result(status::Changed{}, Layer::Head, "a.txt"));
  ASSERT_TRUE(got.answer.ok());
  EXPECT_EQ(*got.answer, std::nullopt);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(s.drift_locus_hits, 1u);
  EXPECT_EQ(s.drift_locus_misses, 1u);
}

// A stored commit is handed out only while HEAD reaches it, so an entry
// left by a history that was rewritten since cannot blame a lost commit.
TEST_F(Attribution, AStoredCommitIsUsedOnlyWhenHeadReachesIt) {
  perf::ENABLED = true;
  perf::reset(perf::IS_ANCESTOR_MEMO_HITS);
  perf::reset(perf::IS_ANCESTOR_SUBPROCESS_CALLS);
  const std::string head = r_.head();
  const AnchorResolved reachable = result(status::Changed{}, Layer::Head, "a.txt");
  const AnchorResolved lost = result(status::Deleted{}, std::nullopt, "b.txt");
  testsupport::write_file(entry_of(r_, reachable), cache::serialize_payload("", {1, head}));
  // No commit in the repository has this id, so HEAD cannot reach it.
  testsupport::write_file(entry_of(r_, lost), cache::serialize_payload("", {2, std::string(40, 'e')}));

  session::ResolveSession s(repo_);
  for (int round = 0; round < 2; ++round) {
    auto got = look_up(repo_, s, reachable);
    ASSERT_TRUE(got.answer.ok());
    EXPECT_EQ(*got.answer, (DriftLocus{DriftLocus::Kind::ChangedAt, head}));
  }
  // The first round asks git and notes the commit in the session's memo; the second finds it
  // there, so one call and one memo hit. Read before the lost commit is looked up, which would add
  // another call.
  EXPECT_EQ(perf::get(perf::IS_ANCESTOR_SUBPROCESS_CALLS), 1u);
  EXPECT_EQ(perf::get(perf::IS_ANCESTOR_MEMO_HITS), 1u);
  EXPECT_EQ(s.drift_locus_hits, 2u);

  auto got = look_up(repo_, s, lost);
  perf::ENABLED = false;
  ASSERT_TRUE(got.answer.ok());
  EXPECT_EQ(*got.answer, std::nullopt);
  // This miss comes from rejecting the stored commit, not from the computing callback, so the
  // fresh answer is returned without being stored.
  EXPECT_EQ(s.drift_locus_misses, 1u);
  // The rejected entry is left as it was.
  EXPECT_EQ(testsupport::read_file(entry_of(r_, lost)), cache::serialize_payload("", {2, std::string(40, 'e')}));
}

TEST(EncodeDriftLocus, KindsAndCommits) {
  const std::string c(40, 'a');
  EXPECT_EQ(encode_drift_locus(DriftLocus{DriftLocus::Kind::ChangedAt, c}), (cache::EncodedDriftLocus{1, c}));
  EXPECT_EQ(encode_drift_locus(DriftLocus{DriftLocus::Kind::OrphanedAt, c}), (cache::EncodedDriftLocus{2, c}));
  // "No locus" has a kind of its own, so that this answer can be cached too; `decode` turns it
  // back through its default branch. These numbers are what entry files hold, so changing one
  // would alter the meaning of entries already on disk.
  EXPECT_EQ(encode_drift_locus(std::nullopt), (cache::EncodedDriftLocus{3, kZeros}));
}

}  // namespace
}  // namespace resolver::attribution
