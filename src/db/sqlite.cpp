/*
 * Wraps SQLite's C interface in owning types: Db holds a connection and a StatementCache it shares
 * with the statements it hands out. Statement holds one prepared statement and, when it ends,
 * returns it to that cache or finalizes it. Transaction rolls back unless its commit succeeded.
 * Db::open installs the non-waiting file opens once, then applies extended result codes and the
 * process-wide busy time-out. Failures become Error values whose kind is busy whenever SQLite's
 * primary code is SQLITE_BUSY.
 */
#include "db/sqlite.h"

#include <sqlite3.h>

#include "db/handle.h"
#include "db/online_backup.h"

#include <fmt/format.h>
#include <atomic>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmar::db {

// URI lets a path be given as a file: URI; NOMUTEX means SQLite does not serialize calls on the
// connection, so each Db must be used by one thread at a time.
const int kReadWriteCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
const int kReadWrite = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
const int kReadOnly = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

namespace {
// Atomic because it is read on every open; a change reaches only connections opened afterwards,
// since open copies the value into sqlite3_busy_timeout.
std::atomic<int> g_busy_timeout_ms{5000};

// Masks away the extended part: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff = 5, which is
// SQLITE_BUSY.
ErrorKind kind_of(int rc) { return (rc & 0xff) == SQLITE_BUSY ? ErrorKind::busy : ErrorKind::general; }

// Reads the connection's last error, so it must run before any other call on that connection
// replaces it.
std::unexpected<Error> sqlite_error(sqlite3* db) { return fail(sqlite3_errmsg(db), kind_of(sqlite3_errcode(db))); }
}  // namespace

void set_busy_timeout_ms(int ms) { g_busy_timeout_ms = ms; }
int busy_timeout_ms() { return g_busy_timeout_ms; }

std::string sqlite_version() { return sqlite3_libversion(); }

// ---- StatementCache ----

// The idle prepared statements of one connection, by SQL text. Statements
// come back reset with their bindings cleared, so an idle one holds no lock
// and no read transaction. Closing the connection finalizes the idle ones;
// one still in use is finalized when its Statement ends.
class StatementCache {
 public:
  // With no eviction, once 64 texts have keys a new text is never kept; a third idle copy of one
  // text is finalized.
  static constexpr std::size_t kMaxTexts = 64;
  static constexpr std::size_t kMaxIdlePerText = 2;

  ~StatementCache() { close(); }

  // Hands out the most recently returned idle statement of that text, or nullptr so the caller
  // compiles a new one.
  sqlite3_stmt* take(std::string_view sql) {
    auto it = idle_.find(sql);
    if (it == idle_.end() || it->second.empty()) return nullptr;
    sqlite3_stmt* stmt = it->second.back();
    it->second.pop_back();
    return stmt;
  }

  // Resets and clears before anything else, so even a statement about to be finalized ends its
  // read. After close, open_ is false and every returned statement is finalized.
  void give_back(sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    const char* sql = open_ ? sqlite3_sql(stmt) : nullptr;
    if (sql) {
      auto it = idle_.find(std::string_view(sql));
      if (it == idle_.end() && idle_.size() < kMaxTexts) it = idle_.emplace(sql, std::vector<sqlite3_stmt*>()).first;
      if (it != idle_.end() && it->second.size() < kMaxIdlePerText) {
        it->second.push_back(stmt);
        return;
      }
    }
    sqlite3_finalize(stmt);
  }

  // Finalizes the idle statements; the cache stays in use.
  void clear() {
    for (auto& [sql, stmts] : idle_)
      for (sqlite3_stmt* stmt : stmts) sqlite3_finalize(stmt);
    idle_.clear();
  }

  void close() {
    // Set before clearing so statements released later finalize instead of refilling the cache.
    open_ = false;
    clear();
  }

 private:
  // Transparent hashing lets find take a string_view without building a std::string key.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  bool open_ = true;
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>, Hash, std::equal_to<>> idle_;
};

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_), cache_(std::move(other.cache_)) {
  // The moved-from Statement then finalizes nothing when it ends.
  other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far is given back or finalized before being replaced.
    release();
    db_ = other.db_;
    stmt_ = other.stmt_;
    cache_ = std::move(other.cache_);
    other.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  // Without a cache the statement is finalized; sqlite3_finalize on a null pointer does nothing,
  // so an empty Statement is handled too.
  if (stmt_ && cache_)
    cache_->give_back(stmt_);
  else
    sqlite3_finalize(stmt_);
  stmt_ = nullptr;
}

