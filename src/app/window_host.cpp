// The window program's front end: wires the platform's window to the
// dispatcher. Page messages arrive on the main thread; synchronous commands
// answer there, asynchronous ones from the worker pool (the window queues
// their answers back to the main thread).
#include "app/window_host.h"

#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include "account/app_state.h"
#include "app/app.h"
#include "app/dispatcher.h"
#include "app/setup.h"
#include "base/json.h"
#include "config/assets.h"
#include "config/config.h"
#include "platform/gtk_dialogs.h"
#include "platform/gtk_main_thread.h"
#include "platform/gtk_window.h"
#include "platform/update_process.h"
#include "platform/window_commands.h"

namespace velmar {
namespace {

constexpr const char* kTitle = "Velmar CRM & Sales Management";
constexpr const char* kProductName = "Velmar CRM";

class WindowHost {
 public:
  WindowHost(const AppConfig& config, std::unique_ptr<WorkspaceLock> lock, const std::filesystem::path& data_dir,
             UpdateFacility& updates, WindowTestHook* hook)
      : hook_(hook),
        data_dir_(data_dir),
        app_(config, std::move(lock), FrontEnd{dialogs_, updates, &closing_}),
        window_(WindowSettings{kTitle, kProductName, data_dir / "webview", &embedded_assets(),
                               content_security_policy(app_.config(), embedded_assets().script_hashes),
                               app_.platform().browser, hook},
                dialogs_, [this](std::string_view text, bool ours, PageCall* call) { on_message(text, ours, call); }) {}

  int run() {
    // Once the window is up: the main loop runs this after drawing it.
    g_idle_add(
        [](gpointer data_dir) -> gboolean {
          start_partial_backup_cleanup(*static_cast<const std::filesystem::path*>(data_dir));
          return G_SOURCE_REMOVE;
        },
        &data_dir_);
    std::string failure;
    int status = window_.run(&failure);
    closing_ = true;
    dialogs_.close_all();
    if (!failure.empty()) {
      std::fprintf(stderr, "%s\n", start_failure_text(Error{failure}).c_str());
      return kStartFailureExit;
    }
    return status;
  }

 private:
  void on_message(std::string_view text, bool from_app_origin, PageCall* call) {
    auto answer = [call](const Reply& reply) { answer_page_call(call, envelope_text(reply)); };
    if (!from_app_origin) return answer(std::unexpected(std::string("Origin not allowed.")));
    auto request = parse_request(text);
    if (!request) return answer(std::unexpected(std::move(request.error().text)));
    const std::string& name = request->name;

    if (is_framework_command(name)) {
      return answer(
          answer_framework_command(name, request->args, app_.config().version,
                                   [this](WindowOp op, const json& args) { return window_.perform(op, args); }));
    }
    bool known =
        invoke_for_envelope(app_.context(), name, std::move(request->args),
                            [call, hook = hook_, command = hook_ ? name : std::string()](std::string envelope) {
                              if (hook) hook->answered(command);
                              answer_page_call(call, std::move(envelope));
                            });
    if (!known) answer(std::unexpected(not_found_text(name)));
  }

  WindowTestHook* hook_;
  std::filesystem::path data_dir_;
  // Lent to the App and the window, so declared before them.
  GtkFileDialogs dialogs_;
  std::atomic<bool> closing_{false};
  App app_;
  GtkAppWindow window_;
};

}  // namespace

int run_window(const AppConfig& config, std::unique_ptr<WorkspaceLock> lock, WindowTestHook* hook) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s\n", start_failure_text(Error{"Cannot open the display."}).c_str());
    return kStartFailureExit;
  }
  std::filesystem::path data_dir;
  {
    auto state = lock->lock();
    if (!state) {
      std::fprintf(stderr, "%s\n", start_failure_text(state.error()).c_str());
      return kStartFailureExit;
    }
    data_dir = (*state)->data_dir;
  }
  // The update facility ends the program through the event loop, from any
  // thread; a restart replaces the process once the window and its workers
  // are gone.
  std::filesystem::path executable = own_executable().value_or("/proc/self/exe");
  SystemUpdateProcess process(executable, [] {
    queue_on_main_thread(
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  });
  UpdateFacility updates{process};
  int status;
  {
    WindowHost window(config, std::move(lock), data_dir, updates, hook);
    status = window.run();
  }
  if (process.restart_requested()) {
    auto restarted = process.exec_self();
    std::fprintf(stderr, "%s\n", restarted.error().text.c_str());
    return kStartFailureExit;
  }
  return status;
}

}  // namespace velmar
