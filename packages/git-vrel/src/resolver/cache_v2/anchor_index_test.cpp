/*
 * Runs the index against a cache database in a temporary directory: store, then look up by dirty
 * paths or read the totals. The cases cover hits and misses, agreement with the answer taken from
 * the records, replacement by a second store, damaged or absent totals, and pruning. A lookup
 * returns a result around an optional, so a false `*lookup` is a miss and not an error.
 */
#include "resolver/cache_v2/anchor_index.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "scratch.hpp"

namespace resolver::cache_v2::anchor_index {
namespace {

using testsupport::TempDir;

// The number is zero-padded to 40 characters, so different small numbers stand for different vrel
// trees under one root.
keys::CommittedKey key_for(int vrel_tree) {
  keys::CommittedKey k;
  k.source_tree_key = std::string(40, 'f');
  k.vrel_tree_key = fmt::format("{:040d}", vrel_tree);
  k.vrel_root = ".vrel";
  k.filter_config_hash.fill(1);
  return k;
}

types::Vrel vrel_of(const std::string& name, const std::vector<std::string>& paths) {
  types::Vrel v;
  v.name = name;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    types::Anchor a;
    a.path = paths[i];
    a.content_hash = "rk64:0123456789abcdef";
    a.extent = i % 2 ? types::AnchorExtent{vrel_core::LineRange{1, 2}} : types::AnchorExtent{vrel_core::WholeFile{}};
    v.anchors.emplace_back(fmt::format("{}:{}:{}", name, paths[i], i), a);
  }
  return v;
}

// Members are destroyed in reverse order, so the directory outlives the open database.
struct Db {
  TempDir dir;
  schema::CacheDb db = std::move(schema::open_cache_in(dir.path().string())).value();
};

// Two vrels share src/b.rs, and one of them anchors it twice. The slash in "team/db" shows whether
// just the root is cut from a stored path.
const inputs::CommittedRecords kRecords{
    {"api", vrel_of("api", {"src/a.rs", "src/b.rs"})},
    {"team/db", vrel_of("team/db", {"src/b.rs", "docs/db.md", "src/b.rs"})},
    {"lone", vrel_of("lone", {"docs/x.md"})},
};

TEST(AnchorIndex, FindsTheVrelsOfDirtyPathsAndWhatTheyAnchor) {
  Db t;
  EXPECT_FALSE(*touched_by(t.db, key_for(1), {"src/a.rs"}, {}));  // nothing stored: a miss
  ASSERT_TRUE(store_anchor_index(t.db, key_for(1), kRecords));
  struct Case {
    std::set<std::string> dirty, read_apart, names, paths;
  };
  const Case cases[] = {
      {{"src/a.rs"}, {}, {"api"}, {"src/a.rs", "src/b.rs"}},
      {{"src/b.rs"}, {}, {"api", "team/db"}, {"src/a.rs", "src/b.rs", "docs/db.md"}},
      // A vrel whose file is dirty is named, its committed paths left to the caller.
      {{"src/b.rs"}, {"team/db"}, {"api", "team/db"}, {"src/a.rs", "src/b.rs"}},
      {{"README", ".vrel/lone"}, {"lone"}, {}, {}},
      {{}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    auto got = touched_by(t.db, key_for(1), c.dirty, c.read_apart);
    // No error, and an index that answered: a dirty set that touches nothing must give empty sets,
    // not a miss.
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->names, c.names) << fmt::format("{}", fmt::join(c.dirty, ","));
    EXPECT_EQ((*got)->anchor_paths, c.paths) << fmt::format("{}", fmt::join(c.dirty, ","));
    // The records themselves give the stored rows' answer.
    const inputs::Affected direct = touched_in(kRecords, c.dirty, c.read_apart);
    EXPECT_EQ(direct.names, c.names) << fmt::format("{}", fmt::join(c.dirty, ","));
    EXPECT_EQ(direct.anchor_paths, c.paths) << fmt::format("{}", fmt::join(c.dirty, ","));
  }
  // Another vrel tree has its own rows; storing again replaces, never adds.
  EXPECT_FALSE(*touched_by(t.db, key_for(2), {"src/a.rs"}, {}));
  // Had the old rows stayed, "api" and "team/db" would still match below.
  ASSERT_TRUE(store_anchor_index(t.db, key_for(1), {{"lone", vrel_of("lone", {"src/a.rs"})}}));
  auto got = touched_by(t.db, key_for(1), {"src/a.rs", "src/b.rs"}, {});
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->names, std::set<std::string>{"lone"});
}

