#include "app/current_workspace.h"

namespace velmar {

Result<CurrentWorkspace> open_current_workspace(AppContext& app, const std::function<Status(const Account&)>& check) {
  auto state = TRY(lock_workspace(app.lock));
  Account account = TRY(current_account(*state));
  if (check) TRY(check(account));
  db::WorkspaceDb db = TRY(db::open_workspace(state->data_dir, account.workspace));
  return CurrentWorkspace{std::move(state), std::move(account), std::move(db)};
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
