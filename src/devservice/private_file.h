// Replacing a small private file whole: the new text goes to "NAME.tmp",
// created 0600 from the start, and takes the file's name only once written
// and synced.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace velmar::devservice {

// Writes `bytes` to `file` through `file`.tmp (mode 0600, never a leftover
// file's mode), then renames it over `file`. On failure the temporary is
// removed and `file` is left as it was.
Status replace_private_file(const std::filesystem::path& file, std::string_view bytes);

// A look at the temporary file while it exists, for tests: `probe` is called
// with its path once its bytes are written (or the writing failed), before it
// takes the file's name or is removed. None by default; nullptr removes it.
using TemporaryFileProbe = void (*)(const std::filesystem::path& temp);
void set_temporary_file_probe(TemporaryFileProbe probe);

}  // namespace velmar::devservice