TEST(AnchorIndex, CountsEveryAnchorOfEveryVrelFile) {
  Db t;
  EXPECT_FALSE(*committed_totals(t.db, key_for(1)));
  inputs::CommittedRecords records = kRecords;
  records.emplace("none", vrel_of("none", {}));
  ASSERT_TRUE(store_anchor_index(t.db, key_for(1), records));
  auto got = committed_totals(t.db, key_for(1));
  ASSERT_TRUE(got && *got);
  // Two anchors of one path and a vrel without anchors count as they are.
  const std::vector<std::pair<std::string, std::uint64_t>> expected{{"api", 2}, {"lone", 1}, {"team/db", 3}};
  EXPECT_EQ((*got)->anchors, expected);
  EXPECT_EQ((*got)->vrel_files, 4u);
  EXPECT_FALSE((*got)->interior);

  // Anchors inside the root, written plainly or behind "./"; a neighbour
  // whose name only begins with the root's is outside.
  for (const auto& [path, inside] : std::vector<std::pair<std::string, bool>>{
           {".vrelx/a", false}, {".vrel.md", false}, {".vrel/api", true}, {"./.vrel/api", true}}) {
    // The path under test comes second, after one outside the root, so a later anchor must be able
    // to set the flag.
    ASSERT_TRUE(store_anchor_index(t.db, key_for(2), {{"v", vrel_of("v", {"src/a.rs", path})}}));
    auto totals = committed_totals(t.db, key_for(2));
    ASSERT_TRUE(totals && *totals);
    EXPECT_EQ((*totals)->interior, inside) << path;
  }

  // Damaged totals are a miss, never an error or a wrong count.
  for (const char* damage : {"UPDATE anchor_totals SET payload=substr(payload, 1, length(payload) - 1)",
                             "UPDATE anchor_totals SET payload=CAST(payload || x'00' AS BLOB)",
                             "UPDATE anchor_totals SET payload=CAST(x'01' || substr(payload, 2, 8) || x'00' || "
                             "x'ffffffffffffff7f' AS BLOB)",
                             "DELETE FROM anchor_totals"}) {
    // Stored afresh each round, as the damage of the round before is still in the table. The third
    // payload ends after 18 bytes with a count of 2^63 - 1 and no entries, so decoding has to
    // refuse it before reserving room.
    ASSERT_TRUE(store_anchor_index(t.db, key_for(1), records));
    ASSERT_TRUE(t.db.connection.exec(damage)) << damage;
    auto damaged = committed_totals(t.db, key_for(1));
    ASSERT_TRUE(damaged) << damage;
    EXPECT_FALSE(*damaged) << damage;
  }
}

TEST(AnchorIndex, AnIndexWrittenWithoutTotalsIsMadeAgain) {
  Db t;
  ASSERT_TRUE(store_anchor_index(t.db, key_for(1), kRecords));
  // As an earlier program left it: rows, a manifest of the earlier version, no totals.
  ASSERT_TRUE(t.db.connection.exec("UPDATE anchor_manifest SET parser_version=1; DELETE FROM anchor_totals"));
  // The rows are still there, but no manifest matches the current parser version.
  EXPECT_FALSE(*touched_by(t.db, key_for(1), {"src/a.rs"}, {}));
  EXPECT_FALSE(*committed_totals(t.db, key_for(1)));
  ASSERT_TRUE(store_anchor_index(t.db, key_for(1), kRecords));
  EXPECT_TRUE(*touched_by(t.db, key_for(1), {"src/a.rs"}, {}));
  EXPECT_TRUE(*committed_totals(t.db, key_for(1)));
}

TEST(AnchorIndex, KeepsOnlyTheNewestVrelTrees) {
  Db t;
  for (int tree = 0; tree < KEEP_VREL_TREES + 2; ++tree) ASSERT_TRUE(store_anchor_index(t.db, key_for(tree), kRecords));
  // Four trees are stored and two kept, so 0 and 1 miss while 2 and 3 answer.
  for (int tree = 0; tree < KEEP_VREL_TREES + 2; ++tree)
    EXPECT_EQ(touched_by(t.db, key_for(tree), {"src/a.rs"}, {})->has_value(), tree >= 2) << tree;
  // Counts the rows themselves, since a missing manifest alone would already make the lookups
  // above miss.
  auto stmt = t.db.connection.prepare("SELECT count(DISTINCT vrel_tree_key) FROM vrel_anchor_rows");
  ASSERT_TRUE(stmt && stmt->step().value_or(false));
  EXPECT_EQ(stmt->column_int64(0), KEEP_VREL_TREES);
}

}  // namespace
}  // namespace resolver::cache_v2::anchor_index
