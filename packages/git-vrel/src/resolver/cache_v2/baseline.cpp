/*
 * Caches what was worked out for a committed state in SQLite tables and reads it back under the
 * committed key. A baseline is spread over finding rows, a summary and a manifest; the manifest
 * decides whether the other two may be used, so a load reads it first. Stores write inside one
 * transaction, and those that add manifests then prune by manifest age. Committed facts live in a
 * table of their own whose key leaves out the filter hash, and carrying a baseline to a new HEAD
 * tree starts from them. Absent or unreadable data comes back as an empty optional, while a
 * failing statement is in general an error.
 */
#include "resolver/cache_v2/baseline.hpp"

#include "vrel_core/byte_codec.hpp"

#include <variant>

#include <fmt/format.h>

#include "resolver/cache_v2/rows.hpp"
#include "resolver/engine/anchor.hpp"

namespace resolver::cache_v2::baseline {

namespace {

using sqlite::Blob;
using sqlite::checked;
using sqlite::Params;
using sqlite::Text;
using types::Error;

// Also used as a row value in the prune, so this order has to stay the same on both sides of its
// NOT IN.
constexpr const char* kKeyColumns = "source_tree_key, vrel_tree_key, vrel_root, filter_config_hash, key_salt";
constexpr const char* kKeyWhere =
    "source_tree_key=?1 AND vrel_tree_key=?2 AND vrel_root=?3 AND filter_config_hash=?4 AND key_salt=?5";

// The key's five columns as ?1..?5. `filter_hex` must outlive the parameters.
Params key_params(const keys::CommittedKey& key, const std::string& filter_hex) {
  // SQLite integers are signed 64-bit, so the salt is cast the same way for writes and lookups and
  // compares equal. The order here must match the numbering in `kKeyWhere`.
  return {Text{key.source_tree_key}, Text{key.vrel_tree_key}, Text{key.vrel_root}, Text{filter_hex},
          static_cast<std::int64_t>(key.key_salt)};
}

// The manifest's key: the four texts, the availability hash, then the salt.
Params manifest_params(const keys::CommittedKey& key, const std::string& filter_hex, const std::string& availability) {
  // The availability hash takes ?5 and pushes the salt to ?6, unlike `key_params`, so `kKeyWhere`
  // cannot be used with these parameters.
  return {Text{key.source_tree_key}, Text{key.vrel_tree_key},           Text{key.vrel_root},
          Text{filter_hex},          Text{availability}, static_cast<std::int64_t>(key.key_salt)};
}

// Deletes every row of the committed key from `table`.
Result<void> delete_keyed(const schema::CacheDb& db, const char* table, const Params& keyed, std::string_view step) {
  // A table name cannot be bound as a parameter, so it is formatted into the text; callers pass
  // literals.
  const std::string sql = fmt::format("DELETE FROM {} WHERE {}", table, kKeyWhere);
  return checked(step, db.connection.run(sql.c_str(), keyed));
}

// Takes its own copy of the list, so one set of key parameters can be extended again for each row.
// Appended values take the next numbers: after the five of `key_params` the first extra one is ?6.
Params with(Params params, std::initializer_list<sqlite::Param> more) {
  params.insert(params.end(), more);
  return params;
}

// Drops everything of committed keys older than the newest few (by the
// order their manifests were written), so the database stays bounded as
// HEAD moves.
Result<void> prune_old_keys(const schema::CacheDb& db) {
  // A manifest inserted later has a higher rowid, so descending rowid means newest first. Keys
  // that differ in their filter hash alone count separately towards the limit.
  const std::string newest =
      fmt::format("SELECT {} FROM committed_baseline_manifest ORDER BY rowid DESC LIMIT ?1", kKeyColumns);
  for (const char* table : {"committed_stale_finding_rows", "committed_stale_summary", "committed_stale_whole_result"}) {
    // A row whose key has no manifest among the newest goes too, which includes a whole result
    // stored for a key that has no baseline at all.
    const std::string sql = fmt::format("DELETE FROM {} WHERE ({}) NOT IN ({})", table, kKeyColumns, newest);
    TRY(checked("cache_v2 baseline prune", db.connection.run(sql.c_str(), {std::int64_t{KEEP_COMMITTED_KEYS}})));
  }
  // Manifests are cut by rowid with the same order and limit, which leaves the same keys as the
  // deletes above.
  TRY(checked("cache_v2 baseline prune",
              db.connection.run("DELETE FROM committed_baseline_manifest WHERE rowid NOT IN (SELECT rowid FROM "
                                "committed_baseline_manifest ORDER BY rowid DESC LIMIT ?1)",
                                {std::int64_t{KEEP_COMMITTED_KEYS}})));
  return {};
}

// The first column of the first row of a keyed select, or none.
Result<std::optional<std::string>> select_payload(const schema::CacheDb& db, const char* table,
                                                  const keys::CommittedKey& key, std::string_view step) {
  const std::string sql = fmt::format("SELECT payload FROM {} WHERE {}", table, kKeyWhere);
  // Kept in a local because the bound parameters refer to it until the statement has been stepped.
  const std::string filter = schema::hex32(key.filter_config_hash);
  auto stmt = TRY(checked(step, db.connection.prepare(sql.c_str())));
  TRY(checked(step, stmt.bind_params(key_params(key, filter))));
  // No row is an ordinary miss and not an error, so callers can tell an empty cache from a failing
  // database.
  if (!TRY(checked(step, stmt.step()))) return std::optional<std::string>();
  return std::optional(stmt.column_bytes(0));
}

// Two byte strings one after the other, each with its length: a stored
// record and what goes with it.
std::string paired(std::string_view first, std::string_view second) {
  // For example, "ab" and "c" take 8+2+8+1 = 19 bytes. The explicit lengths let either part hold
  // arbitrary bytes, zeros included.
  std::string out;
  vrel_core::bytes::Writer w(out);
  w.text(first);
  w.text(second);
  return out;
}
// Reverses `paired`. Both reads are made before the reader's state is checked, and bytes left over
// count as damage just like a short input, so a payload is accepted only if it is used up exactly.
std::optional<std::pair<std::string, std::string>> unpaired(std::string_view bytes) {
  vrel_core::bytes::Reader r(bytes);
  std::string first(r.raw(r.u64le()));
  std::string second(r.raw(r.u64le()));
  if (!r.ok() || r.remaining() != 0) return std::nullopt;
  return std::pair(std::move(first), std::move(second));
}

// Three cases give an empty result: no row, a payload that does not split in two, and a first part
// that does not decode. A failing query is still passed on as an error.
Result<std::optional<StoredWhole>> select_whole_result(const schema::CacheDb& db, const keys::CommittedKey& key) {
  auto payload = TRY(select_payload(db, "committed_stale_whole_result", key, "cache_v2 whole_result select"));
  if (!payload) return std::optional<StoredWhole>();
  auto parts = unpaired(*payload);
  if (!parts) return std::optional<StoredWhole>();
  auto whole = dto::decode_whole_result(parts->first);
  if (!whole) return std::optional<StoredWhole>();
  return std::optional(StoredWhole{std::move(*whole), std::move(parts->second)});
}

}  // namespace

// Chooses by position in the variant, so reordering or inserting alternatives in `AnchorStatus`
// changes the words without a compile error. Positions 0 and 1 share "fresh"; whatever comes after
// 6 falls to "unavailable".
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
                            const std::string& availability_hash, const std::vector<VrelResolved>& vrels,
                            std::uint64_t unlisted_fresh, const inputs::Converted& converted) {
  // Counted over the full list, since fresh anchors get no row below and could not be counted
  // again from what is stored.
  dto::BaselineCounts counts = dto::count_anchors(vrels);
  counts.anchors_fresh += unlisted_fresh;
  const std::string filter = schema::hex32(key.filter_config_hash);
  const Params keyed = key_params(key, filter);
  // A step that fails returns before the commit at the end, so readers see either the former
  // baseline or the complete new one.
  auto tx = TRY(checked("cache_v2 baseline tx", sqlite::Transaction::begin(db.connection)));
  // Old rows have to go explicitly: an anchor that is no longer drifted gets no insert that would
  // replace its row. The summary has one row per key and relies on its OR REPLACE instead.
  TRY(delete_keyed(db, "committed_stale_finding_rows", keyed, "cache_v2 baseline clear"));
  // Manifests of the key under other availability states would vouch for
  // the rows written now; none may outlive this store.
  TRY(delete_keyed(db, "committed_baseline_manifest", keyed, "cache_v2 baseline clear"));

  // Read once, so everything written by this store carries the same time.
  const std::int64_t now = static_cast<std::int64_t>(schema::now_secs());
  auto insert = TRY(checked("cache_v2 finding insert",
                            db.connection.prepare("INSERT OR REPLACE INTO committed_stale_finding_rows "
                                                  "(source_tree_key, vrel_tree_key, vrel_root, filter_config_hash, "
                                                  "key_salt, anchor_key, status, payload, created_at) "
                                                  "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)")));
  // Counts inserts made, not rows left. Two anchors with the same id replace each other in the
  // table, yet add 2 here.
  std::int64_t inserted = 0;
  for (std::size_t order = 0; order < vrels.size(); ++order) {
    const VrelResolved& v = vrels[order];
    for (const auto& a : v.anchors) {
      // Lets through more than the word "fresh" suggests: an anchor resolved but pending commit
      // passes and is stored under that word.
      if (!engine::anchor::is_drifted(a)) continue;
      // The row repeats the vrel's own fields so the vrel can be rebuilt from its rows alone.
      // `order` is the position in the full list, so vrels without a row leave gaps: with the
      // second of four all fresh, the stored positions are 0, 2 and 3.
      dto::RowPayload row{dto::FORMAT_VERSION, v.name, v.why, v.follow_moves, static_cast<std::uint32_t>(order), a};
      auto payload = dto::encode_row(row);
      if (!payload) return Error::git(fmt::format("cache_v2 finding serialize: {}", payload.error()));
      const std::string word = status_word(a.status);
      // SQLite refuses new bindings on a statement that has been stepped until it is reset.
      insert.reset();
      TRY(checked("cache_v2 finding insert",
                  insert.bind_params(with(keyed, {Text{a.anchor_id}, Text{word}, Blob{*payload}, now}))));
      TRY(checked("cache_v2 finding insert", insert.step()));
      ++inserted;
    }
  }

  // Counts and converted vrels share one payload, so they are written and replaced together and
  // neither can be missing alone.
  const std::string summary = paired(dto::encode_baseline_summary(counts), inputs::encode_converted(converted));
  TRY(checked("cache_v2 summary insert",
              db.connection.run("INSERT OR REPLACE INTO committed_stale_summary (source_tree_key, vrel_tree_key, "
                                "vrel_root, filter_config_hash, key_salt, payload, created_at) "
                                "VALUES (?1,?2,?3,?4,?5,?6,?7)",
                                with(keyed, {Blob{summary}, now}))));
  // `complete` is the literal 1, written once the rows and summary are in place. The manifest's
  // six key values come first, so the row count is ?7 and the time ?8.
  TRY(checked("cache_v2 manifest insert",
              db.connection.run("INSERT OR REPLACE INTO committed_baseline_manifest (source_tree_key, vrel_tree_key, "
                                "vrel_root, filter_config_hash, availability_hash, key_salt, complete, "
                                "non_fresh_count, created_at) VALUES (?1,?2,?3,?4,?5,?6,1,?7,?8)",
                                with(manifest_params(key, filter, availability_hash), {inserted, now}))));
  // Has to follow the manifest insert: before it this key would have no manifest, and the prune
  // would delete the rows just written.
  TRY(prune_old_keys(db));
  TRY(checked("cache_v2 baseline commit", tx.commit()));
  return {};
}

