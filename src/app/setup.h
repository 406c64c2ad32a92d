// Start-up: the setup step that runs once before the event loop, and the
// exit texts of a failed start.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "account/app_state.h"
#include "base/error.h"
#include "config/config.h"

namespace velmar {

inline constexpr int kStartFailureExit = 101;

// Resolves the data directory (when `data_dir` is none), clears what killed
// restores left beside its workspaces (finishing a restore that was decided),
// opens the account store with the machine identity, and puts the AppState
// behind a new workspace lock. The first failing step ends it.
Result<std::unique_ptr<WorkspaceLock>> app_setup(const AppConfig& config, std::optional<std::filesystem::path> data_dir,
                                                 const std::optional<std::string>& machine_id);

// Removes what killed backups and safety copies left (the partial files and
// markers in `data_dir`'s "recovery", and what the markers name) on a thread
// of its own that nothing waits for: a marker may name a folder on a mount
// that does not answer, and neither the start nor the program's end waits on
// a folder of the user's. Called once the program answers (its window is up,
// or the test host listens).
void start_partial_backup_cleanup(const std::filesystem::path& data_dir);

// "Velmar CRM could not start: " + the error's text.
std::string start_failure_text(const Error& error);

}  // namespace velmar
