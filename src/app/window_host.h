// The program's window: a GTK window holding the web view that shows the
// embedded interface at velmar://localhost, with the command bridge between
// the page and the dispatcher. Built only into velmar-crm.
#pragma once

#include <memory>

namespace velmar {

struct AppConfig;
class WorkspaceLock;

// Opens the display, shows the window "main" and runs the event loop until
// the window closes. Returns the process exit status; a display that cannot
// be opened ends start-up with the start-failure text and status.
int run_window(const AppConfig& config, std::unique_ptr<WorkspaceLock> lock);

}  // namespace velmar