// Works as a series of gates: manifest, rows, summary, then the optional whole result. Failing one
// of the first three to be found or decoded gives a miss for the entire baseline, so a caller does
// not get a partial one.
Result<std::optional<LoadedBaseline>> load_baseline(const schema::CacheDb& db, const keys::CommittedKey& key,
                                                    const std::string& availability_hash) {
  using Loaded = std::optional<LoadedBaseline>;
  const std::string filter = schema::hex32(key.filter_config_hash);
  // Holds one snapshot across the selects. Without it, a store committed in between could pair an
  // old manifest with new rows.
  auto tx = TRY(checked("cache_v2 baseline read tx", sqlite::Transaction::begin(db.connection)));
  LoadedBaseline out;
  {
    auto stmt = TRY(checked("cache_v2 manifest select",
                            db.connection.prepare("SELECT complete, non_fresh_count FROM committed_baseline_manifest "
                                                  "WHERE source_tree_key=?1 AND vrel_tree_key=?2 AND vrel_root=?3 "
                                                  "AND filter_config_hash=?4 AND availability_hash=?5 AND "
                                                  "key_salt=?6")));
    TRY(checked("cache_v2 manifest select", stmt.bind_params(manifest_params(key, filter, availability_hash))));
    // Also the way out when the key is stored under a different availability hash, since that hash
    // is part of this lookup.
    if (!TRY(checked("cache_v2 manifest select", stmt.step()))) return Loaded();
    if (stmt.column_int64(0) != 1) return Loaded();
    // Taken as stored and not compared with the rows read below; it is higher than their number
    // when anchor ids were repeated.
    out.non_fresh_count = static_cast<std::uint64_t>(stmt.column_int64(1));
  }
  {
    // Rowid order is insertion order, which gives the anchors of a vrel back in the order they
    // were listed.
    const std::string sql =
        fmt::format("SELECT payload FROM committed_stale_finding_rows WHERE {} ORDER BY rowid", kKeyWhere);
    auto stmt = TRY(checked("cache_v2 finding prepare", db.connection.prepare(sql.c_str())));
    TRY(checked("cache_v2 finding query", stmt.bind_params(key_params(key, filter))));
    // Two levels of failure: a query error leaves through TRY, while rows that cannot be decoded
    // give an empty optional and so a miss.
    auto vrels = TRY(rows::read_row_groups(stmt, "cache_v2 finding query", "cache_v2 finding row"));
    if (!vrels) return Loaded();
    out.vrels = std::move(*vrels);
  }
  auto summary = TRY(select_payload(db, "committed_stale_summary", key, "cache_v2 summary select"));
  if (!summary) return Loaded();
  auto parts = unpaired(*summary);
  if (!parts) return Loaded();
  auto counts = dto::decode_baseline_summary(parts->first);
  auto converted = inputs::decode_converted(parts->second);
  if (!counts || !converted) return Loaded();
  out.counts = *counts;
  out.converted = std::move(*converted);
  // A whole result that cannot be read only means there is none.
  if (auto whole = select_whole_result(db, key); whole && *whole) {
    // The condition checks the result as well as the optional, so even a failed query here leaves
    // `whole` empty and the baseline still loads.
    out.whole = std::move((*whole)->whole);
    out.whole_conditions = std::move((*whole)->conditions);
  }
  (void)tx.commit();  // a read transaction: nothing to lose if ending it fails
  return Loaded(std::move(out));
}

