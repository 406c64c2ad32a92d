#include "db/workspace.h"

#include <sqlite3.h>

#include "db/schema.h"
#include "platform/crypto.h"
#include "platform/files.h"

namespace velmar::db {

std::filesystem::path workspace_file(const std::filesystem::path& data_dir, std::string_view workspace_id) {
  // Hashing gives a folder name of fixed length made only of hex digits, whatever bytes the id
  // holds, and the same id always maps to the same file.
  return data_dir / "workspaces" / sha256_hex(workspace_id) / "velmarcrm.db";
}

Status apply_workspace_pragmas(Db& db) { return db.exec(kWorkspacePragmas); }

Status insert_workspace_id(Db& db, std::string_view workspace_id) {
  TRY(db.run("INSERT INTO workspace VALUES (?)", {workspace_id}));
  return {};
}

Status check_workspace_identity(Db& db, std::string_view workspace_id) {
  Statement stmt = TRY(
      db.prepare("SELECT application_id,user_version,id FROM pragma_application_id(),pragma_user_version(),workspace"));
  // With no workspace row the cross join yields no row at all, so an empty file reports no_rows
  // rather than the identity text.
  if (!TRY(stmt.step())) return fail(kNoRowsText, ErrorKind::no_rows);
  // The id column of an older or foreign file may hold a non-text value;
  // read as text it cannot equal the expected id unless the bytes match.
  bool same = stmt.column_int64(0) == kApplicationId && stmt.column_int64(1) == kSchemaVersion &&
              stmt.column_type(2) == SQLITE_TEXT && stmt.column_text(2) == workspace_id;
  if (!same) return fail(kIdentityText);
  return {};
}

namespace {

// Steps 6 to 8 of the open, inside the transaction.
Status migrate_and_verify(Db& db, std::string_view workspace_id) {
  std::int64_t version = TRY(db.query_int64("PRAGMA user_version"));
  // Version 0 means the file has no schema yet: version 1 and its id row are written in the same
  // transaction as any later migrations.
  if (version == 0) {
    TRY(db.exec(kSchemaV1));
    TRY(insert_workspace_id(db, workspace_id));
    version = 1;
  } else if (version < 0) {
    version = 2;
  }
  // Each pass applies the step from version to version+1; for example, a file at 2 with
  // kSchemaVersion 4 runs migration_from(2) and migration_from(3). A file above kSchemaVersion
  // skips the loop and fails the identity check.
  for (; version >= 1 && version < kSchemaVersion; ++version) TRY(db.exec(migration_from(version)));
  return check_workspace_identity(db, workspace_id);
}

}  // namespace

Result<WorkspaceDb> open_workspace(const std::filesystem::path& data_dir, std::string_view workspace_id) {
  std::filesystem::path file = workspace_file(data_dir, workspace_id);
  TRY(ensure_private_dir(data_dir / "workspaces"));
  TRY(ensure_private_dir(file.parent_path()));
  TRY(ensure_private_file(file));
  Db db = TRY(Db::open(file.string(), kReadWriteCreate));
  // This must run before Transaction::begin; moved after it, foreign keys would stay off for the
  // connection.
  TRY(apply_workspace_pragmas(db));
  // IMMEDIATE takes the write lock at once, so two openers cannot both read version 0 and both
  // create the schema; the second waits up to the busy time-out.
  Transaction txn = TRY(Transaction::begin(db));
  TRY(migrate_and_verify(db, workspace_id));
  TRY(txn.commit());
  return db;
}

}  // namespace velmar::db
