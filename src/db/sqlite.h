// RAII over the SQLite C API: Db (one connection), Statement (a prepared
// statement, given back to its connection on scope exit) and Transaction
// (rolled back on scope exit while the connection is still inside it). Errors
// carry SQLite's own message.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace velmar::db {

// The open flags the program uses for read-write files:
// READWRITE | CREATE | URI | NOMUTEX (0x8046).
extern const int kReadWriteCreate;
// READWRITE | URI | NOMUTEX, for a file that must exist already.
extern const int kReadWrite;
// READONLY | URI | NOMUTEX, for backup files that are only inspected.
extern const int kReadOnly;

// Busy time-out of every connection, 5000 ms. Tests shorten it to keep
// lock-contention cases quick; the program never changes it.
void set_busy_timeout_ms(int ms);
int busy_timeout_ms();

struct Blob {
  std::string_view bytes;
};

// One positional parameter. Integers are always bound as 64-bit integers.
class Param {
 public:
  Param(std::nullptr_t) : v_(nullptr) {}
  Param(std::int64_t v) : v_(v) {}
  Param(int v) : v_(static_cast<std::int64_t>(v)) {}
  Param(double v) : v_(v) {}
  Param(std::string_view v) : v_(v) {}
  Param(const std::string& v) : v_(std::string_view(v)) {}
  Param(const char* v) : v_(std::string_view(v)) {}
  Param(Blob v) : v_(v) {}
  template <class T>
  Param(const std::optional<T>& v) : Param(v ? Param(*v) : Param(nullptr)) {}
  const auto& value() const { return v_; }

 private:
  std::variant<std::nullptr_t, std::int64_t, double, std::string_view, Blob> v_;
};

using Params = std::initializer_list<Param>;

class StatementCache;

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  ~Statement();

  // Steps once: true when a row is available, false when done.
  Result<bool> step();

  int column_count() const;
  std::string column_name(int i) const;
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
  // Ask before any accessor: accessors convert the stored value.
  int column_type(int i) const;
  std::int64_t column_int64(int i) const;
  // Text (or blob) bytes, embedded NULs kept.
  std::string column_text(int i) const;
  // The same bytes without a copy; valid until the next step or the end of
  // the statement.
  std::string_view column_text_view(int i) const;
  bool column_is_null(int i) const;
  bool column_is_text(int i) const;
  // None for NULL; otherwise the value as column_int64 / column_text read it.
  std::optional<std::int64_t> column_optional_int64(int i) const;
  std::optional<std::string> column_optional_text(int i) const;

 private:
  friend class Db;
  Statement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<StatementCache> cache)
      : db_(db), stmt_(stmt), cache_(std::move(cache)) {}
  void release();
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::shared_ptr<StatementCache> cache_;  // where the statement goes back to when done
};

class Db {
 public:
  Db() = default;
  Db(Db&& other) noexcept;
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  ~Db();

  // Opens `path` (UTF-8, absolute) with `flags`, extended result codes on and
  // the busy time-out set. A failed open leaves no handle behind.
  static Result<Db> open(const std::string& path, int flags);

  // Runs a script of one or more statements, one after the other; the first
  // failing statement ends it with SQLite's message.
  Status exec(std::string_view script);

  // Drops the prepared statements kept for reuse. Until its next step, a kept
  // statement describes the columns of the schema it was compiled for: after
  // the schema changed under this connection (exec does this itself, and so
  // does a copy into it), column_count and column_name must not read it.
  void forget_prepared();

  // Prepares one statement and binds `params`, whose count must equal the
  // statement's parameter count. A statement of the same text that an earlier
  // call gave back (reset, bindings cleared) is reused instead of compiled
  // again; SQLite recompiles it by itself after a schema change.
  Result<Statement> prepare(std::string_view sql, Params params = {});

  // Runs one statement that returns no rows; returns the changed-row count.
  Result<std::int64_t> run(std::string_view sql, Params params = {});

  // First column of the first row; "Query returned no rows" (kind no_rows)
  // when there is none.
  Result<std::int64_t> query_int64(std::string_view sql, Params params = {});
  Result<std::string> query_text(std::string_view sql, Params params = {});
  // As query_text, but none when there is no row.
  Result<std::optional<std::string>> query_optional_text(std::string_view sql, Params params = {});

  bool in_transaction() const;
  // ROLLBACK when the connection is inside a transaction; its own failure is
  // ignored (SQLite may already have rolled back by itself).
  void rollback_if_open();

  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  std::string errmsg() const;
  void close();

 private:
  // The connection handle, for db's own files (db/handle.h).
  friend sqlite3* handle(const Db& db);
  friend class Transaction;
  explicit Db(sqlite3* db);
  // exec without dropping the kept statements.
  Status run_script(std::string_view script);
  sqlite3* db_ = nullptr;
  std::shared_ptr<StatementCache> cache_;
};

// One transaction. commit() ends it (and rolls back if COMMIT failed but left
// it open); otherwise the destructor rolls back.
class Transaction {
 public:
  static Result<Transaction> begin(Db& db, std::string_view sql = "BEGIN IMMEDIATE");
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction(const Transaction&) = delete;
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(Db& db) : db_(&db) {}
  Db* db_;
};

// The version of the linked SQLite library.
std::string sqlite_version();

}  // namespace velmar::db