Result<void> store_whole_result(const schema::CacheDb& db, const keys::CommittedKey& key, const WholeResult& whole,
                                const std::string& conditions) {
  // Encoding comes before the transaction, so a result that cannot be serialized leaves the stored
  // one untouched.
  auto encoded = dto::encode_whole_result(whole);
  if (!encoded) return Error::git(fmt::format("cache_v2 whole_result serialize: {}", encoded.error()));
  const std::optional<std::string> payload = paired(*encoded, conditions);
  const std::string filter = schema::hex32(key.filter_config_hash);
  const Params keyed = key_params(key, filter);
  auto tx = TRY(checked("cache_v2 whole_result tx", sqlite::Transaction::begin(db.connection)));
  // Clearing first lets a plain INSERT follow. Nothing is pruned in this function: old whole
  // results go when a later baseline store or carry-over prunes their keys.
  TRY(delete_keyed(db, "committed_stale_whole_result", keyed, "cache_v2 whole_result delete"));
  TRY(checked("cache_v2 whole_result insert",
              db.connection.run("INSERT INTO committed_stale_whole_result (source_tree_key, vrel_tree_key, "
                                "vrel_root, filter_config_hash, key_salt, payload, created_at) "
                                "VALUES (?1,?2,?3,?4,?5,?6,?7)",
                                with(keyed, {Blob{*payload}, static_cast<std::int64_t>(schema::now_secs())}))));
  TRY(checked("cache_v2 whole_result commit", tx.commit()));
  return {};
}

