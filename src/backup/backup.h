// Backup files of a workspace database: writing a validated copy, deciding
// whether a file is a sound backup of a workspace, and restoring one over the
// live database. Every function runs with the workspace lock held by the
// caller; the live connection is the caller's, every other connection opens
// and closes within the call. A named pipe (or socket) chosen as a backup,
// or named like its journal, cannot hang such a command: the database layer
// refuses every such file that SQLite opens (db/online_backup.h,
// open_files_without_waiting).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/database_file.h"

namespace velmar::db {
class Db;
}

namespace velmar::backup {

inline constexpr const char* kIncompatibleSchema = "Incompatible CRM backup schema.";
inline constexpr const char* kIntegrityFailed = "Backup integrity validation failed.";
inline constexpr const char* kNotRegularFile = "The chosen path is not a regular file.";

// Pages moved per step of a copy, and the pause after a step that leaves
// pages to copy or finds the source busy, so that other readers of the source
// get their turn. Once another connection has changed the source and the copy
// has had to start over, the rest is copied in one step under one read lock,
// so that a writer that saves more often than the copy takes cannot keep it
// from ever ending.
inline constexpr int kPagesPerStep = 128;
inline constexpr int kStepPauseMs = 10;

// Unfinished backups are written under a name that begins with this and never
// ends in ".crmbackup"; only a validated, synced file gets its final name.
inline constexpr std::string_view kPartialPrefix = "crmbackup-partial-";
// Where a file system cannot make a file without a name, a file is created
// under a name that begins with this before it is renamed into place.
inline constexpr std::string_view kCreatingPrefix = "crmbackup-creating-";
// A marker in the program's own folder that names a partial file being
// written in a folder of the user's choice.
inline constexpr std::string_view kPartialMarkerPrefix = "partial-backup-";
// A folder beside a workspace's own folder in which a restore builds the
// restored file, named this and a version-4 UUID, nothing more.
inline constexpr std::string_view kRestoringPrefix = "crmrestore-";

// Succeeds unless `path` names something other than a regular file (a folder,
// pipe, socket or device; a link is followed), which fails with
// kNotRegularFile. A missing path passes: the open that follows reports it.
// Never waits on what it looks at.
Status check_regular_file(const std::filesystem::path& path);

// Copies the live database into a new file at `destination` and keeps it only
// once it validates as a backup of `workspace_id`. A taken name (whatever it
// names) fails at once with the file system's text and stays as it was. The
// copy is written under a partial name in the same folder (0600), synced,
// validated from what the disk stored (read past SQLite's and the kernel's
// caches, on a connection of its own), then given its final name without
// ever replacing a file (on a file system without the no-replace rename and
// hard links, by reserving the name with an empty file, recorded in the
// marker just before, and renaming over it), and its folder synced; on any failure
// the partial file is removed before the error is returned, and a file beside
// the destination (its "-journal" name included) is never touched. When
// `marker_folder` is given, a marker there names the partial file, the file
// it is created as where the file system cannot make a file without a name,
// and the destination, with the device that holds the folder, from before any
// of them is made until the copy has
// its name or is gone, so that remove_partial_backups(marker_folder) can
// remove what a killed copy left in any folder; a marker that cannot be
// written there is done without.
// Markers and partial files appear under their names only once locked and
// written. `between_steps` is called between the steps of the copy from the
// live database (db::copy_database).
Status write_backup(db::Db& live, const std::filesystem::path& destination, std::string_view workspace_id,
                    const std::filesystem::path& marker_folder = {}, const std::function<void()>& between_steps = {});

// Writes a safety copy of the live database to `destination` as write_backup
// writes a backup, but keeps it whatever the live file holds: it is there to
// hold every byte of the live file before a restore or an update changes it,
// values that validation refuses included, so only a copy that could not be
// written whole fails (and is removed).
Status write_safety_copy(db::Db& live, const std::filesystem::path& destination);

// Keeps every byte of the database file `live_file` at `destination`, whatever
// it holds, and those of its journal or WAL, when one is there, under the
// destination's name with the same suffix ("-journal", "-wal"): for a file
// that no longer opens, whose journal an open would apply. Taken under
// SQLite's exclusive lock on the file ("database is locked" while another
// connection keeps it), each file written as write_backup writes one: under
// a partial name until whole and synced, then named without replacing a
// file. The database file is named first.
Status write_file_copy(const std::filesystem::path& live_file, const std::filesystem::path& destination);

// Restores the backup at `backup_file` over the workspace file `live_file`
// that no longer opens (or that SQLite's copy cannot write, a file in WAL
// mode), as a file. `live_file` lies alone in a folder of its own, whose
// db::FolderLock the caller must not hold: the restore takes it exclusive
// for its last steps ("database is locked" while another instance's command
// keeps it longer than the busy time-out). The backup
// is refused as restore_backup refuses it, before anything is written but a
// private copy in a new folder beside that folder (kRestoringPrefix and a
// UUID, 0700), under the live file's name (0600); that copy is brought to the
// current schema version and synced. Then, under SQLite's exclusive lock on
// `live_file` ("database is locked" while another connection keeps it),
// write_file_copy's bytes are kept at `safety_copy`, and the two folders swap
// names in one step, after which the old folder goes with all it holds. A
// kill leaves the old file with its journal or WAL, or the restored one
// alone, and the new folder under its own name either way, for
// remove_restore_leftovers. Where the file system cannot swap two names, the
// restore is recorded as decided in the new folder (synced), the journal and
// WAL beside `live_file` are removed and the copy takes its name in one
// rename; a kill or a failure after the record leaves a restore that
// remove_restore_leftovers finishes. A failure before the safety copy changes
// nothing. `at_step` is called just before the swap and just after it; where
// there is no swap, just before the record, after it, once the journal and
// WAL are gone, and once the copy has the name.
Status restore_over_file(const std::filesystem::path& live_file, const std::filesystem::path& backup_file,
                         std::string_view workspace_id, const std::filesystem::path& safety_copy,
                         const std::function<void()>& at_step = {});

// Removes the folders that killed restores left in `workspaces`, the folder
// that holds each workspace's own folder: every folder named
// kRestoringPrefix and a version-4 UUID, with all it holds, unless a running
// restore holds its lock. A restore recorded there as decided is first
// finished, when the workspace file is still the very file it was decided
// over, under the exclusive db::FolderLock of its folder; while another
// instance's command or another program's connection keeps that file (each
// waited for as SQLite's busy time-out) the folder stays for later, and once
// the file is another (written to since) it goes. A file, link or folder of
// any other name is left alone. Never waits on a running restore. Run at the
// start before anything opens a workspace, and by lock_workspace_folder: a
// restore killed once decided may have left the old file without its
// journal, and another instance may be running.
void remove_restore_leftovers(const std::filesystem::path& workspaces);

// The db::FolderLock of the folder of the workspace file `live_file`, as
// `mode` asks (shared for a command about to open that file, exclusive for
// one that no other instance may write beside), taken once no restore
// decided over the file waits to be finished: one that was killed or failed
// is finished first (remove_restore_leftovers), or by another instance that
// found it too, waited for. One that cannot be finished within the busy
// time-out (another program keeps the file, the disk fails) fails this with
// "database is locked" (kind busy) rather than let the old file be opened
// without its journal. The folder is made on first use.
Result<db::FolderLock> lock_workspace_folder(const std::filesystem::path& live_file,
                                             db::FolderLock::Mode mode = db::FolderLock::Mode::shared);

// Removes what killed copies left: the partial and creating files in
// `folder` itself (with the partial files' journals), then what the markers
// in `folder` name, wherever it is; never a file that another running
// instance or thread is still writing or creating (the files of `folder` go
// under its exclusive flock, which create_locked's shared one keeps off while
// a new file is unlocked; a folder that cannot be locked keeps them), never a
// file that is not of the partial or creating name form, but for the empty
// file that reserves a marker's backup name where the marker records that
// its copy made that reservation. A marker is a file named
// kPartialMarkerPrefix and a version-4 UUID whose text is the absolute path
// of a partial file, or that path, the path of a creating file and the
// backup's path, all in one folder, and optionally the folder's device number
// in decimal and then the record "reserved", separated by NUL bytes; every
// other file is left alone. A marker whose folder is absent or cannot be read
// stays for a later call, and so does one whose folder lies on another device
// than the marker gives while its partial file is not there (a mount point
// whose disk is away); one whose folder does not answer holds the call until
// it does (never while it holds the lock of `folder`), so that a caller that
// must not wait runs it on a thread of its own. Other failures are ignored: a
// partial file never carries a backup's name.
void remove_partial_backups(const std::filesystem::path& folder);

// Succeeds when the open file is a sound backup of `workspace_id` at schema
// version 1 to 4: its whole sqlite_schema equals that of a reference built in
// memory from the same schema scripts, its identity matches, integrity and
// foreign-key checks pass and every record value is NULL, an integer or valid
// UTF-8 text (`items` valid JSON, nested at most kMaxJsonDepth levels). Fails
// with the first failing check's text. Writes nothing; sets trusted_schema off
// on the connection. The tables' CHECK constraints are verified only on a
// read-write connection: SQLite does not read them for a database it may not
// write (validate_backup_file validates a private copy for that reason).
Status validate_backup(db::Db& file, std::string_view workspace_id);

// Validates the backup at `backup_file` as restore_backup does, writing
// nothing but a private copy in `scratch_folder`, which it removes again.
// A non-empty journal or WAL beside the file is copied with it, so that
// SQLite plays it back on the private copy, never on the user's files.
// Before copying, a file whose header promises more pages than it stores (a
// file extended with holes), or a journal or WAL with holes, fails with
// kIntegrityFailed, and files larger than the folder's free space with the
// file system's text for a full disk.
// A read-only connection does not see the tables' CHECK constraints, so a
// backup file is validated on a private copy of its own, read-write.
Status validate_backup_file(const std::filesystem::path& backup_file, std::string_view workspace_id,
                            const std::filesystem::path& scratch_folder);

// Copies the backup at `backup_file` (a regular file, opened read-only and
// held steady by a read transaction) into a private partial file in
// `scratch_folder`, validates that copy read-write and copies it over the
// live database, then brings the live database to the current schema version
// in one transaction. The file is refused before copying as
// validate_backup_file refuses it, and is copied with its journal or WAL as
// validate_backup_file copies it. A failure before or during the copy
// leaves the live database as it was; the backup file is never written; the
// private copy is removed on every path. `between_steps` is called between
// the steps of the copy over the live database (db::copy_database).
Status restore_backup(db::Db& live, const std::filesystem::path& backup_file, std::string_view workspace_id,
                      const std::filesystem::path& scratch_folder, const std::function<void()>& between_steps = {});

// One row of sqlite_schema; `sql` is none for automatic indexes.
struct SchemaEntry {
  std::string type;
  std::string name;
  std::string tbl_name;
  std::optional<std::string> sql;
  bool operator==(const SchemaEntry&) const = default;
};

// Every row of sqlite_schema, internal objects included, in byte order of
// name (then type and table name).
Result<std::vector<SchemaEntry>> list_schema(db::Db& db);

// Single-row queries; "Query returned no rows" when there is no row.
Result<std::int64_t> query_user_version(db::Db& db);
struct ApplicationAndWorkspace {
  std::int64_t application_id = 0;
  std::optional<std::string> workspace_id;  // none unless the stored value is text
};
Result<ApplicationAndWorkspace> query_application_and_workspace_id(db::Db& db);
Result<std::string> query_integrity_check(db::Db& db);
Result<std::int64_t> query_foreign_key_violations(db::Db& db);

}  // namespace velmar::backup
