/*
 * Runs the overlay store, load and merge against a real database in a temporary directory, one per
 * test or tampering. Dirty states are stood for by a byte that changes the overlay key, and the
 * tables are also queried directly to see what a store left behind. The merge is checked on plain
 * lists, without a database.
 */
#include "resolver/cache_v2/overlay.hpp"

#include <gtest/gtest.h>

#include "resolver/cache_v2/test_results.hpp"
#include "scratch.hpp"

namespace resolver::cache_v2::overlay {
namespace {

using namespace testing;

// The directory is declared first because opening the database uses its path; members are
// destroyed in reverse, so the database goes before the directory.
struct Db {
  testsupport::TempDir dir;
  schema::CacheDb db = std::move(schema::open_cache_in(dir.path().string())).value();
};

// The other four digests stay zero, so the state byte alone makes the overlay keys differ.
keys::OverlayKeyInputs inputs_for(std::uint8_t state) {
  keys::OverlayKeyInputs in;
  in.dirty_source_digest.fill(state);
  return in;
}

std::int64_t count(const schema::CacheDb& db, const char* sql) {
  auto stmt = db.connection.prepare(sql);
  EXPECT_TRUE(stmt && stmt->step().value_or(false)) << sql;
  return stmt->column_int64(0);
}

TEST(Overlay,StoresDriftingVrelsWholeAndLoadsThemUnderItsKeyOnly) {
  Db t;
  DirtyOverlay built;
  // The name \"gone\" is affected but has no result, and must still come back from the summary.
  built.affected_vrels = {"b", "a", "gone"};
  built.vrels = {vrel_of("b", {anchor_with("b:2", rec::status::Fresh{}), anchor_with("b:1", rec::status::Changed{}),
                               rich_anchor("b:0")}),
                 vrel_of("a", {anchor_with("a:1", rec::status::Fresh{})})};
  ASSERT_TRUE(store_overlay(t.db, inputs_for(1), built));
  // All anchors count here, three of b and one of a, though a is not stored.
  EXPECT_EQ(count(t.db, "SELECT affected_anchor_count FROM dirty_overlay_manifest"), 4);
  // The three rows of b, its Fresh anchor included; a has no drifting anchor and adds none.
  EXPECT_EQ(count(t.db, "SELECT non_fresh_count FROM dirty_overlay_manifest"), 3);

  auto loaded = load_overlay(t.db, inputs_for(1));
  ASSERT_TRUE(loaded) << loaded.error().chain();
  ASSERT_TRUE(*loaded);
  EXPECT_EQ((*loaded)->affected_vrels, built.affected_vrels);
  ASSERT_EQ(names_of((*loaded)->vrels), std::vector<std::string>{"b"});
  // The ids run b:2, b:1, b:0, so a load that sorted them by id would fail here.
  EXPECT_EQ((*loaded)->vrels[0].anchors, built.vrels[0].anchors);
  EXPECT_FALSE(*load_overlay(t.db, inputs_for(2)));

  // Storing again under the key replaces it.
  built.vrels = {vrel_of("a", {anchor_with("a:1", rec::status::Fresh{})})};
  ASSERT_TRUE(store_overlay(t.db, inputs_for(1), built));
  loaded = load_overlay(t.db, inputs_for(1));
  ASSERT_TRUE(loaded && *loaded);
  // A hit with no vrels, not a miss: the overlay is complete and all its vrels are Fresh.
  EXPECT_TRUE((*loaded)->vrels.empty());
  EXPECT_EQ((*loaded)->affected_vrels, built.affected_vrels);
  EXPECT_EQ(count(t.db, "SELECT count(*) FROM dirty_stale_finding_rows"), 0);
}

TEST(Overlay, RowsCarryTheStatusText) {
  Db t;
  DirtyOverlay built;
  built.affected_vrels = {"v"};
  built.vrels = {vrel_of("v", {anchor_with("v:1", rec::status::ContentUnavailable{rec::reason::FilterFailed{"lfs"}})})};
  ASSERT_TRUE(store_overlay(t.db, inputs_for(1), built));
  auto stmt = t.db.connection.prepare("SELECT status FROM dirty_stale_finding_rows");
  ASSERT_TRUE(stmt && stmt->step().value_or(false));
  EXPECT_EQ(stmt->column_bytes(0), "ContentUnavailable(FilterFailed { filter: \"lfs\" })");
  // The quotes are stored without backslashes, which belong to the C++ literal above and do not
  // count towards the 50.
  EXPECT_EQ(stmt->column_bytes(0).size(), 50u);
}

TEST(Overlay, IncompleteOrUnreadableStoresAreMisses) {
  // Each statement spoils one thing load_overlay checks: the manifest row, its complete flag, the
  // summary row, the summary's payload and a row's payload. The CAST is needed because || yields
  // text, which a BLOB column of a STRICT table refuses.
  const char* tampers[] = {
      "DELETE FROM dirty_overlay_manifest",
      "UPDATE dirty_overlay_manifest SET complete=2",
      "DELETE FROM dirty_stale_summary",
      "UPDATE dirty_stale_summary SET payload=CAST(x'02'||substr(payload,2) AS BLOB)",
      "UPDATE dirty_stale_finding_rows SET payload=x'01'",
  };
  // A new database each time, so one statement's damage cannot hide the effect of the next.
  for (const char* tamper : tampers) {
    Db t;
    // Moved is not Fresh, so a finding row exists for the last statement to change.
    ASSERT_TRUE(store_overlay(t.db, inputs_for(1), {{"v"}, {vrel_of("v", {anchor_with("v:1", rec::status::Moved{})})}}));
    ASSERT_TRUE(t.db.connection.exec(tamper)) << tamper;
    auto loaded = load_overlay(t.db, inputs_for(1));
    // The load itself succeeds and holds none; damaged content is not reported as an error.
    ASSERT_TRUE(loaded) << tamper;
    EXPECT_FALSE(*loaded) << tamper;
  }
}

TEST(Overlay, StoresKeepOnlyTheNewestStates) {
  Db t;
  // With 16 kept this makes 20 states: 0 to 3 are dropped and 4 to 19 still load.
  const int states = KEEP_OVERLAYS + 4;
  for (int s = 0; s < states; ++s)
    ASSERT_TRUE(store_overlay(t.db, inputs_for(static_cast<std::uint8_t>(s)),
                              {{"v"}, {vrel_of("v", {anchor_with("v:1", rec::status::Moved{})})}}));
  for (int s = 0; s < states; ++s)
    EXPECT_EQ(load_overlay(t.db, inputs_for(static_cast<std::uint8_t>(s)))->has_value(), s >= states - KEEP_OVERLAYS)
        << s;
  // Each state stores one anchor, so the rows left equal the overlays left.
  EXPECT_EQ(count(t.db, "SELECT count(*) FROM dirty_stale_finding_rows"), KEEP_OVERLAYS);
  EXPECT_EQ(count(t.db, "SELECT count(*) FROM dirty_stale_summary"), KEEP_OVERLAYS);
}

TEST(ApplyOverlay, ReplacesDropsAndAppends) {
  // Base results are Fresh and overlay results Moved, so the status shows which list a vrel of the
  // same name came from.
  const auto base_vrel = [](const char* name) { return vrel_of(name, {anchor_with(std::string(name) + ":1", rec::status::Fresh{})}); };
  const auto overlay_vrel = [](const char* name) { return vrel_of(name, {anchor_with(std::string(name) + ":1", rec::status::Moved{})}); };
  struct Case {
    const char* what;
    std::vector<rec::VrelResolved> base;
    DirtyOverlay overlay;
    std::vector<rec::VrelResolved> want;
  } cases[] = {
      {"an affected vrel takes the overlay's result in place",
       {base_vrel("a"), base_vrel("b"), base_vrel("c")},
       {{"b"}, {overlay_vrel("b")}},
       {base_vrel("a"), overlay_vrel("b"), base_vrel("c")}},
      {"an affected vrel without a result is dropped",
       {base_vrel("a"), base_vrel("b")},
       {{"a", "b"}, {}},
       {}},
      {"affected vrels the base lacks come last, in overlay order",
       {base_vrel("a")},
       {{"z", "y"}, {overlay_vrel("z"), overlay_vrel("y")}},
       {base_vrel("a"), overlay_vrel("z"), overlay_vrel("y")}},
      {"an unaffected overlay vrel in the base appears twice",
       {base_vrel("a")},
       {{}, {overlay_vrel("a")}},
       {base_vrel("a"), overlay_vrel("a")}},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_overlay(c.base, c.overlay), c.want) << c.what;
}

}  // namespace
}  // namespace resolver::cache_v2::overlay
