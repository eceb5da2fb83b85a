#include "resolver/cache_v2/schema.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "git/config.hpp"
#include "git/repository.hpp"
#include "perf/perf.hpp"
#include "vrel_core/byte_codec.hpp"

namespace resolver::cache_v2::schema {

namespace {

using types::Error;

// The anchor rows' two indexes each hold both paths, so that finding the
// vrel files of a path and the paths of a vrel file never reads the rows.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS vrel_anchor_rows (
  vrel_tree_key TEXT NOT NULL, vrel_root TEXT NOT NULL, key_salt INTEGER NOT NULL, anchor_key TEXT NOT NULL,
  vrel_name TEXT NOT NULL, vrel_file_path TEXT NOT NULL, vrel_file_line INTEGER NOT NULL,
  source_path TEXT NOT NULL, start_line INTEGER NOT NULL, end_line INTEGER NOT NULL,
  hash_algorithm TEXT NOT NULL, content_hash TEXT NOT NULL, created_at INTEGER NOT NULL,
  PRIMARY KEY (vrel_tree_key, vrel_root, key_salt, anchor_key)
) STRICT;
CREATE TABLE IF NOT EXISTS anchor_manifest (
  vrel_tree_key TEXT NOT NULL, vrel_root TEXT NOT NULL, key_salt INTEGER NOT NULL, parser_version INTEGER NOT NULL,
  anchor_count INTEGER NOT NULL, vrel_file_count INTEGER NOT NULL, complete INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (vrel_tree_key, vrel_root, key_salt, parser_version)
) STRICT;
CREATE TABLE IF NOT EXISTS anchor_totals (
  vrel_tree_key TEXT NOT NULL, vrel_root TEXT NOT NULL, key_salt INTEGER NOT NULL, parser_version INTEGER NOT NULL,
  payload BLOB NOT NULL, created_at INTEGER NOT NULL,
  PRIMARY KEY (vrel_tree_key, vrel_root, key_salt, parser_version)
) STRICT;
DROP INDEX IF EXISTS vrel_anchor_rows_by_vrel_file;
DROP INDEX IF EXISTS vrel_anchor_rows_by_path;
CREATE INDEX IF NOT EXISTS vrel_anchor_rows_by_vrel_file
  ON vrel_anchor_rows (vrel_tree_key, vrel_root, key_salt, vrel_file_path, source_path);
CREATE INDEX IF NOT EXISTS vrel_anchor_rows_by_path
  ON vrel_anchor_rows (vrel_tree_key, vrel_root, key_salt, source_path, vrel_file_path);
CREATE TABLE IF NOT EXISTS moved_location_rows (
  source_tree_key TEXT NOT NULL, filter_config_hash TEXT NOT NULL, key_salt INTEGER NOT NULL,
  hash_algorithm TEXT NOT NULL, content_hash TEXT NOT NULL, extent_kind TEXT NOT NULL, line_count INTEGER NOT NULL,
  source_path TEXT NOT NULL, start_line INTEGER NOT NULL, end_line INTEGER NOT NULL, created_at INTEGER NOT NULL,
  PRIMARY KEY (source_tree_key, filter_config_hash, key_salt, hash_algorithm, content_hash, extent_kind,
               line_count, source_path, start_line, end_line)
) STRICT;
CREATE TABLE IF NOT EXISTS moved_scan_manifest (
  source_tree_key TEXT NOT NULL, filter_config_hash TEXT NOT NULL, key_salt INTEGER NOT NULL,
  hash_algorithm TEXT NOT NULL, content_hash TEXT NOT NULL, extent_kind TEXT NOT NULL, line_count INTEGER NOT NULL,
  complete INTEGER NOT NULL, location_count INTEGER NOT NULL, created_at INTEGER NOT NULL,
  PRIMARY KEY (source_tree_key, filter_config_hash, key_salt, hash_algorithm, content_hash, extent_kind, line_count)
) STRICT;
CREATE TABLE IF NOT EXISTS committed_stale_finding_rows (
  source_tree_key TEXT NOT NULL, vrel_tree_key TEXT NOT NULL, vrel_root TEXT NOT NULL,
  filter_config_hash TEXT NOT NULL, key_salt INTEGER NOT NULL, anchor_key TEXT NOT NULL, status TEXT NOT NULL,
  payload BLOB NOT NULL, created_at INTEGER NOT NULL,
  PRIMARY KEY (source_tree_key, vrel_tree_key, vrel_root, filter_config_hash, key_salt, anchor_key)
) STRICT;
CREATE TABLE IF NOT EXISTS committed_stale_summary (
  source_tree_key TEXT NOT NULL, vrel_tree_key TEXT NOT NULL, vrel_root TEXT NOT NULL,
  filter_config_hash TEXT NOT NULL, key_salt INTEGER NOT NULL, payload BLOB NOT NULL, created_at INTEGER NOT NULL,
  PRIMARY KEY (source_tree_key, vrel_tree_key, vrel_root, filter_config_hash, key_salt)
) STRICT;
CREATE TABLE IF NOT EXISTS committed_baseline_manifest (
  source_tree_key TEXT NOT NULL, vrel_tree_key TEXT NOT NULL, vrel_root TEXT NOT NULL,
  filter_config_hash TEXT NOT NULL, availability_hash TEXT NOT NULL, key_salt INTEGER NOT NULL,
  complete INTEGER NOT NULL, non_fresh_count INTEGER NOT NULL, created_at INTEGER NOT NULL,
  PRIMARY KEY (source_tree_key, vrel_tree_key, vrel_root, filter_config_hash, availability_hash, key_salt)
) STRICT;
CREATE TABLE IF NOT EXISTS dirty_stale_finding_rows (
  overlay_key BLOB NOT NULL, anchor_key TEXT NOT NULL, status TEXT NOT NULL, payload BLOB NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (overlay_key, anchor_key)
) STRICT;
CREATE TABLE IF NOT EXISTS dirty_stale_summary (
  overlay_key BLOB PRIMARY KEY, payload BLOB NOT NULL, created_at INTEGER NOT NULL
) STRICT;
CREATE TABLE IF NOT EXISTS dirty_overlay_manifest (
  overlay_key BLOB PRIMARY KEY, complete INTEGER NOT NULL, affected_anchor_count INTEGER NOT NULL,
  non_fresh_count INTEGER NOT NULL, created_at INTEGER NOT NULL
) STRICT;
CREATE TABLE IF NOT EXISTS committed_inputs (
  source_tree_key TEXT NOT NULL, vrel_tree_key TEXT NOT NULL, vrel_root TEXT NOT NULL, key_salt INTEGER NOT NULL,
  payload BLOB NOT NULL, created_at INTEGER NOT NULL,
  PRIMARY KEY (source_tree_key, vrel_tree_key, vrel_root, key_salt)
) STRICT;
CREATE TABLE IF NOT EXISTS committed_stale_whole_result (
  source_tree_key TEXT NOT NULL, vrel_tree_key TEXT NOT NULL, vrel_root TEXT NOT NULL,
  filter_config_hash TEXT NOT NULL, key_salt INTEGER NOT NULL, payload BLOB NOT NULL, created_at INTEGER NOT NULL,
  PRIMARY KEY (source_tree_key, vrel_tree_key, vrel_root, filter_config_hash, key_salt)
) STRICT;
CREATE TABLE IF NOT EXISTS index_facts (
  facts_key BLOB PRIMARY KEY, payload BLOB NOT NULL, created_at INTEGER NOT NULL
) STRICT;
)sql";

