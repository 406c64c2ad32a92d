// File-system helpers for the application data directory: customer records
// and the saved sign-in must not be readable by other local users.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "base/error.h"

namespace velmar {

// The user-facing text of a file-system error ("Not a directory (os error 20)").
std::string os_error_text(const std::error_code& ec);
std::string os_error_text(int errno_value);

// Creates `dir` with its missing parents and sets `dir` itself to 0700
// (an existing folder is tightened; parents are left as they are).
Status ensure_private_dir(const std::filesystem::path& dir);

// Creates `file` empty with mode 0600 when it is missing and tightens an
// existing one to 0600. SQLite opens an empty file as a new database.
Status ensure_private_file(const std::filesystem::path& file);

}  // namespace velmar
