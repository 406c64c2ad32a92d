/*
 * Gives command bodies the signed-in account and its workspace, taken under the workspace lock.
 * lock_current_workspace_file takes the lock, reads the account, runs the optional check, then
 * takes the workspace folder's lock. open_current_workspace adds the database open on top of it.
 * open_unless_damaged decides whether a locked file is opened or kept as bytes.
 * signed_in_administrator holds the lock only while it reads, so a caller that waits afterwards
 * compares accounts with require_same_account.
 */
#include "app/current_workspace.h"

#include "backup/backup.h"
#include "db/database_file.h"

namespace velmar {

Result<CurrentWorkspaceFile> lock_current_workspace_file(AppContext& app,
                                                         const std::function<Status(const Account&)>& check) {
  auto state = TRY(lock_workspace(app.lock));
  Account account = TRY(current_account(*state));
  // The check runs before the folder lock is taken, so a refused account is turned away without
  // touching the folder.
  if (check) TRY(check(account));
  std::filesystem::path file = db::workspace_file(state->data_dir, account.workspace);
  db::FolderLock folder = TRY(backup::lock_workspace_folder(file));
  return CurrentWorkspaceFile{std::move(state), std::move(account), std::move(folder), std::move(file)};
}

Result<CurrentWorkspace> open_current_workspace(AppContext& app, const std::function<Status(const Account&)>& check) {
  auto current = TRY(lock_current_workspace_file(app, check));
  db::WorkspaceDb db = TRY(db::open_workspace(current.state->data_dir, current.account.workspace));
  return CurrentWorkspace{std::move(current.state), std::move(current.account), std::move(current.folder),
                          std::move(db)};
}

Result<std::optional<db::WorkspaceDb>> open_unless_damaged(const CurrentWorkspaceFile& current) {
  if (db::has_journal_or_wal(current.file)) return std::nullopt;
  auto opened = db::open_workspace(current.state->data_dir, current.account.workspace);
  if (opened) return std::optional<db::WorkspaceDb>(std::move(*opened));
  // Only a busy file is passed on as an error. Any other failure to open counts as damaged, and
  // the caller keeps the file's bytes instead.
  if (opened.error().kind == ErrorKind::busy) return std::unexpected(std::move(opened.error()));
  return std::nullopt;
}

Result<Account> signed_in_administrator(AppContext& app, std::string* installation_id) {
  auto state = TRY(lock_workspace(app.lock));
  Account account = TRY(current_account(*state));
  TRY(require_administrator(account));
  if (installation_id) *installation_id = state->installation_id;
  return account;
}

Status require_same_account(const Account& before, const Account& now, const char* text) {
  if (now.workspace != before.workspace || now.user != before.user) return fail(text);
  return {};
}

}  // namespace velmar
