#include "backup/backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <span>
#include <thread>

#include "db/schema.h"
#include "db/snapshot.h"
#include "db/sqlite.h"
#include "db/workspace.h"
#include "platform/files.h"

namespace velmar::backup {
namespace {

using Clock = std::chrono::steady_clock;

// SQLite reads a file name that begins with "file:" as a URI; an absolute
// path never does.
std::string sqlite_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return (ec ? path : absolute).string();
}

// Copies the main database of `source` over the main database of
// `destination`, kPagesPerStep pages a step, pausing kStepPauseMs after a step
// that leaves pages or finds the source busy. A run of busy steps that lasts
// the busy time-out gives up (the destination may be the source file itself,
// which never frees). An unfinished copy is rolled back by SQLite.
Status copy_database(db::Db& source, db::Db& destination) {
  sqlite3_backup* copy = sqlite3_backup_init(destination.raw(), "main", source.raw(), "main");
  if (!copy) return fail(destination.errmsg());
  const auto busy_limit = std::chrono::milliseconds(db::busy_timeout_ms());
  std::optional<Clock::time_point> busy_since;
  int rc = SQLITE_OK;
  for (;;) {
    Clock::time_point started = Clock::now();
    rc = sqlite3_backup_step(copy, kPagesPerStep);
    if (rc == SQLITE_DONE) break;
    int primary = rc & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
      if (!busy_since) busy_since = started;
      if (Clock::now() - *busy_since >= busy_limit) break;
    } else if (rc == SQLITE_OK) {
      busy_since.reset();
    } else {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kStepPauseMs));
  }
  int finished = sqlite3_backup_finish(copy);
  if (rc != SQLITE_DONE) return fail(sqlite3_errstr(rc));
  if (finished != SQLITE_OK) return fail(destination.errmsg());
  return {};
}

Status compare_schema(db::Db& file, std::int64_t version) {
  db::Db reference = TRY(db::Db::open(":memory:", db::kReadWriteCreate));
  TRY(reference.exec(db::kSchemaV1));
  for (std::int64_t v = 1; v < version; ++v) TRY(reference.exec(db::migration_from(v)));
  auto actual = TRY(list_schema(file));
  auto expected = TRY(list_schema(reference));
  if (actual != expected) return fail(kIncompatibleSchema);
  // Workspaces are UTF-8. SQLite converts texts as it reads them, so a UTF-16
  // file would pass the comparison, yet the copy would turn the live file
  // into UTF-16 and the migrations of an older one would fail after it.
  if (TRY(file.query_text("PRAGMA encoding")) != "UTF-8") return fail(kIncompatibleSchema);
  return {};
}

Status check_identity(db::Db& file, std::int64_t version, std::string_view workspace_id) {
  if (version == db::kSchemaVersion) return db::check_workspace_identity(file, workspace_id);
  auto identity = TRY(query_application_and_workspace_id(file));
  if (identity.application_id != db::kApplicationId || identity.workspace_id != workspace_id)
    return fail(db::kIdentityText);
  return {};
}

// Creates `path` as a new, empty 0600 file; never opens an existing one.
Status create_new_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error_text(errno));
  ::close(fd);
  return {};
}

Status copy_and_validate(db::Db& live, const std::filesystem::path& destination, std::string_view workspace_id) {
  db::Db file = TRY(db::Db::open(sqlite_path(destination), db::kReadWriteCreate));
  TRY(copy_database(live, file));
  return validate_backup(file, workspace_id);
}

Status migrate_restored(db::Db& live) {
  std::int64_t version = TRY(query_user_version(live));
  if (version == db::kSchemaVersion) return {};
  auto txn = TRY(db::Transaction::begin(live));
  for (; version >= 1 && version < db::kSchemaVersion; ++version) TRY(live.exec(db::migration_from(version)));
  return txn.commit();
}

}  // namespace

Result<std::vector<SchemaEntry>> list_schema(db::Db& db) {
  db::Statement stmt =
      TRY(db.prepare("SELECT type,name,tbl_name,sql FROM sqlite_schema ORDER BY name,type,tbl_name,sql"));
  std::vector<SchemaEntry> entries;
  while (TRY(stmt.step())) {
    SchemaEntry entry{stmt.column_text(0), stmt.column_text(1), stmt.column_text(2), std::nullopt};
    if (stmt.column_type(3) != SQLITE_NULL) entry.sql = stmt.column_text(3);
    entries.push_back(std::move(entry));
  }
  return entries;
}

Result<std::int64_t> query_user_version(db::Db& db) { return db.query_int64("PRAGMA user_version"); }

Result<ApplicationAndWorkspace> query_application_and_workspace_id(db::Db& db) {
  db::Statement stmt = TRY(db.prepare("SELECT application_id,id FROM pragma_application_id(),workspace"));
  if (!TRY(stmt.step())) return fail(kNoRowsText, ErrorKind::no_rows);
  ApplicationAndWorkspace result{stmt.column_int64(0), std::nullopt};
  if (stmt.column_type(1) == SQLITE_TEXT) result.workspace_id = stmt.column_text(1);
  return result;
}

Result<std::string> query_integrity_check(db::Db& db) { return db.query_text("PRAGMA integrity_check"); }

Result<std::int64_t> query_foreign_key_violations(db::Db& db) {
  return db.query_int64("SELECT count(*) FROM pragma_foreign_key_check");
}

Status validate_backup(db::Db& file, std::string_view workspace_id) {
  TRY(file.exec("PRAGMA trusted_schema=OFF;"));
  std::int64_t version = TRY(query_user_version(file));
  if (version < 1 || version > db::kSchemaVersion) return fail(kIncompatibleSchema);
  TRY(compare_schema(file, version));
  TRY(check_identity(file, version, workspace_id));
  std::string integrity = TRY(query_integrity_check(file));
  std::int64_t violations = TRY(query_foreign_key_violations(file));
  if (integrity != "ok" || violations != 0) return fail(kIntegrityFailed);
  // Every record value must read back as the snapshot reads it, at every
  // version, so that a restored workspace can always be shown. The tickets
  // tables exist from version 4 on.
  std::span<const std::string_view> tables = db::kSnapshotTables;
  if (version < db::kSchemaVersion) tables = tables.first(7);
  return db::check_snapshot_values(file, tables);
}

Status write_backup(db::Db& live, const std::filesystem::path& destination, std::string_view workspace_id) {
  TRY(create_new_file(destination));
  Status result = copy_and_validate(live, destination, workspace_id);
  if (!result) {
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
  }
  return result;
}

Status restore_backup(db::Db& live, const std::filesystem::path& backup_file, std::string_view workspace_id) {
  db::Db file = TRY(db::Db::open(sqlite_path(backup_file), db::kReadOnly));
  // The shared lock taken by the first read holds the file unchanged through
  // validation and copy.
  TRY(file.exec("BEGIN"));
  TRY(validate_backup(file, workspace_id));
  TRY(copy_database(file, live));
  // The copy brings the file's header along, WAL flag included; the workspace
  // keeps its rollback journal.
  TRY(live.exec("PRAGMA journal_mode=DELETE"));
  // One transaction, so that a failure cannot leave a half-migrated file: the
  // copy stays at its own version and the next open migrates it.
  TRY(migrate_restored(live));
  file.rollback_if_open();
  return {};
}

}  // namespace velmar::backup