// How long a statement waits for another connection's lock.
constexpr int kBusyTimeoutMs = 1000;
// The write-ahead log's size from which a run that stored nothing folds it in.
constexpr off_t kFoldLogFrom = 1 << 20;

// The schema version the file says it has; none when it cannot be read.
std::optional<std::int64_t> read_user_version(const sqlite::Connection& db) {
  auto stmt = db.prepare("PRAGMA user_version");
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return stmt->column_int64(0);
}

// The "text" of the digest input: a little-endian 64-bit length, then the bytes.
void text(vrel_core::blake3::Hasher& h, std::string_view s) {
  std::string buf;
  vrel_core::bytes::Writer(buf).text(s);
  h.update(buf);
}

}  // namespace

Result<CacheDb> open_cache(const git::Repository& repo) { return open_cache_in(repo.common_dir()); }

Result<CacheDb> open_cache_in(const std::string& common_dir) {
  // An absolute path never begins with "file:", so SQLite never reads it as a URI.
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::absolute(std::filesystem::path(common_dir) / "vrel", ec);
  if (!ec) std::filesystem::create_directories(dir, ec);
  if (ec) return Error::git(fmt::format("create cache_v2 dir `{}`: {}", dir.string(), Error::io(ec.value()).message()));

  const std::string path = (dir / "stale-cache.db").string();
  auto opened = sqlite::Connection::open(path);
  if (!opened) return Error::git(fmt::format("open cache_v2 db `{}`: {}", path, opened.error()));
  sqlite::Connection db = std::move(opened).value();

  TRY(sqlite::checked("set busy_timeout", db.busy_timeout_ms(kBusyTimeoutMs)));
  // A database written by a newer program is not ours to change: looked at
  // before anything is set on it.
  const auto version = read_user_version(db);
  if (version && *version > SCHEMA_VERSION)
    return Error::git(fmt::format("cache_v2 schema version {} is newer than {}", *version, SCHEMA_VERSION));
  TRY(sqlite::checked("set journal_mode=WAL", db.exec("PRAGMA journal_mode=WAL")));
  TRY(sqlite::checked("set synchronous=NORMAL", db.exec("PRAGMA synchronous=NORMAL")));
  // A run that stores something would otherwise fold the log into the
  // database as it closes, and wait for the disk twice: the log is folded
  // in once it has grown (every thousand pages), by whichever run then
  // stores. Losing the newest stores to a crash loses cached answers only.
  TRY(sqlite::checked("keep the log on close", db.keep_log_on_close()));
  // Pages are read through a mapping of the file rather than one read call
  // each: a warm run looks up a few hundred scattered pages, and a read call
  // costs many times a mapped access. The connection's own tables (the
  // dirty paths of one lookup) stay in memory.
  TRY(sqlite::checked("set mmap_size", db.exec("PRAGMA mmap_size=268435456")));
  TRY(sqlite::checked("set temp_store=MEMORY", db.exec("PRAGMA temp_store=MEMORY")));
  if (version != SCHEMA_VERSION) {
    TRY(sqlite::checked("apply cache_v2 schema", apply_schema(db)));
    const std::string set_version = fmt::format("PRAGMA user_version={}", SCHEMA_VERSION);
    TRY(sqlite::checked("set user_version", db.exec(set_version.c_str())));
  }
  return CacheDb{path, std::move(db)};
}

