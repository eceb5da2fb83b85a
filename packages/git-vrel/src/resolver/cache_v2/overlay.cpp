/*
 * Writes, reads and merges the results of one dirty state, held in three tables under one overlay
 * key: a row per anchor, a summary and a manifest. A store fills them in that order and then
 * prunes old states, all before one commit; a load goes the other way, manifest first, and gives
 * none as soon as a part is missing or does not decode. Merging works on lists in memory and never
 * touches the database.
 */
#include "resolver/cache_v2/overlay.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <variant>

#include <fmt/format.h>

#include "resolver/cache_v2/rows.hpp"
#include "resolver/engine/anchor.hpp"

namespace resolver::cache_v2::overlay {

namespace {

using sqlite::checked;
using types::Error;

// The raw 32 bytes and not hex text: overlay_key is a BLOB column of STRICT tables, which refuse
// text.
sqlite::Blob key_blob(const keys::Digest& key) {
  return {std::string_view(reinterpret_cast<const char*>(key.data()), key.size())};
}

// Keeps the newest few overlays (by the order their manifests were written)
// and drops every other overlay row.
Result<void> prune_old_overlays(const schema::CacheDb& db) {
  // Each delete asks the manifest for the newest keys, so the state being stored needs its
  // manifest row before this runs. A replaced manifest row gets a new rowid, so storing an old
  // state again makes it the newest; loading one does not. With 17 manifest rows, the key of the
  // lowest rowid leaves all three tables.
  for (const char* table : {"dirty_stale_finding_rows", "dirty_stale_summary", "dirty_overlay_manifest"}) {
    const std::string sql = fmt::format(
        "DELETE FROM {} WHERE overlay_key NOT IN "
        "(SELECT overlay_key FROM dirty_overlay_manifest ORDER BY rowid DESC LIMIT ?1)",
        table);
    TRY(checked("cache_v2 overlay prune", db.connection.run(sql.c_str(), {std::int64_t{KEEP_OVERLAYS}})));
  }
  return {};
}

// The first column of the first row of a select by overlay key, or none.
Result<std::optional<std::string>> select_first(const schema::CacheDb& db, const char* sql, const keys::Digest& key,
                                                std::string_view step) {
  auto stmt = TRY(checked(step, db.connection.prepare(sql)));
  TRY(checked(step, stmt.bind_params({key_blob(key)})));
  // No row is an empty result and not an error, which lets the caller treat it as a miss.
  if (!TRY(checked(step, stmt.step()))) return std::optional<std::string>();
  return std::optional(stmt.column_bytes(0));
}

}  // namespace

Result<void> store_overlay(const schema::CacheDb& db, const keys::OverlayKeyInputs& inputs,
                           const DirtyOverlay& overlay) {
  const keys::Digest key = inputs.key();
  auto tx = TRY(checked("cache_v2 overlay tx", sqlite::Transaction::begin(db.connection)));
  // INSERT OR REPLACE only overwrites rows with the same anchor_key, so anchors that an earlier
  // store held and this one lacks would stay. The summary and manifest have one row per key and
  // need no such delete.
  TRY(checked("cache_v2 overlay clear",
              db.connection.run("DELETE FROM dirty_stale_finding_rows WHERE overlay_key=?1", {key_blob(key)})));

  const std::int64_t now = static_cast<std::int64_t>(schema::now_secs());
  auto insert = TRY(checked("cache_v2 overlay insert",
                            db.connection.prepare("INSERT OR REPLACE INTO dirty_stale_finding_rows (overlay_key, "
                                                  "anchor_key, status, payload, created_at) VALUES (?1,?2,?3,?4,?5)")));
  std::int64_t affected_anchor_count = 0;
  std::int64_t stored_rows = 0;  // the non_fresh_count column: rows stored
  for (std::size_t order = 0; order < overlay.vrels.size(); ++order) {
    const VrelResolved& v = overlay.vrels[order];
    // Counted before the Fresh vrels are skipped: a drifting vrel of three anchors and a Fresh one
    // of one give 4 here, but 3 stored rows.
    affected_anchor_count += static_cast<std::int64_t>(v.anchors.size());
    // A drifting vrel is stored with every anchor, Fresh ones included, so
    // that it reads back as resolution gave it; a vrel whose anchors are all
    // Fresh never reaches an answer and is left out.
    if (!engine::anchor::is_drifted(v)) continue;
    for (const auto& a : v.anchors) {
      // The position is the one in overlay.vrels, so skipped vrels leave gaps; reading back only
      // sorts by it.
      dto::RowPayload row{dto::FORMAT_VERSION, v.name, v.why, v.follow_moves, static_cast<std::uint32_t>(order), a};
      auto payload = dto::encode_row(row);
      if (!payload) return Error::git(fmt::format("cache_v2 overlay serialize: {}", payload.error()));
      const std::string status = engine::anchor::status_text(a.status);
      // SQLite refuses new bindings on a statement that has been stepped until it is reset.
      insert.reset();
      TRY(checked("cache_v2 overlay insert",
                  insert.bind_params({key_blob(key), sqlite::Text{a.anchor_id}, sqlite::Text{status},
                                      sqlite::Blob{*payload}, now})));
      TRY(checked("cache_v2 overlay insert", insert.step()));
      ++stored_rows;
    }
  }

  // Stored even when no row was, since the affected names alone tell apply_overlay which base
  // vrels to drop.
  auto summary = dto::encode_overlay_summary({overlay.affected_vrels, overlay.warnings});
  if (!summary) return Error::git(fmt::format("cache_v2 overlay summary serialize: {}", summary.error()));
  TRY(checked("cache_v2 overlay summary insert",
              db.connection.run("INSERT OR REPLACE INTO dirty_stale_summary (overlay_key, payload, created_at) "
                                "VALUES (?1,?2,?3)",
                                {key_blob(key), sqlite::Blob{*summary}, now})));
  // Has to come before the prune, which would otherwise delete the rows just written, as their key
  // would not be in the manifest.
  TRY(checked("cache_v2 overlay manifest insert",
              db.connection.run("INSERT OR REPLACE INTO dirty_overlay_manifest (overlay_key, complete, "
                                "affected_anchor_count, non_fresh_count, created_at) VALUES (?1,1,?2,?3,?4)",
                                {key_blob(key), affected_anchor_count, stored_rows, now})));
  TRY(prune_old_overlays(db));
  TRY(checked("cache_v2 overlay commit", tx.commit()));
  return {};
}

Result<std::optional<DirtyOverlay>> load_overlay(const schema::CacheDb& db, const keys::OverlayKeyInputs& inputs) {
  using Loaded = std::optional<DirtyOverlay>;
  const keys::Digest key = inputs.key();
  // One transaction for all three selects, so that a store by another process cannot slip in
  // between and mix two versions of the overlay.
  auto tx = TRY(checked("cache_v2 overlay read tx", sqlite::Transaction::begin(db.connection)));
  auto manifest = TRY(checked("cache_v2 overlay manifest select",
                               db.connection.prepare("SELECT complete FROM dirty_overlay_manifest "
                                                     "WHERE overlay_key=?1")));
  TRY(checked("cache_v2 overlay manifest select", manifest.bind_params({key_blob(key)})));
  if (!TRY(checked("cache_v2 overlay manifest select", manifest.step()))) return Loaded();
  if (manifest.column_int64(0) != 1) return Loaded();

  DirtyOverlay out;
  auto summary = TRY(select_first(db, "SELECT payload FROM dirty_stale_summary WHERE overlay_key=?1", key,
                                  "cache_v2 overlay summary select"));
  if (!summary) return Loaded();
  auto decoded = dto::decode_overlay_summary(*summary);
  if (!decoded) return Loaded();
  out.affected_vrels = std::move(decoded->affected_vrels);
  out.warnings = std::move(decoded->warnings);

  // Rows were inserted in anchor order, and grouping appends them as they come, so the rowid order
  // restores each vrel's list. Without it the primary key could return b:0 before b:2 although b:2
  // was stored first.
  auto rows_stmt = TRY(checked("cache_v2 overlay prepare",
                               db.connection.prepare("SELECT payload FROM dirty_stale_finding_rows "
                                                     "WHERE overlay_key=?1 ORDER BY rowid")));
  TRY(checked("cache_v2 overlay query", rows_stmt.bind_params({key_blob(key)})));
  // No rows at all gives an empty list, which is still a hit; only a payload that does not decode
  // gives none.
  auto vrels = TRY(rows::read_row_groups(rows_stmt, "cache_v2 overlay query", "cache_v2 overlay row"));
  if (!vrels) return Loaded();
  out.vrels = std::move(*vrels);
  (void)tx.commit();  // a read transaction: nothing to lose if ending it fails
  return Loaded(std::move(out));
}

std::vector<VrelResolved> apply_overlay(const std::vector<VrelResolved>& base, const DirtyOverlay& overlay) {
  const std::set<std::string> affected(overlay.affected_vrels.begin(), overlay.affected_vrels.end());
  std::map<std::string, const VrelResolved*> by_name;
  // The pointers refer into overlay.vrels, which stays unchanged for the whole call.
  for (const auto& v : overlay.vrels) by_name[v.name] = &v;  // the later of two of one name
  std::set<std::string> emitted;
  std::vector<VrelResolved> out;
  for (const auto& v : base) {
    if (!affected.count(v.name)) {
      out.push_back(v);
      continue;
    }
    // Marks the name as placed, so the last loop does not append its result a second time.
    emitted.insert(v.name);
    if (auto it = by_name.find(v.name); it != by_name.end()) out.push_back(*it->second);
  }
  for (const auto& v : overlay.vrels)
    if (!emitted.count(v.name)) out.push_back(v);
  return out;
}

}  // namespace resolver::cache_v2::overlay
