#include "db/history.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <unordered_map>

#include "db/handle.h"
#include "db/sqlite.h"

namespace velmar::db {
namespace {

// What a connection reads of the file while it holds the file's lock. The
// size and modification time tell a file written over in place (a copy of
// another file at the same change counter) from the one left behind.
struct FileMark {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::uint32_t change_counter = 0;
  std::uint32_t schema_cookie = 0;
  bool operator==(const FileMark&) const = default;
};

std::uint32_t big_endian_32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// None for a file without a complete header yet, one in WAL mode (its commits
// do not move the counter), or one whose path no longer names it.
std::optional<FileMark> read_mark(sqlite3* connection) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(connection, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
      !file->pMethods)
    return std::nullopt;
  unsigned char header[100];
  if (file->pMethods->xRead(file, header, sizeof header, 0) != SQLITE_OK) return std::nullopt;
  if (header[18] != 1 || header[19] != 1) return std::nullopt;
  const char* path = sqlite3_db_filename(connection, "main");
  struct stat st{};
  if (!path || !*path || ::stat(path, &st) != 0) return std::nullopt;
  return FileMark{st.st_dev,
                  st.st_ino,
                  st.st_size,
                  std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec,
                  big_endian_32(header + 24),
                  big_endian_32(header + 40)};
}

std::optional<std::int64_t> data_version(sqlite3* connection) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(connection, "PRAGMA data_version", -1, &stmt, nullptr) != SQLITE_OK) return std::nullopt;
  std::optional<std::int64_t> version;
  if (sqlite3_step(stmt) == SQLITE_ROW) version = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  return version;
}

// Changed rows kept at most; an older point then reads everything again.
constexpr std::size_t kMaxRows = 200000;

struct History {
  std::mutex mutex;
  std::uint64_t generation = 1;
  // The file as the last watched connection left it, when the history
  // accounts for every change up to then.
  std::optional<FileMark> expected;
  int watched = 0;  // connections now watched
  std::uint64_t first_sequence = 0;
  std::vector<RowChange> rows;
  std::uint64_t next_sequence() const { return first_sequence + rows.size(); }
};

std::mutex g_histories_mutex;
std::unordered_map<std::string, std::shared_ptr<History>> g_histories;

std::shared_ptr<History> history_of(const std::string& file) {
  std::lock_guard lock(g_histories_mutex);
  std::shared_ptr<History>& history = g_histories[file];
  if (!history) history = std::make_shared<History>();
  return history;
}

}  // namespace

class HistoryWatch {
 public:
  sqlite3* connection = nullptr;
  std::string file;
  std::shared_ptr<History> history;
  std::vector<std::string_view> tables;
  std::vector<RowChange> open;
  std::uint64_t generation = 0;
  bool broken = false;
  FileMark start;
  std::int64_t start_version = 0;

  static void on_update(void* self, int, const char* database, const char* table, sqlite3_int64 row) {
    auto* watch = static_cast<HistoryWatch*>(self);
    if (std::string_view(database) != "main") return;
    for (std::string_view t : watch->tables)
      if (t == table) watch->open.push_back({t, row});
  }

  // Leaves the file's mark for the next connection when nothing but this one
  // changed the file while it was open.
  void finish() {
    sqlite3_update_hook(connection, nullptr, nullptr);
    std::optional<FileMark> end;
    if (!broken && sqlite3_get_autocommit(connection) &&
        sqlite3_exec(connection, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) {
      std::optional<std::int64_t> version = data_version(connection);
      std::optional<FileMark> mark = read_mark(connection);
      sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr);
      if (version == start_version && mark && mark->device == start.device && mark->inode == start.inode &&
          mark->schema_cookie == start.schema_cookie)
        end = mark;
    }
    std::lock_guard lock(history->mutex);
    --history->watched;
    if (end && generation == history->generation) {
      history->expected = end;
    } else {
      history->expected.reset();
    }
    history->rows.insert(history->rows.end(), open.begin(), open.end());
    if (history->rows.size() > kMaxRows) {
      history->first_sequence = history->next_sequence();
      history->rows.clear();
    }
  }
};

void HistoryWatchEnd::operator()(HistoryWatch* watch) const {
  watch->finish();
  delete watch;
}

std::unique_ptr<HistoryWatch, HistoryWatchEnd>& history_watch(Db& db) { return db.watch_; }
const HistoryWatch* history_watch(const Db& db) { return db.watch_.get(); }

Status watch_history(Db& db, std::initializer_list<std::string_view> tables) {
  sqlite3* connection = handle(db);
  std::optional<FileMark> mark = read_mark(connection);
  std::optional<std::int64_t> version = data_version(connection);
  const char* path = sqlite3_db_filename(connection, "main");
  if (!path || !*path) return fail("The connection has no file whose history could be kept.");

  auto watch = std::unique_ptr<HistoryWatch, HistoryWatchEnd>(new HistoryWatch);
  watch->connection = connection;
  watch->file = path;
  watch->history = history_of(watch->file);
  watch->tables.assign(tables.begin(), tables.end());
  {
    History& history = *watch->history;
    std::lock_guard lock(history.mutex);
    const bool alone = history.watched == 0;
    if (!alone || !mark || !version || history.expected != mark) {
      ++history.generation;
      history.first_sequence = history.next_sequence();
      history.rows.clear();
    }
    history.expected.reset();  // until this connection leaves its mark
    ++history.watched;
    watch->generation = history.generation;
    watch->broken = !alone || !mark || !version;
    if (mark) watch->start = *mark;
    watch->start_version = version.value_or(0);
  }
  sqlite3_update_hook(connection, &HistoryWatch::on_update, watch.get());
  history_watch(db) = std::move(watch);
  return {};
}

std::optional<HistoryChanges> history_since(Db& db, HistoryPoint since) {
  const HistoryWatch* watch = history_watch(static_cast<const Db&>(db));
  if (!watch || watch->broken) return std::nullopt;
  // Another connection's commit since this one started (another program's)
  // is in no history. The caller's transaction keeps what is read here true
  // for the rows it reads next; outside one, another commit could come
  // between.
  if (sqlite3_get_autocommit(watch->connection) || data_version(watch->connection) != watch->start_version)
    return std::nullopt;
  History& history = *watch->history;
  std::lock_guard lock(history.mutex);
  if (watch->generation != history.generation) return std::nullopt;
  HistoryChanges changes;
  changes.now = {history.generation, history.next_sequence()};
  changes.open = watch->open;
  if (since.generation != history.generation || since.sequence < history.first_sequence ||
      since.sequence > history.next_sequence()) {
    changes.whole = true;
  } else {
    changes.rows.assign(history.rows.begin() + static_cast<std::ptrdiff_t>(since.sequence - history.first_sequence),
                        history.rows.end());
  }
  return changes;
}

std::string history_file(const Db& db) {
  const HistoryWatch* watch = history_watch(db);
  return watch ? watch->file : std::string();
}

void break_history(Db& db) {
  HistoryWatch* watch = history_watch(db).get();
  if (!watch) return;
  watch->broken = true;
  std::lock_guard lock(watch->history->mutex);
  ++watch->history->generation;
  watch->history->expected.reset();
}

}  // namespace velmar::db