void fold_log_if_large(const CacheDb& db) {
  struct stat st;
  if (::stat((db.path + "-wal").c_str(), &st) != 0 || st.st_size <= kFoldLogFrom) return;
  auto span = perf::span("resolver.cache_v2.fold-log");
  sqlite::SqlResult folded = db.connection.busy_timeout_ms(0);
  if (folded) folded = db.connection.fold_log();
  (void)db.connection.busy_timeout_ms(kBusyTimeoutMs);
  if (!folded) perf::note("cache_v2.fold-log-skipped: " + folded.error());
}

bool cache_exists_in(const std::string& common_dir) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::path(common_dir) / "vrel" / "stale-cache.db", ec));
}

sqlite::SqlResult apply_schema(const sqlite::Connection& db) { return db.exec(kSchema); }

vrel_core::blake3::Digest filter_config_hash(const git::Repository& repo) {
  vrel_core::blake3::Hasher h;
  h.update(std::string_view("gv.cache_v2.filter-config\0", 26));
  std::string salt;
  vrel_core::bytes::Writer(salt).u64le(2);
  h.update(salt);
  for (const char* key : {"core.autocrlf", "core.eol", "core.safecrlf"}) {
    text(h, key);
    if (auto value = git::config_string(repo, key)) {
      h.update("\x01", 1);
      text(h, *value);
    } else {
      h.update("\x00", 1);
    }
  }
  // Every filter.<driver>.<key> entry as (driver, key, value), in an order
  // that does not depend on where in the files the section stands.
  std::vector<std::tuple<std::string, std::string, std::string>> triples;
  for (auto& [name, value] : git::config_entries_with_prefix(repo, "filter.")) {
    const std::size_t first = name.find('.');
    const std::size_t last = name.rfind('.');
    std::string subsection = last > first ? name.substr(first + 1, last - first - 1) : std::string();
    triples.emplace_back(std::move(subsection), name.substr(last + 1), std::move(value));
  }
  std::sort(triples.begin(), triples.end());
  for (const auto& [subsection, key, value] : triples) {
    text(h, subsection);
    text(h, key);
    text(h, value);
  }
  return h.finalize();
}

std::string hex32(const vrel_core::blake3::Digest& digest) { return vrel_core::blake3::hex(digest); }

std::uint64_t now_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

}  // namespace resolver::cache_v2::schema
