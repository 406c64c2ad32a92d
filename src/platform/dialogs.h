// Native open and save file dialogs, one named filter of one extension each.
// The window provides GTK dialogs; tests script the answers.
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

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

// Answers dialogs from a queue: each dialog takes the next answer (a path, or
// none for a cancel); a dialog with no queued answer is cancelled. Records
// every dialog shown.
class ScriptedDialogs : public FileDialogs {
 public:
  void queue_answers(std::vector<std::optional<std::filesystem::path>> answers);
  // Dialogs shown so far: {"kind": "open"|"save", "filter": NAME, "extension": EXT}, and for a
  // save "defaultName": NAME and "overwritePrompt": true|false.
  json shown() const;

  std::optional<std::filesystem::path> open_file(const FileFilter& filter) override;
  std::optional<std::filesystem::path> save_file(const FileFilter& filter, const std::string& default_name,
                                                 OverwritePrompt prompt) override;

 private:
  std::optional<std::filesystem::path> next(json record);
  mutable std::mutex mutex_;
  std::deque<std::optional<std::filesystem::path>> answers_;
  json shown_ = json::array();
};

}  // namespace velmar
