#include "backup/backup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fmt/format.h>
#include <span>
#include <utility>

#include "db/online_backup.h"
#include "db/schema.h"
#include "db/snapshot.h"
#include "db/sqlite.h"
#include "db/workspace.h"
#include "platform/crypto.h"
#include "platform/files.h"

namespace velmar::backup {
namespace {

// SQLite reads a file name that begins with "file:" as a URI; an absolute
// path never does.
std::string sqlite_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return (ec ? path : absolute).string();
}

constexpr db::CopyPace kPace{kPagesPerStep, kStepPauseMs};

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

std::filesystem::path journal_of(const std::filesystem::path& path) { return path.string() + "-journal"; }

// A backup being written, under a partial name of its own. Its descriptor
// holds an flock that tells another instance cleaning the folder that the
// file is in use. Removed with its journal on destruction unless renamed.
class PartialFile {
 public:
  static Result<PartialFile> create(const std::filesystem::path& folder) {
    PartialFile file;
    file.path_ = folder / fmt::format("{}{}.tmp", kPartialPrefix, uuid_v4());
    file.fd_ = ::open(file.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file.fd_ < 0) return fail(os_error_text(errno));
    ::flock(file.fd_, LOCK_EX | LOCK_NB);
    return file;
  }
  PartialFile(PartialFile&& other) noexcept
      : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), named_(other.named_) {}
  PartialFile& operator=(PartialFile&&) = delete;
  ~PartialFile() {
    if (fd_ < 0) return;
    if (!named_) {
      ::unlink(path_.c_str());
      ::unlink(journal_of(path_).c_str());
    }
    // Last, once SQLite has closed the file: closing any descriptor of a file
    // drops the process's record locks on it.
    ::close(fd_);
  }

  const std::filesystem::path& path() const { return path_; }

  Status sync() {
    if (::fsync(fd_) != 0) return fail(os_error_text(errno));
    return {};
  }

  // Gives the file the name `destination` unless that name is taken. A file
  // system without the no-replace rename gets a hard link instead, which
  // never replaces a file either.
  Status rename_to(const std::filesystem::path& destination) {
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return fail(os_error_text(errno));
      if (::link(path_.c_str(), destination.c_str()) != 0) return fail(os_error_text(errno));
      ::unlink(path_.c_str());
    }
    named_ = true;
    return {};
  }

 private:
  PartialFile() = default;
  std::filesystem::path path_;
  int fd_ = -1;
  bool named_ = false;
};

// Makes the folder's entries durable; a file system that cannot sync a
// folder (EINVAL) has nothing more to do.
Status sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  int rc = ::fsync(fd);
  int saved = errno;
  ::close(fd);
  if (rc != 0 && saved != EINVAL) return fail(os_error_text(saved));
  return {};
}

// The partial file exists already; opening it without the right to create
// makes sure that SQLite writes into that file and no other.
Status copy_and_validate(db::Db& live, const std::filesystem::path& destination, std::string_view workspace_id) {
  db::Db file = TRY(db::Db::open(sqlite_path(destination), db::kReadWrite));
  TRY(db::copy_database(live, file, kPace));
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
    entry.sql = stmt.column_optional_text(3);
    entries.push_back(std::move(entry));
  }
  return entries;
}

Result<std::int64_t> query_user_version(db::Db& db) { return db.query_int64("PRAGMA user_version"); }

Result<ApplicationAndWorkspace> query_application_and_workspace_id(db::Db& db) {
  db::Statement stmt = TRY(db.prepare("SELECT application_id,id FROM pragma_application_id(),workspace"));
  if (!TRY(stmt.step())) return fail(kNoRowsText, ErrorKind::no_rows);
  ApplicationAndWorkspace result{stmt.column_int64(0), std::nullopt};
  if (stmt.column_is_text(1)) result.workspace_id = stmt.column_text(1);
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

Status check_regular_file(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode)) return fail(kNotRegularFile);
  return {};
}

Status write_backup(db::Db& live, const std::filesystem::path& destination, std::string_view workspace_id) {
  // A backup is a new file only: a taken name fails before any copying.
  struct stat st{};
  if (::lstat(destination.c_str(), &st) == 0) return fail(os_error_text(EEXIST));
  if (errno != ENOENT) return fail(os_error_text(errno));
  std::filesystem::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  PartialFile partial = TRY(PartialFile::create(folder));
  TRY(copy_and_validate(live, partial.path(), workspace_id));
  TRY(partial.sync());
  TRY(partial.rename_to(destination));
  if (Status synced = sync_folder(folder); !synced) {
    ::unlink(destination.c_str());
    return synced;
  }
  return {};
}

void remove_partial_backups(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::vector<std::filesystem::path> journals;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(kPartialPrefix)) continue;
    (name.ends_with("-journal") ? journals : files).push_back(it->path());
  }
  for (const auto& file : files) {
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // Another instance writing this file holds its lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(file.c_str());
    ::close(fd);
  }
  for (const auto& journal : journals) {
    std::string owner = journal.string();
    owner.resize(owner.size() - std::string_view("-journal").size());
    struct stat st{};
    if (::lstat(owner.c_str(), &st) != 0 && errno == ENOENT) ::unlink(journal.c_str());
  }
}

Status restore_backup(db::Db& live, const std::filesystem::path& backup_file, std::string_view workspace_id) {
  TRY(check_regular_file(backup_file));
  db::Db file = TRY(db::Db::open(sqlite_path(backup_file), db::kReadOnly));
  // The shared lock taken by the first read holds the file unchanged through
  // validation and copy.
  TRY(file.exec("BEGIN"));
  TRY(validate_backup(file, workspace_id));
  TRY(db::copy_database(file, live, kPace));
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
