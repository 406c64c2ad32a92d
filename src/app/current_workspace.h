// What most command bodies begin with: the workspace lock, the signed-in
// account, and that account's workspace database.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "account/session.h"
#include "app/dispatcher.h"
#include "db/database_file.h"
#include "db/workspace.h"

namespace velmar {

inline constexpr const char* kWorkspaceChanged = "Workspace changed; retry.";

// The workspace of the signed-in account, open under the workspace lock.
// Members are destroyed in reverse order: the connection closes before the
// lock is released.
struct CurrentWorkspace {
  WorkspaceLock::Guard state;
  Account account;
  db::FolderLock folder;
  db::WorkspaceDb db;
};

// Takes the lock, reads the saved account ("Sign in to your CRM workspace."
// without one), runs `check` on it when given (an administrator, the same
// account as before), takes the shared lock of its workspace's folder, which
// other instances' restores wait for (finishing first a restore that another
// instance decided and did not finish, see backup::lock_workspace_folder),
// and opens its workspace.
Result<CurrentWorkspace> open_current_workspace(AppContext& app,
                                                const std::function<Status(const Account&)>& check = {});

// The workspace file of the signed-in account under the workspace lock, not
// yet opened: for the commands that must reach a workspace file that no
// longer opens (a restore replaces it, an update keeps its bytes).
struct CurrentWorkspaceFile {
  WorkspaceLock::Guard state;
  Account account;
  db::FolderLock folder;  // released by a restore, which takes it exclusive
  std::filesystem::path file;
};

// As open_current_workspace, without the open.
Result<CurrentWorkspaceFile> lock_current_workspace_file(AppContext& app,
                                                         const std::function<Status(const Account&)>& check = {});

// Opens the workspace of `current` unless its file is to be taken as bytes:
// none when a journal or WAL lies beside it (an open would apply it before
// its bytes could be kept) or when it does not open as this workspace. A
// file that another connection keeps busy fails with "database is locked".
Result<std::optional<db::WorkspaceDb>> open_unless_damaged(const CurrentWorkspaceFile& current);

// What a command for administrators begins with: takes the lock, reads the
// saved account and requires an administrator's; the lock is let go on
// return, so a command that then waits (a dialog, a network call) compares
// the account again when it takes the lock back (require_same_account).
// `installation_id` receives the installation's id when given.
Result<Account> signed_in_administrator(AppContext& app, std::string* installation_id = nullptr);

// For a command that let go of the lock between two steps (a dialog, a
// network call): succeeds when `now` is the same workspace and user as
// `before`, else fails with `text`.
Status require_same_account(const Account& before, const Account& now, const char* text = kWorkspaceChanged);

}  // namespace velmar
