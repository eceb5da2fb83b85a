#pragma once
// The result cache database: where it lives, opening it and bringing it to
// the current schema, and the small helpers every key and store uses.

#include <cstdint>
#include <string>

#include "resolver/cache_v2/sqlite.hpp"
#include "types/error.hpp"
#include "vrel_core/blake3.hpp"

namespace git {
class Repository;
}

namespace resolver::cache_v2::schema {

// The schema version this program writes and reads.
inline constexpr int SCHEMA_VERSION = 4;

// The open database of one cached run.
struct CacheDb {
  std::string path;
  sqlite::Connection connection;
};

// Opens "<common Git dir>/vrel/stale-cache.db", creating the directory and
// the file when missing, in WAL mode with synchronous NORMAL and a 1-second
// busy timeout, and applies the schema unless `user_version` already says it
// is there. A database of a newer schema version is left exactly as it is
// and refused. Every failure is a Git error.
Result<CacheDb> open_cache(const git::Repository& repo);
// The same over a given common Git directory.
Result<CacheDb> open_cache_in(const std::string& common_dir);
// Whether the database file of `open_cache_in` is there (anything at its path).
bool cache_exists_in(const std::string& common_dir);

// Folds the write-ahead log into the database once it holds more than a
// megabyte, for a run that stored nothing and has its answer. Every store
// goes to the log, and every later run opening the database reads the whole
// log through (and each page in it by a call of its own, where pages of the
// database are mapped): on git's own sources that is a quarter of a warm
// run. The log is not folded in as each store ends, since that syncs the
// disk twice in a run the user waits for, nor as a connection closes. The
// fold waits for no other connection: while one reads or writes, it is left
// to a later run. Never fails; what went wrong is a performance note.
void fold_log_if_large(const CacheDb& db);

// Creates every table and index that is missing; leaves existing ones alone.
sqlite::SqlResult apply_schema(const sqlite::Connection& db);

// The digest of the configuration that changes how content is filtered:
// core.autocrlf, core.eol, core.safecrlf and every filter.* entry. Never fails.
vrel_core::blake3::Digest filter_config_hash(const git::Repository& repo);

// 64 lowercase hex digits.
std::string hex32(const vrel_core::blake3::Digest& digest);

// Whole seconds since the Unix epoch; 0 when the clock is before it.
std::uint64_t now_secs();

}  // namespace resolver::cache_v2::schema