Result<std::optional<StoredWhole>> load_whole_result(const schema::CacheDb& db, const keys::CommittedKey& key) {
  return select_whole_result(db, key);
}

namespace {
// No filter hash here, so one row of facts serves every filter configuration, and the salt is ?4
// where the full key has it at ?5.
constexpr const char* kFactsWhere = "source_tree_key=?1 AND vrel_tree_key=?2 AND vrel_root=?3 AND key_salt=?4";
Params facts_params(const keys::CommittedKey& key) {
  return {Text{key.source_tree_key}, Text{key.vrel_tree_key}, Text{key.vrel_root},
          static_cast<std::int64_t>(key.key_salt)};
}
}  // namespace

// Storing again replaces the row and gives it a new rowid. That makes the tree the newest, both
// for the prune below and for `newest_other_head_tree`.
Result<void> store_committed_facts(const schema::CacheDb& db, const keys::CommittedKey& key, const std::string& payload) {
  auto tx = TRY(checked("cache_v2 inputs tx", sqlite::Transaction::begin(db.connection)));
  TRY(checked("cache_v2 inputs insert",
              db.connection.run("INSERT OR REPLACE INTO committed_inputs (source_tree_key, vrel_tree_key, vrel_root, "
                                "key_salt, payload, created_at) VALUES (?1,?2,?3,?4,?5,?6)",
                                with(facts_params(key), {Blob{payload}, static_cast<std::int64_t>(schema::now_secs())}))));
  // The limit covers the whole table and not one root or vrel tree, so facts of different roots
  // compete for the same 8 places.
  TRY(checked("cache_v2 inputs prune",
              db.connection.run("DELETE FROM committed_inputs WHERE rowid NOT IN (SELECT rowid FROM committed_inputs "
                                "ORDER BY rowid DESC LIMIT ?1)",
                                {std::int64_t{KEEP_COMMITTED_KEYS}})));
  TRY(checked("cache_v2 inputs commit", tx.commit()));
  return {};
}

