/*
 * Exercises the baseline store against real databases in temporary directories. Most tests store
 * under made-up keys, load again and compare the result with the input or with row counts read by
 * direct SQL. Others alter stored rows behind the store's back or hold a lock from a second
 * connection, to pin down what is a miss, what is an error and what survives a failed store.
 */
#include "resolver/cache_v2/baseline.hpp"

#include <chrono>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "resolver/cache_v2/test_results.hpp"
#include "scratch.hpp"

namespace resolver::cache_v2::baseline {
namespace {

using namespace testing;
using testsupport::TempDir;

// The number is padded with zeros to 40 digits and is the one part that varies, so two keys from
// here differ in their HEAD tree alone.
keys::CommittedKey key_for(int head) {
  keys::CommittedKey k;
  k.source_tree_key = fmt::format("{:040d}", head);
  k.vrel_tree_key = std::string(keys::EMPTY_TREE_ID);
  k.vrel_root = ".vrel";
  k.filter_config_hash.fill(1);
  return k;
}

// Two availability hashes that merely have to differ.
const std::string kAvailA(64, 'a');
const std::string kAvailB(64, 'b');

// Meant for queries that yield a row, such as count(*): an error and an empty result both fail the
// test.
std::int64_t count(const schema::CacheDb& db, const std::string& sql) {
  auto stmt = db.connection.prepare(sql.c_str());
  EXPECT_TRUE(stmt) << sql;
  EXPECT_TRUE(stmt->step().value_or(false)) << sql;
  return stmt->column_int64(0);
}

// Member order matters: the directory has to exist before the database is opened in it, and
// reverse destruction closes the database before the directory goes.
struct Db {
  TempDir dir;
  schema::CacheDb db = std::move(schema::open_cache_in(dir.path().string())).value();
};

// Covers what gets a row, the order on loading and how the counts differ from the rows.
TEST(Baseline, StoresNonFreshRowsAndLoadsThemBackInStoredOrder) {
  Db t;
  // Listed 0..3: names that sort otherwise, anchors whose ids sort against
  // their order, and a ResolvedPendingCommit that is stored as "fresh".
  const std::vector<rec::VrelResolved> vrels = {
      vrel_of("zeta", {anchor_with("zeta:z", rec::status::Changed{}), anchor_with("zeta:a", rec::status::Moved{})}),
      vrel_of("all-fresh", {anchor_with("f:1", rec::status::Fresh{})}),
      vrel_of("mid", {anchor_with("mid:1", rec::status::Fresh{}),
                      anchor_with("mid:2", rec::status::ResolvedPendingCommit{})}),
      vrel_of("alpha", {anchor_with("alpha:1", rec::status::Deleted{})}),
  };
  ASSERT_TRUE(store_baseline(t.db, key_for(1), kAvailA, vrels));
  EXPECT_EQ(count(t.db, "SELECT count(*) FROM committed_stale_finding_rows WHERE status='fresh'"), 1);

  auto loaded = load_baseline(t.db, key_for(1), kAvailA);
  ASSERT_TRUE(loaded) << loaded.error().chain();
  ASSERT_TRUE(*loaded);
  // "all-fresh" has no row and drops out; the others follow their positions 0, 2 and 3, not their
  // names.
  EXPECT_EQ(names_of((*loaded)->vrels), (std::vector<std::string>{"zeta", "mid", "alpha"}));
  EXPECT_EQ((*loaded)->vrels[0], vrels[0]);  // both anchors, in their order
  // The Fresh anchor of "mid" is not stored, so the vrel returns with its second anchor alone.
  EXPECT_EQ((*loaded)->vrels[1].anchors, std::vector{vrels[2].anchors[1]});
  // The pending anchor is in both figures: it is one of the 4 rows (with Changed, Moved and
  // Deleted) and one of the 3 fresh anchors counted below, next to "f:1" and "mid:1".
  EXPECT_EQ((*loaded)->non_fresh_count, 4u);
  EXPECT_EQ((*loaded)->counts, (dto::BaselineCounts{3, 1, 1, 1, 0, 0}));
  EXPECT_FALSE((*loaded)->whole);

  // Nothing stored for another key or another availability.
  EXPECT_FALSE(*load_baseline(t.db, key_for(2), kAvailA));
  EXPECT_FALSE(*load_baseline(t.db, key_for(1), kAvailB));
}

// A hit with no vrels must stay distinct from a miss: the manifest and summary exist even though
// no finding row does.
TEST(Baseline, AnAllFreshBaselineIsStoredAndLoadsEmpty) {
  Db t;
  ASSERT_TRUE(store_baseline(t.db, key_for(1), kAvailA, {vrel_of("v", {anchor_with("v:1", rec::status::Fresh{})})}));
  auto loaded = load_baseline(t.db, key_for(1), kAvailA);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_TRUE((*loaded)->vrels.empty());
  EXPECT_EQ((*loaded)->non_fresh_count, 0u);
  EXPECT_EQ((*loaded)->counts.anchors_fresh, 1u);
}

// The finding rows carry no availability hash, so both stores write to the same set of rows and
// only the last one can be valid.
TEST(Baseline, AStoreReplacesTheKeyUnderEveryAvailabilityState) {
  Db t;
  ASSERT_TRUE(store_baseline(t.db, key_for(1), kAvailA, {vrel_of("old", {anchor_with("old:1", rec::status::Moved{})})}));
  ASSERT_TRUE(store_baseline(t.db, key_for(1), kAvailB, {vrel_of("new", {anchor_with("new:1", rec::status::Moved{})})}));
  // The rows now describe availability B: the manifest of A must not vouch for them.
  EXPECT_FALSE(*load_baseline(t.db, key_for(1), kAvailA));
  auto loaded = load_baseline(t.db, key_for(1), kAvailB);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(names_of((*loaded)->vrels), std::vector<std::string>{"new"});
  EXPECT_EQ(count(t.db, "SELECT count(*) FROM committed_stale_finding_rows"), 1);
}

// Both anchors have the same row key, so the second insert replaces the first: Changed is left,
// while the manifest still counts 2.
TEST(Baseline, DuplicateAnchorIdsLeaveOneRowButCountBoth) {
  Db t;
  ASSERT_TRUE(store_baseline(t.db, key_for(1), kAvailA,
                             {vrel_of("v", {anchor_with("v:1", rec::status::Moved{}),
                                            anchor_with("v:1", rec::status::Changed{})})}));
  auto loaded = load_baseline(t.db, key_for(1), kAvailA);
  ASSERT_TRUE(loaded && *loaded);
  ASSERT_EQ((*loaded)->vrels.size(), 1u);
  ASSERT_EQ((*loaded)->vrels[0].anchors.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<rec::status::Changed>((*loaded)->vrels[0].anchors[0].status));
  EXPECT_EQ((*loaded)->non_fresh_count, 2u);
}

// Stores from `store_baseline` give each vrel its own position, so the tie has to be made by hand.
TEST(Baseline, GroupsOfOnePositionOrderByName) {
  Db t;
  ASSERT_TRUE(store_baseline(t.db, key_for(1), kAvailA, {vrel_of("b", {anchor_with("b:1", rec::status::Moved{})})}));
  // Rewrite the stored row so that two vrels share position 0.
  auto payload = dto::encode_row({dto::FORMAT_VERSION, "a", "w", false, 0, anchor_with("a:1", rec::status::Moved{})});
  // Copies the stored row with a new anchor key and payload. The copy for "a" is inserted after
  // "b", so row order alone would return "b" first.
  auto stmt = t.db.connection.prepare(
      "INSERT INTO committed_stale_finding_rows SELECT source_tree_key, vrel_tree_key, vrel_root, "
      "filter_config_hash, key_salt, 'a:1', status, ?1, created_at FROM committed_stale_finding_rows");
  ASSERT_TRUE(stmt && stmt->bind_blob(1, *payload) && stmt->step());
  auto loaded = load_baseline(t.db, key_for(1), kAvailA);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(names_of((*loaded)->vrels), (std::vector<std::string>{"a", "b"}));
}

TEST(Baseline, IncompleteOrUnreadableStoresAreMisses) {
  // Overwriting the first byte changes the start of the encoding: for the summary that is part of
  // the length before the counts. Joining with || gives text in SQLite, hence the CAST back to a
  // blob; the shortened row needs none, as substr of a blob is a blob.
  struct Case {
    const char* what;
    const char* tamper;
  } cases[] = {
      {"manifest not complete", "UPDATE committed_baseline_manifest SET complete=0"},
      {"no summary", "DELETE FROM committed_stale_summary"},
      {"summary of another version", "UPDATE committed_stale_summary SET payload=CAST(x'02'||substr(payload,2) AS BLOB)"},
      {"row of another version", "UPDATE committed_stale_finding_rows SET payload=CAST(x'02'||substr(payload,2) AS BLOB)"},
      {"row cut short", "UPDATE committed_stale_finding_rows SET payload=substr(payload,1,length(payload)-1)"},
  };
  for (const auto& c : cases) {
    // A new database for each case, so one alteration cannot cause the miss expected of the next.
    Db t;
    ASSERT_TRUE(store_baseline(t.db, key_for(1), kAvailA, {vrel_of("v", {anchor_with("v:1", rec::status::Moved{})})}));
    ASSERT_TRUE(t.db.connection.exec(c.tamper)) << c.what;
    auto loaded = load_baseline(t.db, key_for(1), kAvailA);
    // The load itself has to succeed: damaged data is reported as nothing stored, not as an error.
    ASSERT_TRUE(loaded) << c.what << ": " << loaded.error().chain();
    EXPECT_FALSE(*loaded) << c.what;
  }
}

TEST(Baseline, WholeResultRidesAlongAndIsDroppedWhenUnreadable) {
  Db t;
  rec::WholeResult whole;
  whole.vrels = {vrel_of("v", {anchor_with("v:1", rec::status::Fresh{}), rich_anchor("v:2")})};
  whole.vrel_anchor_totals = {{"v", 2}};
  // The vrels a clean tree does not vouch for ride along with the baseline.
  const inputs::Converted converted{{"v", "w"}, {"w"}, {"a.txt", "b.r"}};
  ASSERT_TRUE(store_baseline(t.db, key_for(1), kAvailA, whole.vrels, 0, converted));
  EXPECT_EQ((*load_baseline(t.db, key_for(1), kAvailA))->converted, converted);
  // Storing a baseline does not create a whole result, even when given the same vrels.
  EXPECT_FALSE(*load_whole_result(t.db, key_for(1)));
  ASSERT_TRUE(store_whole_result(t.db, key_for(1), whole));
  ASSERT_TRUE(store_whole_result(t.db, key_for(1), whole, "conditions"));  // replaces, never adds
  EXPECT_EQ(count(t.db, "SELECT count(*) FROM committed_stale_whole_result"), 1);
  auto stored = load_whole_result(t.db, key_for(1));
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->whole, whole);
  EXPECT_EQ((*stored)->conditions, "conditions");
  auto loaded = load_baseline(t.db, key_for(1), kAvailA);
  ASSERT_TRUE(loaded && *loaded && (*loaded)->whole);
  EXPECT_EQ(*(*loaded)->whole, whole);
  EXPECT_EQ((*loaded)->whole_conditions, "conditions");

