// The real application core on a temporary data directory, driven through the
// command dispatcher as the window drives it.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "config/config.h"
#include "app/dispatcher.h"
#include "app/setup.h"
#include "platform/dialogs.h"
#include "platform/platform.h"
#include "platform/recorded_update_process.h"
#include "platform/thread_pool.h"
#include "support.h"

namespace velmar::testing {

class AppHarness {
 public:
  // `dialogs` replaces the scripted dialogs when given.
  explicit AppHarness(AppConfig config = {}, std::string machine_id = "test-machine", FileDialogs* dialogs = nullptr)
      : config_(std::move(config)), platform_{blocking_, dialogs ? *dialogs : dialogs_, updates_} {
    auto lock = app_setup(config_, dir_.path() / "data", machine_id);
    if (!lock) throw std::runtime_error(lock.error().text);
    lock_ = std::move(*lock);
    app_ = std::make_unique<AppContext>(AppContext{*lock_, config_, workers_, platform_});
  }

  // Invokes a command and waits for its one answer.
  Reply call(std::string_view name, const json& args = json::object()) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto answer = promise->get_future();
    if (!invoke_handler(*app_, name, args, [promise](Reply reply) { promise->set_value(std::move(reply)); }))
      return std::unexpected(not_found_text(name));
    return answer.get();
  }

  // The state as a command body sees it under the lock.
  WorkspaceLock::Guard hold() {
    auto held = lock_workspace(*lock_);
    if (!held) throw std::runtime_error(held.error().text);
    return std::move(*held);
  }

  AppContext& app() { return *app_; }
  WorkspaceLock& lock() { return *lock_; }
  std::filesystem::path data_dir() const { return dir_.path() / "data"; }

 private:
  TempDir dir_;
  AppConfig config_;
  std::unique_ptr<WorkspaceLock> lock_;
  ThreadPool workers_{2};
  ThreadPool blocking_{1};
  ScriptedDialogs dialogs_;
  RecordedUpdateProcess update_process_;
  UpdateFacility updates_{update_process_};
  Platform platform_;
  std::unique_ptr<AppContext> app_;
};

}  // namespace velmar::testing
