// Bodies of `logout`, `session` and `snapshot`.
#include "account/session.h"
#include "account/session_status.h"
#include "app/commands.h"
#include "app/current_workspace.h"
#include "db/snapshot.h"

namespace velmar {

// Clears the session while the workspace lock is held.
Result<json> command_logout(AppContext& app, const Args&) {
  auto state = TRY(lock_workspace(app.lock));
  TRY(clear_session(*state));
  return json(nullptr);
}

Result<json> command_session(AppContext& app, const Args&) {
  auto state = TRY(lock_workspace(app.lock));
  // The second argument is true only when a CRM service origin is configured; the updater flag is
  // added to the same object afterwards.
  json status = TRY(session_status(*state, !app.config.crm_service_origin.empty()));
  status["updater"] = app.config.updater.has_value();
  return status;
}

// Returns the snapshot already serialized, as JsonText rather than json.
Result<JsonText> command_snapshot(AppContext& app, const Args&) {
  auto current = TRY(open_current_workspace(app));
  return JsonText{TRY(db::workspace_snapshot_text(current.db))};
}

}  // namespace velmar
