// Bodies of `logout`, `session` and `snapshot`.
#include "account/session.h"
#include "account/session_status.h"
#include "db/snapshot.h"
#include "db/workspace.h"
#include "app/commands.h"

namespace velmar {

Result<json> command_logout(AppContext& app, const Args&) {
  auto state = TRY(lock_workspace(app.lock));
  TRY(clear_session(*state));
  return json(nullptr);
}

Result<json> command_session(AppContext& app, const Args&) {
  auto state = TRY(lock_workspace(app.lock));
  json status = TRY(session_status(*state, !app.config.crm_service_origin.empty()));
  status["updater"] = app.config.updater.has_value();
  return status;
}

Result<JsonText> command_snapshot(AppContext& app, const Args&) {
  auto state = TRY(lock_workspace(app.lock));
  Account account = TRY(current_account(*state));
  db::WorkspaceDb workspace = TRY(db::open_workspace(state->data_dir, account.workspace));
  return JsonText{TRY(db::workspace_snapshot_text(workspace))};
}

}  // namespace velmar
