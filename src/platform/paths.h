// Where the program keeps its data, and the machine's identity.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace velmar {

inline constexpr const char* kAppIdentifier = "com.velmar.crm.sales";

// $XDG_DATA_HOME (only when absolute) or $HOME/.local/share, joined with the
// application identifier. Fails when neither gives an absolute folder.
Result<std::filesystem::path> default_data_dir();

// The text of /etc/machine-id, else /var/lib/dbus/machine-id, without the
// trailing line end; none when neither holds a usable id (missing, empty or
// "uninitialized").
std::optional<std::string> read_machine_id();

}  // namespace velmar
