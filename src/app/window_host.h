// The program's window: a GTK window holding the web view that shows the
// embedded interface at velmar://localhost, with the command bridge between
// the page and the dispatcher. Built only into the window programs.
#pragma once

#include <memory>
#include <string_view>

namespace velmar {

struct AppConfig;
class GtkAppWindow;
class WorkspaceLock;

// What a test build of the window program adds to it. The program itself
// has none (window_no_test_hook.cpp); velmar-crm-smoke carries the smoke
// test (testing/window_smoke_hook.cpp).
class WindowTestHook {
 public:
  virtual ~WindowTestHook() = default;
  // Once the window exists, before its event loop runs.
  virtual void start(GtkAppWindow& window) = 0;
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
