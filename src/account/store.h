// The account store "account.sqlite": installation-wide settings in one
// table, and the installation id derived from the machine and a random id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "account/app_state.h"
#include "base/error.h"

namespace velmar {

inline constexpr const char* kDeviceIdentityUnavailable = "Device identity unavailable.";

// Opens (creating on first start) the account store in `data_dir`, which is
// created 0700 with its missing parents; the file is 0600. Stores a random
// version-4 UUID under "device" once, and computes the installation id from
// the stored id and `machine_id` (none: "Device identity unavailable.").
// Deleted content is overwritten (secure_delete), so that a removed or
// replaced saved sign-in leaves no token behind in the file.
// The connection is closed again on any failure.
Result<AppState> open_account_store(const std::filesystem::path& data_dir,
                                    const std::optional<std::string>& machine_id);

// The installation id: lowercase hex SHA-256 of a fixed prefix, the machine
// id, a separator and the stored random id. Never change the prefix or the
// separator: every saved sign-in is keyed by the result.
Result<std::string> device_identity(const std::optional<std::string>& machine_id, std::string_view random_id);

// INSERT OR REPLACE of one setting, committed when it returns; the number of
// rows changed.
Result<std::int64_t> put_setting(db::Db& store, std::string_view key, std::string_view value);

}  // namespace velmar
