#include "resolver/cache_v2/anchor_index.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "resolver/cache_v2/sqlite.hpp"
#include "vrel_core/extent.hpp"
#include "vrel_root.hpp"

namespace resolver::cache_v2::anchor_index {

namespace {

using sqlite::checked;
using sqlite::Params;
using sqlite::Text;

// The version of the rows' meaning: a later program that reads anchors
// differently stores under another one.
constexpr std::int64_t kParserVersion = 1;

Params tree_params(const keys::CommittedKey& key) {
  return {Text{key.vrel_tree_key}, Text{key.vrel_root}, static_cast<std::int64_t>(key.key_salt)};
}

// "rk64" of "rk64:0123...".
std::string_view hash_algorithm(std::string_view content_hash) {
  const auto colon = content_hash.find(':');
  return colon == std::string_view::npos ? std::string_view() : content_hash.substr(0, colon);
}

Result<void> prune(const schema::CacheDb& db) {
  TRY(checked("cache_v2 anchor index prune",
              db.connection.run("DELETE FROM anchor_manifest WHERE rowid NOT IN (SELECT rowid FROM anchor_manifest "
                                "ORDER BY rowid DESC LIMIT ?1)",
                                {std::int64_t{KEEP_VREL_TREES}})));
  TRY(checked("cache_v2 anchor index prune",
              db.connection.run("DELETE FROM vrel_anchor_rows WHERE (vrel_tree_key, vrel_root, key_salt) NOT IN "
                                "(SELECT vrel_tree_key, vrel_root, key_salt FROM anchor_manifest)",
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
  for (const auto& [name, vrel] : records) {
    const std::string file = key.vrel_root + "/" + name;
    // Anchor lines open a vrel file, one per anchor.
    std::int64_t line = 0;
    for (const auto& [id, anchor] : vrel.anchors) {
      ++line;
      ++anchors;
      // One row per anchor, two anchors with one id included: the rows
      // count a vrel file's anchors.
      const std::string anchor_key = fmt::format("{}:{}", line, id);
      Params row = tree;
      row.insert(row.end(), {Text{anchor_key}, Text{name}, Text{file}, line, Text{anchor.path},
                             std::int64_t{vrel_core::extent_start(anchor.extent)},
                             std::int64_t{vrel_core::extent_end(anchor.extent)}, Text{hash_algorithm(anchor.content_hash)},
                             Text{anchor.content_hash}, now});
      insert.reset();
      TRY(checked("cache_v2 anchor index insert", insert.bind_params(row)));
      TRY(checked("cache_v2 anchor index insert", insert.step()));
    }
  }
  Params manifest = tree;
  manifest.insert(manifest.end(), {kParserVersion, anchors, static_cast<std::int64_t>(records.size()), now});
  TRY(checked("cache_v2 anchor index manifest",
              db.connection.run("INSERT OR REPLACE INTO anchor_manifest (vrel_tree_key, vrel_root, key_salt, "
                                "parser_version, anchor_count, vrel_file_count, complete, created_at) "
                                "VALUES (?1,?2,?3,?4,?5,?6,1,?7)",
                                manifest)));
  TRY(prune(db));
  TRY(checked("cache_v2 anchor index commit", tx.commit()));
  return {};
}

Result<std::optional<inputs::Affected>> touched_by(const schema::CacheDb& db, const keys::CommittedKey& key,
                                                   const std::set<std::string>& paths,
                                                   const std::set<std::string>& read_apart) {
  using Out = std::optional<inputs::Affected>;
  const Params tree = tree_params(key);
  auto tx = TRY(checked("cache_v2 anchor index read tx", sqlite::Transaction::begin(db.connection)));
  {
    auto stmt = TRY(checked("cache_v2 anchor index manifest",
                            db.connection.prepare("SELECT complete FROM anchor_manifest WHERE vrel_tree_key=?1 AND "
                                                  "vrel_root=?2 AND key_salt=?3 AND parser_version=?4")));
    Params manifest = tree;
    manifest.emplace_back(kParserVersion);
    TRY(checked("cache_v2 anchor index manifest", stmt.bind_params(manifest)));
    if (!TRY(checked("cache_v2 anchor index manifest", stmt.step())) || stmt.column_int64(0) != 1) return Out();
  }
  inputs::Affected out;
  {
    auto stmt = TRY(checked("cache_v2 anchor index select",
                            db.connection.prepare("SELECT DISTINCT vrel_name FROM vrel_anchor_rows WHERE "
                                                  "vrel_tree_key=?1 AND vrel_root=?2 AND key_salt=?3 AND "
                                                  "source_path=?4")));
    for (const auto& path : paths) {
      stmt.reset();
      Params p = tree;
      p.emplace_back(Text{path});
      TRY(checked("cache_v2 anchor index select", stmt.bind_params(p)));
      while (TRY(checked("cache_v2 anchor index select", stmt.step()))) out.names.insert(stmt.column_bytes(0));
    }
  }
  {
    auto stmt = TRY(checked("cache_v2 anchor index select",
                            db.connection.prepare("SELECT source_path FROM vrel_anchor_rows WHERE vrel_tree_key=?1 "
                                                  "AND vrel_root=?2 AND key_salt=?3 AND vrel_file_path=?4")));
    for (const auto& name : out.names) {
      if (read_apart.count(name)) continue;
      stmt.reset();
      const std::string file = key.vrel_root + "/" + name;
      Params p = tree;
      p.emplace_back(Text{file});
      TRY(checked("cache_v2 anchor index select", stmt.bind_params(p)));
      while (TRY(checked("cache_v2 anchor index select", stmt.step()))) out.anchor_paths.insert(stmt.column_bytes(0));
    }
  }
  (void)tx.commit();  // a read transaction: nothing to lose if ending it fails
  return Out(std::move(out));
}

Result<std::optional<CommittedTotals>> committed_totals(const schema::CacheDb& db, const keys::CommittedKey& key) {
  using Out = std::optional<CommittedTotals>;
  const Params tree = tree_params(key);
  auto tx = TRY(checked("cache_v2 anchor index read tx", sqlite::Transaction::begin(db.connection)));
  CommittedTotals out;
  {
    auto stmt = TRY(checked("cache_v2 anchor index manifest",
                            db.connection.prepare("SELECT complete, vrel_file_count FROM anchor_manifest WHERE "
                                                  "vrel_tree_key=?1 AND vrel_root=?2 AND key_salt=?3 AND "
                                                  "parser_version=?4")));
    Params manifest = tree;
    manifest.emplace_back(kParserVersion);
    TRY(checked("cache_v2 anchor index manifest", stmt.bind_params(manifest)));
    if (!TRY(checked("cache_v2 anchor index manifest", stmt.step())) || stmt.column_int64(0) != 1) return Out();
    out.vrel_files = static_cast<std::uint64_t>(stmt.column_int64(1));
  }
  {
    // Grouped by the file's path, the index by vrel file answers alone.
    auto stmt = TRY(checked("cache_v2 anchor index totals",
                            db.connection.prepare("SELECT vrel_file_path, count(*) FROM vrel_anchor_rows WHERE "
                                                  "vrel_tree_key=?1 AND vrel_root=?2 AND key_salt=?3 "
                                                  "GROUP BY vrel_file_path")));
    TRY(checked("cache_v2 anchor index totals", stmt.bind_params(tree)));
    const std::size_t prefix = key.vrel_root.size() + 1;
    while (TRY(checked("cache_v2 anchor index totals", stmt.step()))) {
      std::string file = stmt.column_bytes(0);
      if (file.size() <= prefix) return Out();
      out.anchors.emplace(file.substr(prefix), static_cast<std::uint64_t>(stmt.column_int64(1)));
    }
  }
  {
    // Paths at or under the root, written plainly or behind "./"; which of
    // them count is the root's own test.
    auto stmt = TRY(checked("cache_v2 anchor index interior",
                            db.connection.prepare("SELECT source_path FROM vrel_anchor_rows WHERE vrel_tree_key=?1 "
                                                  "AND vrel_root=?2 AND key_salt=?3 AND ((source_path>=?4 AND "
                                                  "source_path<?5) OR (source_path>=?6 AND source_path<?7))")));
    const std::string plain = key.vrel_root, dotted = "./" + key.vrel_root;
    // Every path that begins with the root's text sorts from the root to
    // the root followed by the highest byte.
    const std::string plain_end = plain + "\xff", dotted_end = dotted + "\xff";
    Params p = tree;
    p.insert(p.end(), {Text{plain}, Text{plain_end}, Text{dotted}, Text{dotted_end}});
    TRY(checked("cache_v2 anchor index interior", stmt.bind_params(p)));
    while (TRY(checked("cache_v2 anchor index interior", stmt.step())))
      if (vrel_root::classify_interior_anchor(key.vrel_root, stmt.column_bytes(0))) out.interior = true;
  }
  (void)tx.commit();  // a read transaction: nothing to lose if ending it fails
  return Out(std::move(out));
}

}  // namespace resolver::cache_v2::anchor_index
