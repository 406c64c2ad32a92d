// The window's file dialogs: GtkFileChooserNative shown on the main thread
// and awaited by the blocking-pool thread that asked.
#pragma once

#include <gtk/gtk.h>

#include <mutex>
#include <set>

#include "platform/dialogs.h"

namespace velmar {

class GtkFileDialogs : public FileDialogs {
 public:
  void set_parent(GtkWindow* parent) { parent_ = parent; }

  // When the window closes: answers every dialog shown or still to be shown
  // as cancelled, so that no command waits for a window that is gone. Main
  // thread, after the event loop has ended.
  void close_all();

  // Both wait for the user's answer; they must not be called on the main
  // thread (which shows the dialog), and answer none there.
  std::optional<std::filesystem::path> open_file(const FileFilter& filter) override;
  std::optional<std::filesystem::path> save_file(const FileFilter& filter, const std::string& default_name,
                                                 OverwritePrompt prompt) override;

 private:
  std::optional<std::filesystem::path> ask(GtkFileChooserAction action, const FileFilter& filter,
                                           const std::string& default_name, OverwritePrompt prompt);
  GtkWindow* parent_ = nullptr;
  std::mutex mutex_;
  bool closing_ = false;   // guarded by mutex_
  std::set<void*> shown_;  // requests with a dialog on screen; main thread only
};

}  // namespace velmar