Result<std::optional<std::string>> load_committed_facts(const schema::CacheDb& db, const keys::CommittedKey& key) {
  const std::string sql = fmt::format("SELECT payload FROM committed_inputs WHERE {}", kFactsWhere);
  auto stmt = TRY(checked("cache_v2 inputs select", db.connection.prepare(sql.c_str())));
  TRY(checked("cache_v2 inputs select", stmt.bind_params(facts_params(key))));
  if (!TRY(checked("cache_v2 inputs select", stmt.step()))) return std::optional<std::string>();
  return std::optional(stmt.column_bytes(0));
}

// Finds a candidate to carry from. It does not compare the contents of the two trees; `carry_over`
// leaves that to its caller.
Result<std::optional<std::string>> newest_other_head_tree(const schema::CacheDb& db, const keys::CommittedKey& key) {
  auto stmt = TRY(checked("cache_v2 inputs select",
                          db.connection.prepare("SELECT source_tree_key FROM committed_inputs WHERE vrel_tree_key=?1 "
                                                "AND vrel_root=?2 AND key_salt=?3 AND source_tree_key<>?4 "
                                                "ORDER BY rowid DESC LIMIT 1")));
  // The numbering is this query's own: the key's HEAD tree comes last, as the value to exclude.
  TRY(checked("cache_v2 inputs select", stmt.bind_params({Text{key.vrel_tree_key}, Text{key.vrel_root},
                                                          static_cast<std::int64_t>(key.key_salt),
                                                          Text{key.source_tree_key}})));
  if (!TRY(checked("cache_v2 inputs select", stmt.step()))) return std::optional<std::string>();
  return std::optional(stmt.column_bytes(0));
}

