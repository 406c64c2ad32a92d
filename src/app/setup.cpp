#include "app/setup.h"

#include <system_error>
#include <thread>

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
  // What killed restores left is cleared, and a restore that was decided is
  // finished, before any command opens a workspace: the folder is the
  // program's own.
  backup::remove_restore_leftovers(dir / "workspaces");
  // 2. Account store and installation id.
  AppState state = TRY(open_account_store(dir, machine_id));
  // 3. The workspace lock around the state.
  return std::make_unique<WorkspaceLock>(std::move(state));
}

void start_partial_backup_cleanup(const std::filesystem::path& data_dir) {
  try {
    std::thread([data_dir] { backup::remove_partial_backups(data_dir / "recovery"); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: what is left waits for a later start.
  }
}

std::string start_failure_text(const Error& error) { return "Velmar CRM could not start: " + error.text; }

}  // namespace velmar
