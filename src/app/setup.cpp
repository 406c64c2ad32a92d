#include "app/setup.h"

#include "account/store.h"
#include "backup/backup.h"
#include "platform/paths.h"

namespace velmar {

// The configuration's updater section is read by `crm_update` itself, per call.
Result<std::unique_ptr<WorkspaceLock>> app_setup(const AppConfig& /*config*/,
                                                 std::optional<std::filesystem::path> data_dir,
                                                 const std::optional<std::string>& machine_id) {
  // 1. Application data directory (always absolute: SQLite reads a relative
  //    "file:" name as a URI).
  std::filesystem::path dir = data_dir ? std::filesystem::absolute(*data_dir) : TRY(default_data_dir());
  // 2. Account store and installation id.
  AppState state = TRY(open_account_store(dir, machine_id));
  // Safety copies that a killed instance left unfinished.
  backup::remove_partial_backups(state.data_dir / "recovery");
  // 3. The workspace lock around the state.
  return std::make_unique<WorkspaceLock>(std::move(state));
}

std::string start_failure_text(const Error& error) { return "Velmar CRM could not start: " + error.text; }

}  // namespace velmar