// Copies the facts, clears the target tree, then copies the baseline tables and the whole results
// that qualify. `from_tree` must differ from the key's tree, because the clearing would otherwise
// delete the rows about to be copied. The key's filter hash is not used: the copies keep their
// own.
Result<bool> carry_over(const schema::CacheDb& db, const std::string& from_tree, const keys::CommittedKey& key) {
  const auto now = static_cast<std::int64_t>(schema::now_secs());
  const auto salt = static_cast<std::int64_t>(key.key_salt);
  // ?1 the tree carried from, ?2 the vrel tree, ?3 the root, ?4 the salt,
  // ?5 the tree carried to, ?6 the time of the store.
  const Params from = {Text{from_tree}, Text{key.vrel_tree_key}, Text{key.vrel_root}, salt};
  // Same four positions as `from`, so `kWhere` selects the target tree when run with these.
  const Params to = {Text{key.source_tree_key}, Text{key.vrel_tree_key}, Text{key.vrel_root}, salt};
  const Params both = with(from, {Text{key.source_tree_key}, now});
  constexpr const char* kWhere = "source_tree_key=?1 AND vrel_tree_key=?2 AND vrel_root=?3 AND key_salt=?4";
  auto tx = TRY(checked("cache_v2 carry tx", sqlite::Transaction::begin(db.connection)));
  // The column list is used for both the insert and the select, so values stay in their columns
  // while the tree (?5) and the time (?6) are replaced. Ordering by rowid gives the copies
  // ascending rowids in the old order, which loads depend on for the order of anchors.
  const auto copy = [&](const char* table, const char* columns) -> Result<void> {
    const std::string sql = fmt::format(
        "INSERT OR REPLACE INTO {0} (source_tree_key, {1}, created_at) SELECT ?5, {1}, ?6 FROM {0} WHERE {2} "
        "ORDER BY rowid",
        table, columns, kWhere);
    return checked("cache_v2 carry", db.connection.run(sql.c_str(), both));
  };
  TRY(copy("committed_inputs", "vrel_tree_key, vrel_root, key_salt, payload"));
  // Must directly follow the copy, as the next statement that changes rows overwrites this number.
  // Facts decide alone: without them nothing is carried, and this returns before the target tree
  // is cleared.
  if (db.connection.changes() == 0) return false;
  // Whatever the new tree already holds is replaced whole by what is carried.
  for (const char* table : {"committed_stale_finding_rows", "committed_baseline_manifest", "committed_stale_summary",
                            "committed_stale_whole_result"}) {
    const std::string sql = fmt::format("DELETE FROM {} WHERE {}", table, kWhere);
    TRY(checked("cache_v2 carry", db.connection.run(sql.c_str(), to)));
  }
  TRY(copy("committed_stale_finding_rows",
           "vrel_tree_key, vrel_root, filter_config_hash, key_salt, anchor_key, status, payload"));
  TRY(copy("committed_stale_summary", "vrel_tree_key, vrel_root, filter_config_hash, key_salt, payload"));
  // The availability hash and the row count move unchanged, so a carried baseline answers for the
  // same availability state as before.
  TRY(copy("committed_baseline_manifest",
           "vrel_tree_key, vrel_root, filter_config_hash, availability_hash, key_salt, complete, non_fresh_count"));
  {
    // Read into memory instead of copied in SQL, because whether a result may be carried depends
    // on its encoded payload.
    const std::string sql =
        fmt::format("SELECT filter_config_hash, payload FROM committed_stale_whole_result WHERE {}", kWhere);
    auto stmt = TRY(checked("cache_v2 carry", db.connection.prepare(sql.c_str())));
    TRY(checked("cache_v2 carry", stmt.bind_params(from)));
    // Collected first, so the table is not written to while the select is still walking it.
    std::vector<std::pair<std::string, std::string>> kept;
    while (TRY(checked("cache_v2 carry", stmt.step()))) {
      std::string payload = stmt.column_bytes(1);
      auto parts = unpaired(payload);
      // An unreadable result is left behind without failing the carry-over.
      if (!parts) continue;
      // The payload is moved whole, so the conditions in its second part travel with the result.
      if (dto::whole_result_lists_no_vrels(parts->first)) kept.emplace_back(stmt.column_bytes(0), std::move(payload));
    }
    for (const auto& [filter, payload] : kept)
      TRY(checked("cache_v2 carry",
                  db.connection.run("INSERT INTO committed_stale_whole_result (source_tree_key, vrel_tree_key, "
                                    "vrel_root, filter_config_hash, key_salt, payload, created_at) "
                                    "VALUES (?1,?2,?3,?4,?5,?6,?7)",
                                    {Text{key.source_tree_key}, Text{key.vrel_tree_key}, Text{key.vrel_root},
                                     Text{filter}, salt, Blob{payload}, now})));
  }
  // Runs once the carried manifests are in and therefore the newest. Each filter configuration
  // carried uses one of the 8 places, so carrying two can push out two older keys.
  TRY(prune_old_keys(db));
  TRY(checked("cache_v2 inputs prune",
              db.connection.run("DELETE FROM committed_inputs WHERE rowid NOT IN (SELECT rowid FROM committed_inputs "
                                "ORDER BY rowid DESC LIMIT ?1)",
                                {std::int64_t{KEEP_COMMITTED_KEYS}})));
  TRY(checked("cache_v2 carry commit", tx.commit()));
  return true;
}

}  // namespace resolver::cache_v2::baseline
