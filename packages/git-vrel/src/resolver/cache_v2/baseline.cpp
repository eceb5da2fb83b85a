#include "resolver/cache_v2/baseline.hpp"

#include <variant>

#include <fmt/format.h>

#include "resolver/cache_v2/rows.hpp"

namespace resolver::cache_v2::baseline {

namespace {

using sqlite::checked;
using types::Error;
namespace status = engine::anchor::status;

constexpr const char* kKeyWhere =
    "source_tree_key=?1 AND vrel_tree_key=?2 AND vrel_root=?3 AND filter_config_hash=?4 AND key_salt=?5";

// Binds the five key columns to ?1..?5.
sqlite::SqlResult bind_key(sqlite::Statement& stmt, const keys::CommittedKey& key) {
  const std::string filter = schema::hex32(key.filter_config_hash);
  for (auto r : {stmt.bind_text(1, key.source_tree_key), stmt.bind_text(2, key.vrel_tree_key),
                 stmt.bind_text(3, key.vrel_root), stmt.bind_text(4, filter),
                 stmt.bind_int64(5, static_cast<std::int64_t>(key.key_salt))})
    if (!r) return r;
  return {};
}

// Prepares, binds the key and runs a statement that returns no rows.
Result<void> run_keyed(const schema::CacheDb& db, const std::string& sql, const keys::CommittedKey& key,
                       std::string_view step) {
  auto stmt = TRY(checked(step, db.connection.prepare(sql.c_str())));
  TRY(checked(step, bind_key(stmt, key)));
  TRY(checked(step, stmt.step()));
  return {};
}

bool is_fresh(const engine::anchor::AnchorStatus& s) { return std::holds_alternative<status::Fresh>(s); }

// Drops everything of committed keys older than the newest few (by the
// order their manifests were written), so the database stays bounded as
// HEAD moves. Only keys that can no longer be asked for soon go.
Result<void> prune_old_keys(const schema::CacheDb& db) {
  static constexpr const char* kCols = "source_tree_key, vrel_tree_key, vrel_root, filter_config_hash, key_salt";
  const std::string newest =
      fmt::format("SELECT {} FROM committed_baseline_manifest ORDER BY rowid DESC LIMIT ?1", kCols);
  for (const char* table : {"committed_stale_finding_rows", "committed_stale_summary", "committed_stale_whole_result"}) {
    const std::string sql = fmt::format("DELETE FROM {} WHERE ({}) NOT IN ({})", table, kCols, newest);
    auto stmt = TRY(checked("cache_v2 baseline prune", db.connection.prepare(sql.c_str())));
    TRY(checked("cache_v2 baseline prune", stmt.bind_int64(1, KEEP_COMMITTED_KEYS)));
    TRY(checked("cache_v2 baseline prune", stmt.step()));
  }
  auto stmt = TRY(checked("cache_v2 baseline prune",
                          db.connection.prepare("DELETE FROM committed_baseline_manifest WHERE rowid NOT IN "
                                                "(SELECT rowid FROM committed_baseline_manifest "
                                                "ORDER BY rowid DESC LIMIT ?1)")));
  TRY(checked("cache_v2 baseline prune", stmt.bind_int64(1, KEEP_COMMITTED_KEYS)));
  TRY(checked("cache_v2 baseline prune", stmt.step()));
  return {};
}

Result<std::optional<WholeResult>> select_whole_result(const schema::CacheDb& db, const keys::CommittedKey& key) {
  const std::string sql = fmt::format("SELECT payload FROM committed_stale_whole_result WHERE {}", kKeyWhere);
  auto stmt = TRY(checked("cache_v2 whole_result select", db.connection.prepare(sql.c_str())));
  TRY(checked("cache_v2 whole_result select", bind_key(stmt, key)));
  if (!TRY(checked("cache_v2 whole_result select", stmt.step()))) return std::optional<WholeResult>();
  return dto::decode_whole_result(stmt.column_bytes(0));
}

}  // namespace

std::string status_word(const engine::anchor::AnchorStatus& s) {
  switch (s.index()) {
    case 0:
    case 1: return "fresh";
    case 2: return "moved";
    case 3: return "changed";
    case 4: return "deleted";
    case 5: return "conflict";
    case 6: return "submodule";
    default: return "unavailable";
  }
}

Result<void> store_baseline(const schema::CacheDb& db, const keys::CommittedKey& key,
                            const std::string& availability_hash, const std::vector<VrelResolved>& vrels) {
  const dto::BaselineCounts counts = dto::count_anchors(vrels);
  auto tx = TRY(checked("cache_v2 baseline tx", sqlite::Transaction::begin(db.connection)));
  TRY(run_keyed(db, fmt::format("DELETE FROM committed_stale_finding_rows WHERE {}", kKeyWhere), key,
                "cache_v2 baseline clear"));
  // Manifests of the key under other availability states would vouch for
  // the rows written now; none may outlive this store.
  TRY(run_keyed(db, fmt::format("DELETE FROM committed_baseline_manifest WHERE {}", kKeyWhere), key,
                "cache_v2 baseline clear"));

  const std::int64_t now = static_cast<std::int64_t>(schema::now_secs());
  auto insert = TRY(checked("cache_v2 finding insert",
                            db.connection.prepare("INSERT OR REPLACE INTO committed_stale_finding_rows "
                                                  "(source_tree_key, vrel_tree_key, vrel_root, filter_config_hash, "
                                                  "key_salt, anchor_key, status, payload, created_at) "
                                                  "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)")));
  std::int64_t inserted = 0;
  for (std::size_t order = 0; order < vrels.size(); ++order) {
    const VrelResolved& v = vrels[order];
    for (const auto& a : v.anchors) {
      if (is_fresh(a.status)) continue;
      dto::RowPayload row{dto::FORMAT_VERSION, v.name, v.why, v.follow_moves, static_cast<std::uint32_t>(order), a};
      auto payload = dto::encode_row(row);
      if (!payload) return Error::git(fmt::format("cache_v2 finding serialize: {}", payload.error()));
      insert.reset();
      TRY(checked("cache_v2 finding insert", bind_key(insert, key)));
      TRY(checked("cache_v2 finding insert", insert.bind_text(6, a.anchor_id)));
      TRY(checked("cache_v2 finding insert", insert.bind_text(7, status_word(a.status))));
      TRY(checked("cache_v2 finding insert", insert.bind_blob(8, *payload)));
      TRY(checked("cache_v2 finding insert", insert.bind_int64(9, now)));
      TRY(checked("cache_v2 finding insert", insert.step()));
      ++inserted;
    }
  }

  {
    auto stmt = TRY(checked("cache_v2 summary insert",
                            db.connection.prepare("INSERT OR REPLACE INTO committed_stale_summary "
                                                  "(source_tree_key, vrel_tree_key, vrel_root, filter_config_hash, "
                                                  "key_salt, payload, created_at) VALUES (?1,?2,?3,?4,?5,?6,?7)")));
    TRY(checked("cache_v2 summary insert", bind_key(stmt, key)));
    TRY(checked("cache_v2 summary insert", stmt.bind_blob(6, dto::encode_baseline_summary(counts))));
    TRY(checked("cache_v2 summary insert", stmt.bind_int64(7, now)));
    TRY(checked("cache_v2 summary insert", stmt.step()));
  }
  {
    auto stmt = TRY(checked("cache_v2 manifest insert",
                            db.connection.prepare("INSERT OR REPLACE INTO committed_baseline_manifest "
                                                  "(source_tree_key, vrel_tree_key, vrel_root, filter_config_hash, "
                                                  "availability_hash, key_salt, complete, non_fresh_count, "
                                                  "created_at) VALUES (?1,?2,?3,?4,?5,?6,1,?7,?8)")));
    const std::string filter = schema::hex32(key.filter_config_hash);
    for (auto r : {stmt.bind_text(1, key.source_tree_key), stmt.bind_text(2, key.vrel_tree_key),
                   stmt.bind_text(3, key.vrel_root), stmt.bind_text(4, filter), stmt.bind_text(5, availability_hash),
                   stmt.bind_int64(6, static_cast<std::int64_t>(key.key_salt)), stmt.bind_int64(7, inserted),
                   stmt.bind_int64(8, now)})
      TRY(checked("cache_v2 manifest insert", std::move(r)));
    TRY(checked("cache_v2 manifest insert", stmt.step()));
  }
  TRY(prune_old_keys(db));
  TRY(checked("cache_v2 baseline commit", tx.commit()));
  return {};
}

Result<std::optional<LoadedBaseline>> load_baseline(const schema::CacheDb& db, const keys::CommittedKey& key,
                                                    const std::string& availability_hash) {
  using Loaded = std::optional<LoadedBaseline>;
  auto tx = TRY(checked("cache_v2 baseline read tx", sqlite::Transaction::begin(db.connection)));
  LoadedBaseline out;
  {
    auto stmt = TRY(checked("cache_v2 manifest select",
                            db.connection.prepare("SELECT complete, non_fresh_count FROM committed_baseline_manifest "
                                                  "WHERE source_tree_key=?1 AND vrel_tree_key=?2 AND vrel_root=?3 "
                                                  "AND filter_config_hash=?4 AND availability_hash=?5 AND "
                                                  "key_salt=?6")));
    const std::string filter = schema::hex32(key.filter_config_hash);
    for (auto r : {stmt.bind_text(1, key.source_tree_key), stmt.bind_text(2, key.vrel_tree_key),
                   stmt.bind_text(3, key.vrel_root), stmt.bind_text(4, filter), stmt.bind_text(5, availability_hash),
                   stmt.bind_int64(6, static_cast<std::int64_t>(key.key_salt))})
      TRY(checked("cache_v2 manifest select", std::move(r)));
    if (!TRY(checked("cache_v2 manifest select", stmt.step()))) return Loaded();
    if (stmt.column_int64(0) != 1) return Loaded();
    out.non_fresh_count = static_cast<std::uint64_t>(stmt.column_int64(1));
  }
  {
    const std::string sql =
        fmt::format("SELECT payload FROM committed_stale_finding_rows WHERE {} ORDER BY rowid", kKeyWhere);
    auto stmt = TRY(checked("cache_v2 finding prepare", db.connection.prepare(sql.c_str())));
    TRY(checked("cache_v2 finding query", bind_key(stmt, key)));
    auto vrels = TRY(rows::read_row_groups(stmt, "cache_v2 finding query", "cache_v2 finding row"));
    if (!vrels) return Loaded();
    out.vrels = std::move(*vrels);
  }
  {
    const std::string sql = fmt::format("SELECT payload FROM committed_stale_summary WHERE {}", kKeyWhere);
    auto stmt = TRY(checked("cache_v2 summary select", db.connection.prepare(sql.c_str())));
    TRY(checked("cache_v2 summary select", bind_key(stmt, key)));
    if (!TRY(checked("cache_v2 summary select", stmt.step()))) return Loaded();
    auto counts = dto::decode_baseline_summary(stmt.column_bytes(0));
    if (!counts) return Loaded();
    out.counts = *counts;
  }
  // A whole result that cannot be read only means there is none.
  if (auto whole = select_whole_result(db, key); whole) out.whole = std::move(*whole);
  (void)tx.commit();  // a read transaction: nothing to lose if ending it fails
  return Loaded(std::move(out));
}

Result<void> store_whole_result(const schema::CacheDb& db, const keys::CommittedKey& key, const WholeResult& whole) {
  auto payload = dto::encode_whole_result(whole);
  if (!payload) return Error::git(fmt::format("cache_v2 whole_result serialize: {}", payload.error()));
  auto tx = TRY(checked("cache_v2 whole_result tx", sqlite::Transaction::begin(db.connection)));
  TRY(run_keyed(db, fmt::format("DELETE FROM committed_stale_whole_result WHERE {}", kKeyWhere), key,
                "cache_v2 whole_result delete"));
  auto stmt = TRY(checked("cache_v2 whole_result insert",
                          db.connection.prepare("INSERT INTO committed_stale_whole_result (source_tree_key, "
                                                "vrel_tree_key, vrel_root, filter_config_hash, key_salt, payload, "
                                                "created_at) VALUES (?1,?2,?3,?4,?5,?6,?7)")));
  TRY(checked("cache_v2 whole_result insert", bind_key(stmt, key)));
  TRY(checked("cache_v2 whole_result insert", stmt.bind_blob(6, *payload)));
  TRY(checked("cache_v2 whole_result insert", stmt.bind_int64(7, static_cast<std::int64_t>(schema::now_secs()))));
  TRY(checked("cache_v2 whole_result insert", stmt.step()));
  TRY(checked("cache_v2 whole_result commit", tx.commit()));
  return {};
}

Result<std::optional<WholeResult>> load_whole_result(const schema::CacheDb& db, const keys::CommittedKey& key) {
  return select_whole_result(db, key);
}

}  // namespace resolver::cache_v2::baseline
