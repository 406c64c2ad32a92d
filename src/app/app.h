// The application core that every front end runs: the configuration, the
// workspace lock around the application state, the worker and blocking
// pools, and the platform services the command bodies use. This is the only
// place that builds the pools and the platform; the window, the test host and
// the test harnesses each make theirs through it.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "app/dispatcher.h"
#include "config/config.h"
#include "platform/platform.h"
#include "platform/thread_pool.h"

namespace velmar {

class FileDialogs;
struct UpdateFacility;

// What a front end lends the core. Each must outlive the App: declare them
// before it, so that the pools are joined (running commands finish) before
// anything those commands use goes away.
struct FrontEnd {
  FileDialogs& dialogs;
  UpdateFacility& updates;
  // Set once the window has closed; none where nothing closes.
  const std::atomic<bool>* closing = nullptr;
};

struct PoolSizes {
  unsigned workers = 4;
  unsigned blocking = 4;
};

class App {
 public:
  // `lock` is what the setup step (app_setup) made.
  App(AppConfig config, std::unique_ptr<WorkspaceLock> lock, FrontEnd front_end, PoolSizes pools = {});
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // What command bodies are given; invoke_handler(app.context(), ...) runs one.
  AppContext& context() { return context_; }
  // The injected services; a front end may point the optional ones (browser,
  // CRM service, Google sign-in) at its own before the first command.
  Platform& platform() { return platform_; }
  WorkspaceLock& lock() { return *lock_; }
  const AppConfig& config() const { return config_; }

 private:
  AppConfig config_;
  std::unique_ptr<WorkspaceLock> lock_;
  Platform platform_;
  AppContext context_;
  // Declared last, so destroyed first: their threads are joined before the
  // state and the platform go away.
  ThreadPool workers_;
  ThreadPool blocking_;
};

}  // namespace velmar
