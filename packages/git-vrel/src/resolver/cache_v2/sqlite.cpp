/*
 * Wraps SQLite's C calls so that each failure becomes a string result and each handle has one
 * owner. A `Connection` prepares a `Statement`, which is bound, stepped and read, and then reset
 * if it is to run again. A statement also keeps the plain connection pointer, used to fetch error
 * text, so its connection has to stay open while it is used. `Transaction` brackets work on a
 * connection and rolls back on destruction unless `commit` was called.
 */
#include "resolver/cache_v2/sqlite.hpp"

#include <limits>

namespace resolver::cache_v2::sqlite {

SqlValue<Connection> Connection::open(const std::string& path) {
  sqlite3* raw = nullptr;
  // NOMUTEX turns off SQLite's locking of the handle, so two threads must not use one connection
  // at the same time. With the URI flag, a path that starts with `file:` is read as a URI.
  const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  Connection conn(raw);  // owns the handle even when opening failed
  // SQLite gives no handle when it cannot allocate one; the text then comes from the result code
  // alone.
  if (rc != SQLITE_OK) return vrel_core::Err{raw ? conn.last_error() : std::string(sqlite3_errstr(rc))};
  sqlite3_extended_result_codes(raw, 1);
  return conn;
}

std::string Connection::last_error() const { return sqlite3_errmsg(db_.get()); }

SqlResult Connection::exec(const char* sql) const {
  char* message = nullptr;
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
  // The message may be null even on failure. It is copied before being freed, and freeing null
  // does nothing.
  std::string text = message ? message : last_error();
  sqlite3_free(message);
  return text;
}

// Compiles just the first statement of `sql`, since the position where parsing stopped is not
// asked for.
SqlValue<Statement> Connection::prepare(const char* sql) const {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_.get(), sql, -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return vrel_core::Err{last_error()};
  }
  return Statement(stmt, db_.get());
}

// Steps once, so a statement that returns rows would stop at its first. The prepared statement is
// finalized on return.
SqlResult Connection::run(const char* sql, const Params& params) const {
  auto stmt = prepare(sql);
  if (!stmt) return stmt.error();
  if (auto r = stmt->bind_params(params); !r) return r;
  if (auto r = stmt->step(); !r) return r.error();
  return {};
}

SqlResult Connection::busy_timeout_ms(int ms) const {
  if (sqlite3_busy_timeout(db_.get(), ms) == SQLITE_OK) return {};
  return last_error();
}

SqlResult Connection::keep_log_on_close() const {
  if (sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) == SQLITE_OK) return {};
  return last_error();
}

SqlResult Connection::fold_log() const {
  // A null name covers every attached database. TRUNCATE calls the busy handler while others hold
  // the log, and if they outlast it the busy code comes back as an error.
  if (sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK)
    return {};
  return last_error();
}

SqlResult Statement::check(int rc) {
  if (rc == SQLITE_OK) return {};
  return std::string(sqlite3_errmsg(db_));
}

SqlResult Statement::bind_text(int index, std::string_view text) {
  // TRANSIENT makes SQLite copy the bytes during the call, so the view need not live until the
  // statement is stepped.
  return check(sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

SqlResult Statement::bind_blob(int index, std::string_view bytes) {
  // A zero-length blob still binds as a blob, never as NULL.
  static const char empty = 0;
  return check(sqlite3_bind_blob64(stmt_.get(), index, bytes.empty() ? &empty : bytes.data(), bytes.size(),
                                   SQLITE_TRANSIENT));
}

SqlResult Statement::bind_int64(int index, std::int64_t value) {
  return check(sqlite3_bind_int64(stmt_.get(), index, value));
}

SqlResult Statement::bind_params(const Params& params) {
  int index = 0;
  for (const Param& p : params) {
    // SQLite numbers parameters from 1. The variant holds one alternative, so exactly one of the
    // three binds runs.
    ++index;
    SqlResult r;
    if (const auto* i = std::get_if<std::int64_t>(&p)) r = bind_int64(index, *i);
    if (const auto* t = std::get_if<Text>(&p)) r = bind_text(index, t->value);
    if (const auto* b = std::get_if<Blob>(&p)) r = bind_blob(index, b->value);
    if (!r) return r;
  }
  return {};
}

SqlValue<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return vrel_core::Err{std::string(sqlite3_errmsg(db_))};
}

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_.get(), index); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_.get()); }

std::string Statement::column_bytes(int index) const {
  // The blob is asked for before its size, as the first call may convert the value. SQLite returns
  // null for both NULL and a zero-length blob, so both read as an empty string.
  const void* data = sqlite3_column_blob(stmt_.get(), index);
  const int size = sqlite3_column_bytes(stmt_.get(), index);
  return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
}

void Statement::reset() {
  // The return value only repeats the failure of the last step, which `step` has already reported.
  // Clearing the bindings makes a parameter that is not bound again NULL instead of its old value.
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
}

SqlValue<Transaction> Transaction::begin(const Connection& db) {
  // DEFERRED takes no lock until the first read or write. The transaction keeps the address of
  // `db`, which must neither move nor die before it ends.
  if (auto r = db.exec("BEGIN DEFERRED"); !r) return vrel_core::Err{r.error()};
  return Transaction(&db);
}

Transaction::~Transaction() {
  if (db_) (void)db_->exec("ROLLBACK");
}

SqlResult Transaction::commit() {
  const Connection* db = db_;
  // Cleared before COMMIT so the destructor does not roll back as well; `commit` may therefore be
  // called only once.
  db_ = nullptr;
  auto r = db->exec("COMMIT");
  // A failed COMMIT can leave the transaction open (for example when the
  // database is busy); end it so the connection stays usable.
  if (!r && !sqlite3_get_autocommit(db->raw())) (void)db->exec("ROLLBACK");
  return r;
}

}  // namespace resolver::cache_v2::sqlite