// true for a row, false when done; any other code becomes an Error built from the connection's
// message.
Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return sqlite_error(db_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
std::string Statement::column_name(int i) const { return sqlite3_column_name(stmt_, i); }
int Statement::column_type(int i) const { return sqlite3_column_type(stmt_, i); }
std::int64_t Statement::column_int64(int i) const { return sqlite3_column_int64(stmt_, i); }

std::string Statement::column_text(int i) const {
  // Text is fetched before its length because the byte count is taken after any conversion to
  // text; NULL yields "".
  const unsigned char* p = sqlite3_column_text(stmt_, i);
  int n = sqlite3_column_bytes(stmt_, i);
  return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

// The view points into SQLite's memory and is valid only until the next step, reset or type
// conversion of that column.
std::string_view Statement::column_text_view(int i) const {
  const unsigned char* p = sqlite3_column_text(stmt_, i);
  int n = sqlite3_column_bytes(stmt_, i);
  return p ? std::string_view(reinterpret_cast<const char*>(p), n) : std::string_view();
}

bool Statement::column_is_null(int i) const { return column_type(i) == SQLITE_NULL; }
bool Statement::column_is_text(int i) const { return column_type(i) == SQLITE_TEXT; }

std::optional<std::int64_t> Statement::column_optional_int64(int i) const {
  if (column_is_null(i)) return std::nullopt;
  return column_int64(i);
}

std::optional<std::string> Statement::column_optional_text(int i) const {
  if (column_is_null(i)) return std::nullopt;
  return column_text(i);
}

// ---- Db ----

Db::Db(sqlite3* db) : db_(db), cache_(std::make_shared<StatementCache>()) {}

// Moving the shared_ptr leaves other.cache_ empty, so the moved-from close() touches nothing.
Db::Db(Db&& other) noexcept : db_(other.db_), cache_(std::move(other.cache_)) { other.db_ = nullptr; }

Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    cache_ = std::move(other.cache_);
    other.db_ = nullptr;
  }
  return *this;
}

Db::~Db() { close(); }

// The cache is closed before the connection so idle statements are finalized first;
// sqlite3_close_v2 puts off the real close while Statements still in use exist, and those finalize
// on release because the cache is closed.
void Db::close() {
  if (cache_) {
    cache_->close();
    cache_.reset();
  }
  if (db_) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

// Opens with `flags` and sets extended result codes and the busy time-out; on failure the message
// is SQLite's, or the text of the code when no handle came back.
Result<Db> Db::open(const std::string& path, int flags) {
  // Before the program's first connection, once: no file open of SQLite may
  // wait (a named pipe would, for a writer). Opens that come meanwhile wait
  // here until it is in place. Without it no database is opened: a pipe
  // would hang the command that holds the workspace lock.
  static const bool non_waiting = open_files_without_waiting();
  if (!non_waiting) return fail("SQLite's file opens cannot be kept from waiting: no database is opened.");
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  // Built before the result is checked, so a handle SQLite returns with a failure is closed too.
  Db db(handle);  // closes the handle on every path, failures included
  if (rc != SQLITE_OK) {
    if (!handle) return fail(sqlite3_errstr(rc));
    return sqlite_error(handle);
  }
  // Needed for kind_of and callers to see extended codes; masking with 0xff recovers the primary
  // one.
  sqlite3_extended_result_codes(handle, 1);
  sqlite3_busy_timeout(handle, g_busy_timeout_ms);
  return db;
}

void Db::forget_prepared() {
  if (cache_) cache_->clear();
}

Status Db::exec(std::string_view script) {
  // A script may change the schema: a kept statement would describe the old
  // columns until its next step.
  forget_prepared();
  return run_script(script);
}

// Copied so that sqlite3_exec gets a nul-terminated text; it runs every statement in the script,
// and SQLite's own message is preferred over the generic text of the code.
Status Db::run_script(std::string_view script) {
  std::string text(script);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string err = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return fail(std::move(err), kind_of(rc));
  }
  return {};
}

