#pragma once
// A thin owner of SQLite connections and statements for the result cache,
// and for nothing else: no code outside resolver/cache_v2 includes this.
// Values only ever reach SQL as bound parameters (?1, ?2, ...); the SQL texts
// are the program's own constants.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "types/error.hpp"

namespace resolver::cache_v2::sqlite {

struct CloseConnection {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

// Failures carry SQLite's own text; callers put their step's name in front.
using SqlResult = vrel_core::Result<void, std::string>;
template <class T>
using SqlValue = vrel_core::Result<T, std::string>;

class Statement;

// A value bound to a numbered parameter.
struct Text {
  std::string_view value;
};
struct Blob {
  std::string_view value;
};
using Param = std::variant<std::int64_t, Text, Blob>;
using Params = std::vector<Param>;

class Connection {
 public:
  // Opens (creating when missing) a database file for reading and writing.
  static SqlValue<Connection> open(const std::string& path);

  // Runs fixed SQL text, possibly several statements; rows are discarded.
  SqlResult exec(const char* sql) const;
  // Prepares one fixed statement.
  SqlValue<Statement> prepare(const char* sql) const;
  // Prepares, binds `params` to ?1, ?2, ... and runs a statement that returns no rows.
  SqlResult run(const char* sql, const Params& params) const;
  SqlResult busy_timeout_ms(int ms) const;
  // The write-ahead log stays when the connection closes, for a later
  // checkpoint to fold in, instead of being folded in (and synced) then.
  SqlResult keep_log_on_close() const;
  // Folds the whole write-ahead log into the database and empties it; a
  // reader or writer on another connection makes it wait as a statement
  // would, then fail.
  SqlResult fold_log() const;
  // Rows the last statement that ran inserted, changed or deleted.
  std::int64_t changes() const;
  // SQLite's message for the connection's last failure.
  std::string last_error() const;
  sqlite3* raw() const { return db_.get(); }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, CloseConnection> db_;
};

class Statement {
 public:
  SqlResult bind_text(int index, std::string_view text);
  SqlResult bind_blob(int index, std::string_view bytes);
  SqlResult bind_int64(int index, std::int64_t value);
  // Binds `params` to ?1, ?2, ... in order.
  SqlResult bind_params(const Params& params);
  // True when a row is ready, false when the statement is done.
  SqlValue<bool> step();
  // Column accessors for the current row. Text and blobs are copied out.
  std::int64_t column_int64(int index) const;
  std::string column_bytes(int index) const;
  // Makes the statement ready to run again with new bindings.
  void reset();

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  SqlResult check(int rc);
  std::unique_ptr<sqlite3_stmt, FinalizeStatement> stmt_;
  sqlite3* db_;
};

// A deferred transaction that rolls back unless committed.
class Transaction {
 public:
  static SqlValue<Transaction> begin(const Connection& db);
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  SqlResult commit();

 private:
  explicit Transaction(const Connection* db) : db_(db) {}
  const Connection* db_;
};

// A SQLite outcome as the program's error: the Git kind, "{step}: {SQLite's text}".
template <class T>
Result<T> checked(std::string_view step, vrel_core::Result<T, std::string> r) {
  if (!r) return types::Error::git(fmt::format("{}: {}", step, r.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(r).value();
  }
}

}  // namespace resolver::cache_v2::sqlite
