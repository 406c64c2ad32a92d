// Backup files of a workspace database.
//
// Placeholder until the backup module lands: it declares the one function
// that the update command needs, weakly, so that the program links without
// its definition. The backup module's own header replaces this file whole.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace velmar::db {
class Db;
}

// Tests that need a real safety copy skip while this is defined.
#define VELMAR_WRITE_BACKUP_PENDING 1

namespace velmar::backup {

// Copies the live database into a new file at `destination` and keeps it only
// once it validates as a backup of `workspace_id`; on failure the new file is
// removed. Never replaces an existing file.
[[gnu::weak]] Status write_backup(db::Db& live, const std::filesystem::path& destination,
                                  std::string_view workspace_id);

}  // namespace velmar::backup
