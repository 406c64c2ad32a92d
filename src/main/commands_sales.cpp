// Bodies of the commands that change and exchange sales records.
#include "account/session.h"
#include "db/workspace.h"
#include "main/commands.h"
#include "sales/actions.h"

namespace velmar {

Result<json> command_change(AppContext& app, const Args& args) {
  std::string action = TRY(args.text("action"));
  json input = TRY(args.any("input"));
  auto state = TRY(lock_workspace(app.lock));
  Account account = TRY(current_account(*state));
  db::WorkspaceDb workspace = TRY(db::open_workspace(state->data_dir, account.workspace));
  return json(TRY(sales::apply_sales_action(workspace, action, input)));
}

}  // namespace velmar
