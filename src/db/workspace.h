// Opening a workspace database: the one way into a workspace's records.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "db/sqlite.h"

namespace velmar::db {

// One open connection to one workspace database, owned by the command that
// opened it and closed before the workspace lock is released.
using WorkspaceDb = Db;

// The 75-byte batch run on every new workspace connection, before any
// transaction (foreign_keys is silently ignored inside one).
inline constexpr std::string_view kWorkspacePragmas =
    "PRAGMA foreign_keys=ON; PRAGMA synchronous=FULL; PRAGMA trusted_schema=OFF;";

inline constexpr const char* kIdentityText = "This file is not a compatible backup of this CRM workspace.";

// data_dir/workspaces/<sha256 hex of the workspace id>/velmarcrm.db
std::filesystem::path workspace_file(const std::filesystem::path& data_dir, std::string_view workspace_id);

// Opens the workspace database of `workspace_id` under `data_dir`, creating
// the folders (0700) and the file (0600) on first use, and brings it to schema
// version 4 and verifies its identity inside one BEGIN IMMEDIATE transaction.
// On failure nothing of this call's scripts remains in the file and no
// connection stays open; a created folder or empty file stays.
// Precondition: the caller holds the workspace lock.
Result<WorkspaceDb> open_workspace(const std::filesystem::path& data_dir, std::string_view workspace_id);

// Runs the pragmas of every workspace connection on `db`.
Status apply_workspace_pragmas(Db& db);

// Writes the one row of `workspace`.
Status insert_workspace_id(Db& db, std::string_view workspace_id);

// Succeeds when the database is at version 4 with application id 1447841106
// and its first `workspace` row equals `workspace_id` byte for byte; fails
// with kIdentityText otherwise, "Query returned no rows" without a row, or
// SQLite's message.
Status check_workspace_identity(Db& db, std::string_view workspace_id);

}  // namespace velmar::db
