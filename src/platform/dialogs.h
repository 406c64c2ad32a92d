// Native open and save file dialogs, one named filter of one extension each.
// The window provides GTK dialogs; tests script the answers
// (testing/scripted_dialogs.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velmar {

struct FileFilter {
  std::string name;       // e.g. "CSV spreadsheet"
  std::string extension;  // without the dot, e.g. "csv"
};

// Whether a save dialog asks before the user picks a file that exists: yes
// where the command replaces the file (CSV export); no where it never does and
// refuses an existing one instead (backups).
enum class OverwritePrompt { ask, none };

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // An open dialog for one existing file; none when cancelled. Called on the
  // blocking pool, never with the workspace lock held.
  virtual std::optional<std::filesystem::path> open_file(const FileFilter& filter) = 0;
  // A save dialog proposing `default_name`; none when cancelled.
  virtual std::optional<std::filesystem::path> save_file(const FileFilter& filter, const std::string& default_name,
                                                         OverwritePrompt prompt) = 0;
};
}  // namespace velmar