// Looks in the cache first, else compiles the text; "SELECT 1; SELECT 2" compiles only its first
// statement, whose kept text differs from the key, so that statement is finalized on release
// instead of being kept.
Result<Statement> Db::prepare(std::string_view sql, Params params) {
  sqlite3_stmt* raw = cache_ ? cache_->take(sql) : nullptr;
  bool reusable = raw != nullptr;
  if (!raw) {
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK)
      return sqlite_error(db_);
    // Kept for reuse only when the statement is the whole text, the key it is found by.
    reusable = raw && sqlite3_sql(raw) == sql;
  }
  // Wrapped before the checks below so every failing return gives the statement back or finalizes
  // it; text with no statement leaves raw null and fails as empty.
  Statement stmt(db_, raw, reusable ? cache_ : nullptr);
  if (!raw) return fail("Query is empty");
  // Two placeholders with one argument fail here, before any binding.
  int expected = sqlite3_bind_parameter_count(raw);
  if (expected != static_cast<int>(params.size()))
    return fail(fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", params.size(), expected));
  // SQLite numbers parameters from 1.
  int index = 1;
  for (const Param& p : params) {
    // SQLITE_TRANSIENT makes SQLite copy text and blobs, so `params` need not outlive the call.
    int rc = std::visit(
        [&](const auto& v) -> int {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>)
            return sqlite3_bind_null(raw, index);
          else if constexpr (std::is_same_v<T, std::int64_t>)
            return sqlite3_bind_int64(raw, index, v);
          else if constexpr (std::is_same_v<T, double>)
            return sqlite3_bind_double(raw, index, v);
          else if constexpr (std::is_same_v<T, std::string_view>)
            return sqlite3_bind_text64(raw, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
          else
            return sqlite3_bind_blob64(raw, index, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
        },
        p.value());
    if (rc != SQLITE_OK) return sqlite_error(db_);
    ++index;
  }
  return stmt;
}

// Returns sqlite3_changes64, the rows changed by this statement alone.
Result<std::int64_t> Db::run(std::string_view sql, Params params) {
  Statement stmt = TRY(prepare(sql, params));
  if (TRY(stmt.step())) return fail("Execute returned results - did you mean to call query?");
  return changes();
}

// Reads the first column of the first row only; no row at all fails with kind no_rows.
Result<std::int64_t> Db::query_int64(std::string_view sql, Params params) {
  Statement stmt = TRY(prepare(sql, params));
  if (!TRY(stmt.step())) return fail(kNoRowsText, ErrorKind::no_rows);
  return stmt.column_int64(0);
}

Result<std::string> Db::query_text(std::string_view sql, Params params) {
  auto text = TRY(query_optional_text(sql, params));
  if (!text) return fail(kNoRowsText, ErrorKind::no_rows);
  return std::move(*text);
}

// A NULL in the first column gives an engaged optional holding "", not nullopt; nullopt means no
// row.
Result<std::optional<std::string>> Db::query_optional_text(std::string_view sql, Params params) {
  Statement stmt = TRY(prepare(sql, params));
  if (!TRY(stmt.step())) return std::optional<std::string>();
  return std::optional<std::string>(stmt.column_text(0));
}

// false for a closed or moved-from Db as well.
bool Db::in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }

void Db::rollback_if_open() {
  // The ROLLBACK result is ignored; it is only a clean-up.
  if (in_transaction()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t Db::changes() const { return sqlite3_changes64(db_); }
std::string Db::errmsg() const { return sqlite3_errmsg(db_); }

// Raw access for the SQLite calls in other files; ownership stays with the Db.
sqlite3* handle(const Db& db) { return db.db_; }

// ---- Transaction ----

// Transaction control changes no schema: the kept statements stay.
Result<Transaction> Transaction::begin(Db& db, std::string_view sql) {
  // Uses run_script rather than exec so the kept statements stay prepared.
  TRY(db.run_script(sql));
  return Transaction(db);
}

Transaction::~Transaction() {
  // Runs only when commit was never called, rolling back whatever is still open.
  if (db_) db_->rollback_if_open();
}

Status Transaction::commit() {
  Db* db = db_;
  // Cleared first so the destructor never rolls back after a commit; a failed COMMIT, as on a busy
  // file, can leave the transaction open, hence the explicit rollback.
  db_ = nullptr;
  auto result = db->run_script("COMMIT");
  if (!result) db->rollback_if_open();
  return result;
}

}  // namespace velmar::db