  // Damages the whole result alone. Its own load then misses, while the baseline next to it must
  // still load, just without it.
  ASSERT_TRUE(t.db.connection.exec("UPDATE committed_stale_whole_result SET payload=CAST(x'02'||substr(payload,2) AS BLOB)"));
  EXPECT_FALSE(*load_whole_result(t.db, key_for(1)));
  loaded = load_baseline(t.db, key_for(1), kAvailA);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_FALSE((*loaded)->whole);
}

// With a limit of 8 there are 11 heads, 0 to 10, and the loop leaves 3 to 10. Storing head 0 again
// makes it the newest and pushes out 3.
TEST(Baseline, StoresKeepOnlyTheNewestHeads) {
  Db t;
  const int heads = KEEP_COMMITTED_KEYS + 3;
  for (int h = 0; h < heads; ++h) {
    const auto vrels = std::vector{vrel_of("v", {anchor_with("v:1", rec::status::Moved{})})};
    ASSERT_TRUE(store_baseline(t.db, key_for(h), kAvailA, vrels));
    ASSERT_TRUE(store_whole_result(t.db, key_for(h), {vrels, {{"v", 1}}}));
  }
  // Asking for an old HEAD again rebuilds it and makes it the newest.
  ASSERT_TRUE(store_baseline(t.db, key_for(0), kAvailA, {}));
  for (int h = 0; h < heads; ++h) {
    // With these numbers, head 0 and heads 4 to 10 are kept, which makes 8.
    const bool kept = h == 0 || h > heads - KEEP_COMMITTED_KEYS;
    EXPECT_EQ(load_baseline(t.db, key_for(h), kAvailA)->has_value(), kept) << h;
  }
  EXPECT_EQ(count(t.db, "SELECT count(*) FROM committed_baseline_manifest"), KEEP_COMMITTED_KEYS);
  EXPECT_EQ(count(t.db, "SELECT count(*) FROM committed_stale_summary"), KEEP_COMMITTED_KEYS);
  // One less than the limit, because head 0 was stored again with no vrels and so has no finding
  // row.
  EXPECT_EQ(count(t.db, "SELECT count(*) FROM committed_stale_finding_rows"), KEEP_COMMITTED_KEYS - 1);
  // Head 0 lost its whole result when it was first pruned, and storing its baseline again does not
  // bring that back.
  EXPECT_EQ(count(t.db, "SELECT count(*) FROM committed_stale_whole_result"), KEEP_COMMITTED_KEYS - 1);
}

// A second connection holds the write lock through BEGIN IMMEDIATE while the first tries to store.
TEST(Baseline, ADatabaseLockedBeyondTheBusyTimeoutFailsTheStoreAndKeepsTheOldRows) {
  Db t;
  ASSERT_TRUE(store_baseline(t.db, key_for(1), kAvailA, {vrel_of("v", {anchor_with("v:1", rec::status::Moved{})})}));
  auto other = schema::open_cache_in(t.dir.path().string());
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->connection.exec("BEGIN IMMEDIATE"));
  const auto start = std::chrono::steady_clock::now();
  auto r = store_baseline(t.db, key_for(1), kAvailA, {});
  ASSERT_FALSE(r);
  // The step named is the first delete: opening the transaction succeeded, and the lock was met at
  // the first write.
  EXPECT_EQ(r.error().chain(), "git: cache_v2 baseline clear: database is locked");
  // Shows that the store waited for the lock instead of failing at once; the bound is a lower one,
  // so a slow machine does not break it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  // Readers are not blocked by the writer, and the failed store changed nothing.
  auto loaded = load_baseline(t.db, key_for(1), kAvailA);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->vrels.size(), 1u);
  ASSERT_TRUE(other->connection.exec("ROLLBACK"));
  // The failed attempt leaves the connection usable: the same store succeeds once the lock is
  // released.
  EXPECT_TRUE(store_baseline(t.db, key_for(1), kAvailA, {}));
}

// Checks the words that do not simply follow the type: the second status sharing "fresh", and the
// default branch, where the reason inside does not matter.
TEST(Baseline, StatusWords) {
  EXPECT_EQ(status_word(rec::status::ResolvedPendingCommit{}), "fresh");
  EXPECT_EQ(status_word(rec::status::MergeConflict{}), "conflict");
  EXPECT_EQ(status_word(rec::status::ContentUnavailable{rec::reason::IoError{"x"}}), "unavailable");
}

}  // namespace
}  // namespace resolver::cache_v2::baseline
