// The real application core on a temporary data directory, driven through the
// command dispatcher as the window drives it.
#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/store.h"
#include "app/app.h"
#include "app/dispatcher.h"
#include "app/setup.h"
#include "config/config.h"
#include "platform/platform.h"
#include "support.h"
#include "testing/recorded_update_process.h"
#include "testing/scripted_dialogs.h"

namespace velmar::testing {

class AppHarness {
 public:
  // `dialogs` replaces the scripted dialogs when given.
  explicit AppHarness(AppConfig config = {}, std::string machine_id = "test-machine", FileDialogs* dialogs = nullptr) {
    auto lock = app_setup(config, dir_.path() / "data", machine_id);
    if (!lock) throw std::runtime_error(lock.error().text);
    app_ = std::make_unique<App>(std::move(config), std::move(*lock), FrontEnd{dialogs ? *dialogs : dialogs_, updates_},
                                 PoolSizes{2, 1});
  }

  // Invokes a command and waits for its one answer.
  Reply call(std::string_view name, const json& args = json::object()) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto answer = promise->get_future();
    if (!invoke_handler(app_->context(), name, args, [promise](Reply reply) { promise->set_value(std::move(reply)); }))
      return std::unexpected(not_found_text(name));
    return answer.get();
  }

  // The state as a command body sees it under the lock.
  WorkspaceLock::Guard hold() {
    auto held = lock_workspace(app_->lock());
    if (!held) throw std::runtime_error(held.error().text);
    return std::move(*held);
  }

  AppContext& app() { return app_->context(); }
  WorkspaceLock& lock() { return app_->lock(); }
  std::filesystem::path data_dir() const { return dir_.path() / "data"; }

 private:
  TempDir dir_;
  ScriptedDialogs dialogs_;
  RecordedUpdateProcess update_process_;
  UpdateFacility updates_{update_process_};
  std::unique_ptr<App> app_;
};

// Runs the command `body` with `args` as another instance on the data
// folder `data_dir` runs it: an App of its own on the account store there
// (`machine_id` its machine), whose file dialogs answer `answers`. For a
// child that a test holds at its system calls (run_traced): 0 when the
// command succeeds, 1 when it fails, 2 when the store does not open.
inline int run_as_another_instance(const std::filesystem::path& data_dir, const std::string& machine_id,
                                   std::vector<std::optional<std::filesystem::path>> answers, CommandBody body,
                                   const json& args) {
  auto state = open_account_store(data_dir, machine_id);
  if (!state) return 2;
  ScriptedDialogs dialogs;
  dialogs.queue_answers(std::move(answers));
  RecordedUpdateProcess process;
  UpdateFacility updates{process};
  App other(AppConfig{}, std::make_unique<WorkspaceLock>(std::move(*state)), FrontEnd{dialogs, updates},
            PoolSizes{1, 1});
  return body(other.context(), Args(args, "command")) ? 0 : 1;
}

}  // namespace velmar::testing
