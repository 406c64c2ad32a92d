// The program's window: a GTK window holding the web view that shows the
// embedded interface at velmar://localhost, with the command bridge between
// the page and the dispatcher. Built only into the window programs.
#pragma once

#include <memory>
#include <string_view>

#include "platform/gtk_window.h"

namespace velmar {

struct AppConfig;
class WorkspaceLock;

// What a test build of the window program adds to it: the window's
// extension, and a look at the commands asked and answered. The program itself has
// none (window_no_test_hook.cpp); velmar-crm-smoke carries the smoke test
// and the benchmarks' hook (testing/window_smoke_hook.cpp).
class WindowTestHook : public WindowExtension {
 public:
  // As a command of the page is received, before its body runs; main thread.
  virtual void asked(std::string_view command) = 0;
  // As a command's answer is handed to the page; on any thread.
  virtual void answered(std::string_view command) = 0;
};

// The hook of this program: defined once in each window program's own file.
WindowTestHook* window_test_hook();

// Opens the display, shows the window "main" and runs the event loop until
// the window closes. Returns the process exit status; a display that cannot
// be opened ends start-up with the start-failure text and status.
int run_window(const AppConfig& config, std::unique_ptr<WorkspaceLock> lock, WindowTestHook* hook = nullptr);

}  // namespace velmar
