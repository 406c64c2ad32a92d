/*
 * Each dialog call goes through next, which takes the mutex, records the dialog in shown_ and pops
 * the front queued answer. Answers are therefore used in the order they were queued.
 */
#include "testing/scripted_dialogs.h"

namespace velmar {

void ScriptedDialogs::queue_answers(std::vector<std::optional<std::filesystem::path>> answers) {
  std::lock_guard held(mutex_);
  // New answers go after any that are still queued.
  for (auto& a : answers) answers_.push_back(std::move(a));
}

json ScriptedDialogs::shown() const {
  std::lock_guard held(mutex_);
  return shown_;
}

std::optional<std::filesystem::path> ScriptedDialogs::next(json record) {
  std::lock_guard held(mutex_);
  shown_.push_back(std::move(record));
  // The dialog is recorded even when it is cancelled for lack of an answer.
  if (answers_.empty()) return std::nullopt;
  auto answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

std::optional<std::filesystem::path> ScriptedDialogs::open_file(const FileFilter& filter) {
  return next({{"kind", "open"}, {"filter", filter.name}, {"extension", filter.extension}});
}

std::optional<std::filesystem::path> ScriptedDialogs::save_file(const FileFilter& filter,
                                                                const std::string& default_name,
                                                                OverwritePrompt prompt) {
  return next({{"kind", "save"},
               {"filter", filter.name},
               {"extension", filter.extension},
               {"defaultName", default_name},
               {"overwritePrompt", prompt == OverwritePrompt::ask}});
}

}  // namespace velmar
