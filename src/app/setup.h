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

// Resolves the data directory (when `data_dir` is none), opens the account
// store with the machine identity, and puts the AppState behind a new
// workspace lock. The first failing step ends it.
Result<std::unique_ptr<WorkspaceLock>> app_setup(const AppConfig& config, std::optional<std::filesystem::path> data_dir,
                                                 const std::optional<std::string>& machine_id);

// "Velmar CRM could not start: " + the error's text.
std::string start_failure_text(const Error& error);

}  // namespace velmar
