// Bodies of the commands that change and exchange sales records.
#include "account/session.h"
#include "actions/actions.h"
#include "app/commands.h"
#include "app/current_workspace.h"
#include "base/text.h"
#include "db/snapshot.h"
#include "platform/blocking.h"
#include "platform/dialogs.h"
#include "platform/platform.h"
#include "sales/csv_export.h"
#include "sales/csv_import.h"

namespace velmar {

Result<json> command_change(AppContext& app, const Args& args) {
  std::string action = TRY(args.text("action"));
  json input = TRY(args.any("input"));
  auto current = TRY(open_current_workspace(app));
  return json(TRY(sales::apply_sales_action(current.db, action, input)));
}

Result<json> command_import_csv(AppContext& app, const Args& args) {
  std::string kind = TRY(args.text("kind"));
  json records = TRY(args.array("records"));
  auto current = TRY(open_current_workspace(app));
  return json(TRY(sales::import_csv_records(current.db, kind, records)));
}

// Asks where to save before it takes the lock, so that other commands run
// while the dialog is open; then reads the workspace and writes the file
// under the lock.
Result<json> command_export_csv(AppContext& app, const Args& args) {
  std::string kind_name = TRY(args.text("kind"));
  const sales::CsvKind* kind = TRY(sales::csv_kind(kind_name));
  FileDialogs& dialogs = app.platform.dialogs;
  std::string default_name = sales::csv_default_file_name(*kind);
  auto path = TRY(run_blocking(app.platform.blocking, [&dialogs, &default_name] {
    return dialogs.save_file(FileFilter{"CSV spreadsheet", "csv"}, default_name, OverwritePrompt::ask);
  }));
  if (!path) return json(nullptr);
  TRY(sales::check_csv_extension(*path));

  auto current = TRY(open_current_workspace(app));
  json snapshot = TRY(db::workspace_snapshot(current.db));
  // Closed, and the workspace folder's lock let go: the chosen file may lie
  // on a disk that does not answer, and other instances' restores wait for
  // that lock. This instance's lock stays held while the file is written.
  current.db = db::WorkspaceDb();
  current.folder.release();
  std::string text = TRY(sales::csv_file_text(*kind, snapshot));
  TRY(sales::replace_file(*path, text));
  // The path as the page shows it: bytes that are not UTF-8 become U+FFFD.
  return json(utf8_with_replacement(path->native()));
}

}  // namespace velmar
