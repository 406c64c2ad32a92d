#include "backup/backup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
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

// The files SQLite may keep beside a database while it is open.
constexpr std::array<std::string_view, 3> kCompanionSuffixes = {"-journal", "-wal", "-shm"};

std::filesystem::path companion(const std::filesystem::path& path, std::string_view suffix) {
  return path.string() + std::string(suffix);
}

void unlink_with_companions(const std::filesystem::path& path) {
  ::unlink(path.c_str());
  for (std::string_view suffix : kCompanionSuffixes) ::unlink(companion(path, suffix).c_str());
}

// Partial files are named kPartialPrefix, a version-4 UUID and ".tmp".
std::filesystem::path new_partial_name() { return fmt::format("{}{}.tmp", kPartialPrefix, uuid_v4()); }

bool is_partial_name(std::string_view name) {
  if (!name.starts_with(kPartialPrefix) || !name.ends_with(".tmp")) return false;
  name.remove_prefix(kPartialPrefix.size());
  name.remove_suffix(4);
  if (name.size() != 36) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A marker that names a partial file being written elsewhere, so that the
// next start can remove what a killed copy left there. It is written and
// synced before the partial file exists and removed after the partial file
// is gone or renamed; its flock tells another instance that it is in use.
class PartialMarker {
 public:
  static Result<PartialMarker> create(const std::filesystem::path& folder, const std::filesystem::path& partial) {
    PartialMarker marker;
    marker.path_ = folder / fmt::format("{}{}", kPartialMarkerPrefix, uuid_v4());
    marker.fd_ = ::open(marker.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (marker.fd_ < 0) return fail(os_error_text(errno));
    ::flock(marker.fd_, LOCK_EX | LOCK_NB);
    std::string_view text = partial.native();
    while (!text.empty()) {
      ssize_t n = ::write(marker.fd_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(os_error_text(n < 0 ? errno : EIO));
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(marker.fd_) != 0) return fail(os_error_text(errno));
    TRY(sync_folder(folder));
    return marker;
  }
  PartialMarker(PartialMarker&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}
  PartialMarker& operator=(PartialMarker&&) = delete;
  ~PartialMarker() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::close(fd_);
  }

 private:
  PartialMarker() = default;
  std::filesystem::path path_;
  int fd_ = -1;
};

// A backup being written, under a partial name of its own. Its descriptor
// holds an flock that tells another instance cleaning the folder that the
// file is in use. Removed with its journal on destruction unless renamed.
class PartialFile {
 public:
  static Result<PartialFile> create(const std::filesystem::path& path) {
    PartialFile file;
    file.path_ = path;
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
    if (!named_) unlink_with_companions(path_);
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

// The partial file exists already; opening it without the right to create
// makes sure that SQLite writes into that file and no other.
Status copy_and_validate(db::Db& live, const std::filesystem::path& destination, std::string_view workspace_id) {
  db::Db file = TRY(db::Db::open(sqlite_path(destination), db::kReadWrite));
  TRY(db::copy_database(live, file, kPace));
  return validate_backup(file, workspace_id);
}

// Copies the backup at `backup_file` (a regular file, opened read-only and
// held steady by a read transaction) into the new private file `scratch` and
// validates it there, on a read-write connection: SQLite reads a table's
// CHECK constraints, which integrity_check verifies, only for a database it
// may write. The backup file itself is only ever read.
Result<db::Db> validated_private_copy(const std::filesystem::path& backup_file, const PartialFile& scratch,
                                      std::string_view workspace_id) {
  TRY(check_regular_file(backup_file));
  db::Db copy = TRY(db::Db::open(sqlite_path(scratch.path()), db::kReadWrite));
  {
    db::Db file = TRY(db::Db::open(sqlite_path(backup_file), db::kReadOnly));
    TRY(file.exec("BEGIN"));
    // A file of the user's, not a database in use: copied in one step.
    TRY(db::copy_database(file, copy, db::CopyPace{-1, 0}));
    file.rollback_if_open();
  }
  // The copy brings the file's header along, WAL flag included; the private
  // copy keeps a rollback journal, as the workspace does.
  TRY(copy.exec("PRAGMA journal_mode=DELETE"));
  TRY(validate_backup(copy, workspace_id));
  return copy;
}

// Removes the partial file that a marker names, with its companions, unless
// another instance still writes it. Only a file of the partial-name form is
// ever touched.
void remove_marked_partial(const std::filesystem::path& partial) {
  if (!partial.is_absolute() || !is_partial_name(partial.filename().native())) return;
  int fd = ::open(partial.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Gone already (renamed, or never created): companions may remain.
    if (errno == ENOENT)
      for (std::string_view suffix : kCompanionSuffixes) ::unlink(companion(partial, suffix).c_str());
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
    unlink_with_companions(partial);
  ::close(fd);
}

// Follows the markers in `folder`: each names a partial file that a copy was
// writing when the program was killed.
void follow_partial_markers(const std::filesystem::path& folder) {
  std::error_code ec;
  std::vector<std::filesystem::path> markers;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().native().starts_with(kPartialMarkerPrefix)) markers.push_back(it->path());
  for (const auto& marker : markers) {
    int fd = ::open(marker.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // A marker whose copy is still running is locked by its instance.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    std::string text(PATH_MAX + 1, '\0');
    ssize_t n = ::read(fd, text.data(), text.size());
    if (n > 0 && n <= PATH_MAX) {
      text.resize(static_cast<std::size_t>(n));
      if (text.find('\0') == std::string::npos) remove_marked_partial(text);
    }
    ::unlink(marker.c_str());
    ::close(fd);
  }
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
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode)) return fail(kNotRegularFile);
  return {};
}

Status write_backup(db::Db& live, const std::filesystem::path& destination, std::string_view workspace_id,
                    const std::filesystem::path& marker_folder) {
  // A backup is a new file only: a taken name fails before any copying.
  struct stat st {};
  if (::lstat(destination.c_str(), &st) == 0) return fail(os_error_text(EEXIST));
  if (errno != ENOENT) return fail(os_error_text(errno));
  std::filesystem::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  std::filesystem::path partial_path = folder / new_partial_name();
  std::optional<PartialMarker> marker;
  if (!marker_folder.empty()) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(partial_path, ec);
    if (ec) return fail(os_error_text(ec));
    marker.emplace(TRY(PartialMarker::create(marker_folder, absolute)));
  }
  PartialFile partial = TRY(PartialFile::create(partial_path));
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
  follow_partial_markers(folder);
  std::vector<std::filesystem::path> files;
  std::vector<std::filesystem::path> journals;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Only names of the exact partial form, and their companions: a file the
    // user saved here under a name that merely begins alike is left alone.
    if (is_partial_name(name)) {
      files.push_back(it->path());
      continue;
    }
    bool is_companion = std::any_of(kCompanionSuffixes.begin(), kCompanionSuffixes.end(), [&](std::string_view suffix) {
      return name.ends_with(suffix) && is_partial_name(std::string_view(name).substr(0, name.size() - suffix.size()));
    });
    if (is_companion) journals.push_back(it->path());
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
    owner.resize(owner.rfind('-'));
    struct stat st {};
    if (::lstat(owner.c_str(), &st) != 0 && errno == ENOENT) ::unlink(journal.c_str());
  }
}

Status validate_backup_file(const std::filesystem::path& backup_file, std::string_view workspace_id,
                            const std::filesystem::path& scratch_folder) {
  PartialFile scratch = TRY(PartialFile::create(scratch_folder / new_partial_name()));
  TRY(validated_private_copy(backup_file, scratch, workspace_id));
  return {};
}

Status restore_backup(db::Db& live, const std::filesystem::path& backup_file, std::string_view workspace_id,
                      const std::filesystem::path& scratch_folder) {
  PartialFile scratch = TRY(PartialFile::create(scratch_folder / new_partial_name()));
  // Closed before `scratch` removes the file.
  db::Db copy = TRY(validated_private_copy(backup_file, scratch, workspace_id));
  TRY(db::copy_database(copy, live, kPace));
  // The workspace keeps its rollback journal whatever the copy's header said.
  TRY(live.exec("PRAGMA journal_mode=DELETE"));
  // One transaction, so that a failure cannot leave a half-migrated file: the
  // copy stays at its own version and the next open migrates it.
  return migrate_restored(live);
}

}  // namespace velmar::backup
