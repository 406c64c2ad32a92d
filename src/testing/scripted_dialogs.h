// The file dialogs of the test host and the in-process harnesses: answers
// scripted in advance, every dialog shown recorded.
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "base/json.h"
#include "platform/dialogs.h"

namespace velmar {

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
