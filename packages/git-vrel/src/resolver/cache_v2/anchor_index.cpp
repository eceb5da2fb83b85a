/*
 * Keeps one row per anchor of the committed vrel files in SQLite, so that a set of dirty paths can
 * be joined against them. A store replaces a tree's rows, writes a manifest row that marks them
 * complete and one payload of totals, then prunes older trees, all in one transaction. Both
 * lookups ask the manifest first and give an empty optional when it has no complete entry of the
 * current parser version. SQLite failures come back as errors instead. The join's answer can also
 * be worked out from records in memory, with no database.
 */
#include "resolver/cache_v2/anchor_index.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "resolver/cache_v2/sqlite.hpp"
#include "sys/file.hpp"
#include "vrel_core/byte_codec.hpp"
#include "vrel_core/extent.hpp"
#include "vrel_root.hpp"

namespace resolver::cache_v2::anchor_index {

namespace {

using sqlite::checked;
using sqlite::Params;
using sqlite::Text;

// The version of the rows' meaning: a later program that reads anchors
// differently stores under another one. Version 2 stores the totals beside
// the rows; indexes of version 1 have none and are made again.
constexpr std::int64_t kParserVersion = 2;
constexpr std::uint8_t kTotalsVersion = 1;

// Bound as ?1 to ?3 in this order; statements that need more values append them from ?4 on. The
// source tree takes no part, so two keys that differ in source_tree_key alone share one index.
Params tree_params(const keys::CommittedKey& key) {
  return {Text{key.vrel_tree_key}, Text{key.vrel_root}, static_cast<std::int64_t>(key.key_salt)};
}

// "rk64" of "rk64:0123...".
std::string_view hash_algorithm(std::string_view content_hash) {
  const auto colon = content_hash.find(':');
  return colon == std::string_view::npos ? std::string_view() : content_hash.substr(0, colon);
}

// The totals as one payload: a warm dirty run reads them whole rather than
// counting every row of the index.
std::string encode_totals(const CommittedTotals& totals) {
  // decode_totals must read the fields in this same order. For one file "api" with 2 anchors the
  // header takes 1 + 8 + 1 + 8 bytes, and the entry 8 for the name's length, 3 for the name and 8
  // for its count: 37 in all.
  std::string out;
  vrel_core::bytes::Writer w(out);
  w.u8(kTotalsVersion);
  w.u64le(totals.vrel_files);
  w.boolean(totals.interior);
  w.u64le(totals.anchors.size());
  for (const auto& [name, anchors] : totals.anchors) {
    w.text(name);
    w.u64le(anchors);
  }
  return out;
}

// Gives nothing for another version, a count too large for the input, names out of order, input
// that ends early or bytes left over. Names are copied out of `bytes`, so the result may outlive
// it.
std::optional<CommittedTotals> decode_totals(std::string_view bytes) {
  vrel_core::bytes::Reader r(bytes);
  CommittedTotals out;
  if (r.u8() != kTotalsVersion) return std::nullopt;
  out.vrel_files = r.u64le();
  out.interior = r.boolean();
  // Every entry takes at least 16 bytes, so no count can ask for more than
  // the input holds.
  const std::uint64_t files = r.u64le();
  if (files > r.remaining() / 16) return std::nullopt;
  out.anchors.reserve(files);
  for (std::uint64_t i = 0; i < files && r.ok(); ++i) {
    std::string_view name = r.raw(r.u64le());
    const std::uint64_t anchors = r.u64le();
    // Names strictly ascending, as they were written.
    if (!out.anchors.empty() && name <= out.anchors.back().first) return std::nullopt;
    out.anchors.emplace_back(name, anchors);
  }
  if (!r.ok() || r.remaining() != 0 || out.anchors.size() != files) return std::nullopt;
  return out;
}

// The manifest of the key's vrel tree says its rows are complete. Inside
// the caller's transaction.
Result<bool> index_complete(const schema::CacheDb& db, const Params& tree) {
  auto stmt = TRY(checked("cache_v2 anchor index manifest",
                          db.connection.prepare("SELECT complete FROM anchor_manifest WHERE vrel_tree_key=?1 AND "
                                                "vrel_root=?2 AND key_salt=?3 AND parser_version=?4")));
  Params manifest = tree;
  manifest.emplace_back(kParserVersion);
  TRY(checked("cache_v2 anchor index manifest", stmt.bind_params(manifest)));
  // Without a manifest row step() gives false and the column is not read. A manifest of another
  // parser version does not match ?4 and so counts as no row.
  return TRY(checked("cache_v2 anchor index manifest", stmt.step())) && stmt.column_int64(0) == 1;
}

// Manifest rows go first, as the other two deletes keep just what still has a manifest. The
// highest rowids count as newest; a store deletes and reinserts its manifest row, so storing an
// old tree again makes it the newest. With KEEP_VREL_TREES at 2, storing trees 0, 1, 2 and 3
// leaves 2 and 3.
Result<void> prune(const schema::CacheDb& db) {
  TRY(checked("cache_v2 anchor index prune",
              db.connection.run("DELETE FROM anchor_manifest WHERE rowid NOT IN (SELECT rowid FROM anchor_manifest "
                                "ORDER BY rowid DESC LIMIT ?1)",
                                {std::int64_t{KEEP_VREL_TREES}})));
  TRY(checked("cache_v2 anchor index prune",
              db.connection.run("DELETE FROM vrel_anchor_rows WHERE (vrel_tree_key, vrel_root, key_salt) NOT IN "
                                "(SELECT vrel_tree_key, vrel_root, key_salt FROM anchor_manifest)",
                                {})));
  TRY(checked("cache_v2 anchor index prune",
              db.connection.run("DELETE FROM anchor_totals WHERE (vrel_tree_key, vrel_root, key_salt, parser_version) "
                                "NOT IN (SELECT vrel_tree_key, vrel_root, key_salt, parser_version FROM "
                                "anchor_manifest)",
                                {})));
  return {};
}

}  // namespace

Result<void> store_anchor_index(const schema::CacheDb& db, const keys::CommittedKey& key,
                                const inputs::CommittedRecords& records) {
  const Params tree = tree_params(key);
  auto tx = TRY(checked("cache_v2 anchor index tx", sqlite::Transaction::begin(db.connection)));
  TRY(checked("cache_v2 anchor index clear",
              db.connection.run("DELETE FROM vrel_anchor_rows WHERE vrel_tree_key=?1 AND vrel_root=?2 AND key_salt=?3",
                                tree)));
  // The condition leaves out the parser version: a manifest of another version vouched for the
  // rows just deleted, so it has to go with them. Its totals then have no manifest, and prune
  // removes them.
  TRY(checked("cache_v2 anchor index clear",
              db.connection.run("DELETE FROM anchor_manifest WHERE vrel_tree_key=?1 AND vrel_root=?2 AND key_salt=?3",
                                tree)));
  auto insert = TRY(checked("cache_v2 anchor index insert",
                            db.connection.prepare("INSERT OR REPLACE INTO vrel_anchor_rows (vrel_tree_key, vrel_root, "
                                                  "key_salt, anchor_key, vrel_name, vrel_file_path, vrel_file_line, "
                                                  "source_path, start_line, end_line, hash_algorithm, content_hash, "
                                                  "created_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)")));
  const auto now = static_cast<std::int64_t>(schema::now_secs());
  std::int64_t anchors = 0;
  CommittedTotals totals;
  totals.vrel_files = records.size();
  for (const auto& [name, vrel] : records) {
    if (!vrel.anchors.empty()) totals.anchors.emplace_back(name, vrel.anchors.size());
    // touched_by cuts the root and slash off again to get the name, so both must agree on this
    // form, such as ".vrel/team/db".
    const std::string file = key.vrel_root + "/" + name;
    // Anchor lines open a vrel file, one per anchor.
    std::int64_t line = 0;
    for (const auto& [id, anchor] : vrel.anchors) {
      ++line;
      ++anchors;
      if (vrel_root::classify_interior_anchor(key.vrel_root, anchor.path)) totals.interior = true;
      // One row per anchor, two anchors with one id included: the rows
      // count a vrel file's anchors.
      const std::string anchor_key = fmt::format("{}:{}", line, id);
      Params row = tree;
      row.insert(row.end(), {Text{anchor_key}, Text{name}, Text{file}, line, Text{anchor.path},
                             std::int64_t{vrel_core::extent_start(anchor.extent)},
                             std::int64_t{vrel_core::extent_end(anchor.extent)}, Text{hash_algorithm(anchor.content_hash)},
                             Text{anchor.content_hash}, now});
      // SQLite refuses to bind to a statement that was stepped and not reset.
      insert.reset();
      TRY(checked("cache_v2 anchor index insert", insert.bind_params(row)));
      TRY(checked("cache_v2 anchor index insert", insert.step()));
    }
  }
  // Written even when `records` is empty: zero rows marked complete let a lookup answer that
  // nothing is touched instead of reporting a miss. The literal 1 below is the `complete` flag
  // that index_complete checks.
  Params manifest = tree;
  manifest.insert(manifest.end(), {kParserVersion, anchors, static_cast<std::int64_t>(records.size()), now});
  TRY(checked("cache_v2 anchor index manifest",
              db.connection.run("INSERT OR REPLACE INTO anchor_manifest (vrel_tree_key, vrel_root, key_salt, "
                                "parser_version, anchor_count, vrel_file_count, complete, created_at) "
                                "VALUES (?1,?2,?3,?4,?5,?6,1,?7)",
                                manifest)));
  Params totals_row = tree;
  const std::string payload = encode_totals(totals);
  totals_row.insert(totals_row.end(), {kParserVersion, sqlite::Blob{payload}, now});
  TRY(checked("cache_v2 anchor index totals",
              db.connection.run("INSERT OR REPLACE INTO anchor_totals (vrel_tree_key, vrel_root, key_salt, "
                                "parser_version, payload, created_at) VALUES (?1,?2,?3,?4,?5,?6)",
                                totals_row)));
  // Comes after the new manifest row, so that this tree counts as the newest and its rows and
  // totals survive.
  TRY(prune(db));
  TRY(checked("cache_v2 anchor index commit", tx.commit()));
  return {};
}

// An empty optional means the index cannot answer, while a value with empty sets means that
// nothing is touched; a caller must not take one for the other.
Result<std::optional<inputs::Affected>> touched_by(const schema::CacheDb& db, const keys::CommittedKey& key,
                                                   const std::set<std::string>& paths,
                                                   const std::set<std::string>& read_apart) {
  using Out = std::optional<inputs::Affected>;
  const Params tree = tree_params(key);
  // With manifest and rows read in one transaction, a store by another connection cannot replace
  // the rows between the two reads.
  auto tx = TRY(checked("cache_v2 anchor index read tx", sqlite::Transaction::begin(db.connection)));
  if (!TRY(index_complete(db, tree))) return Out();
  // The dirty paths go into a table of the connection's own (in memory, gone
  // with the connection), one bound insert each, so that one query answers
  // for all of them.
  TRY(checked("cache_v2 anchor index dirty paths",
              db.connection.exec("CREATE TEMP TABLE IF NOT EXISTS dirty_paths (path TEXT PRIMARY KEY) WITHOUT ROWID;"
                                 "DELETE FROM temp.dirty_paths")));
  {
    auto insert = TRY(checked("cache_v2 anchor index dirty paths",
                              db.connection.prepare("INSERT OR IGNORE INTO temp.dirty_paths (path) VALUES (?1)")));
    for (const auto& path : paths) {
      insert.reset();
      TRY(checked("cache_v2 anchor index dirty paths", insert.bind_text(1, path)));
      TRY(checked("cache_v2 anchor index dirty paths", insert.step()));
    }
  }
  // Every anchor of every vrel file with an anchor on a dirty path. The
  // dirty paths lead the join (CROSS JOIN keeps SQLite to that order): a
  // lookup in the path index each, never a walk over every row.
  auto stmt = TRY(checked(
      "cache_v2 anchor index select",
      db.connection.prepare("SELECT vrel_file_path, source_path FROM vrel_anchor_rows WHERE vrel_tree_key=?1 AND "
                            "vrel_root=?2 AND key_salt=?3 AND vrel_file_path IN (SELECT r.vrel_file_path FROM "
                            "temp.dirty_paths d CROSS JOIN vrel_anchor_rows r ON r.vrel_tree_key=?1 AND "
                            "r.vrel_root=?2 AND r.key_salt=?3 AND r.source_path=d.path)")));
  TRY(checked("cache_v2 anchor index select", stmt.bind_params(tree)));
  inputs::Affected out;
  // For the root ".vrel" this is 6, and ".vrel/team/db" becomes "team/db".
  const std::size_t prefix = key.vrel_root.size() + 1;
  while (TRY(checked("cache_v2 anchor index select", stmt.step()))) {
    std::string file = stmt.column_bytes(0);
    // A path with nothing after the prefix has no name to give, so the lookup becomes a miss
    // rather than a partial answer.
    if (file.size() <= prefix) return Out();
    std::string name = file.substr(prefix);
    // Has to come before the next line, which moves `name` away. A file with several rows arrives
    // several times, and the sets drop the repeats.
    if (!read_apart.count(name)) out.anchor_paths.insert(stmt.column_bytes(1));
    out.names.insert(std::move(name));
  }
  (void)tx.commit();  // a read transaction: nothing to lose if ending it fails
  return Out(std::move(out));
}

inputs::Affected touched_in(const inputs::CommittedRecords& records, const std::set<std::string>& paths,
                            const std::set<std::string>& read_apart) {
  inputs::Affected out;
  for (const auto& [name, vrel] : records) {
    if (std::none_of(vrel.anchors.begin(), vrel.anchors.end(),
                     [&](const auto& a) { return paths.count(a.second.path) > 0; }))
      continue;
    out.names.insert(name);
    if (!read_apart.count(name))
      for (const auto& [id, anchor] : vrel.anchors) out.anchor_paths.insert(anchor.path);
  }
  return out;
}

// Gives nothing in three cases: no complete manifest, no totals row beside it, or a payload that
// decode_totals refuses.
Result<std::optional<CommittedTotals>> committed_totals(const schema::CacheDb& db, const keys::CommittedKey& key) {
  using Out = std::optional<CommittedTotals>;
  Params tree = tree_params(key);
  auto tx = TRY(checked("cache_v2 anchor index read tx", sqlite::Transaction::begin(db.connection)));
  if (!TRY(index_complete(db, tree))) return Out();
  auto stmt = TRY(checked("cache_v2 anchor index totals",
                          db.connection.prepare("SELECT payload FROM anchor_totals WHERE vrel_tree_key=?1 AND "
                                                "vrel_root=?2 AND key_salt=?3 AND parser_version=?4")));
  // Appended after index_complete, which adds the version to a copy of its own; done earlier, that
  // query would get five values for its four parameters.
  tree.emplace_back(kParserVersion);
  TRY(checked("cache_v2 anchor index totals", stmt.bind_params(tree)));
  if (!TRY(checked("cache_v2 anchor index totals", stmt.step()))) return Out();
  Out out = decode_totals(stmt.column_bytes(0));
  (void)tx.commit();  // a read transaction: nothing to lose if ending it fails
  return out;
}

void read_ahead(const schema::CacheDb& db) { sys::read_ahead_file(db.path); }

}  // namespace resolver::cache_v2::anchor_index
