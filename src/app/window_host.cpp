// The window program's front end: wires the platform's window to the
// dispatcher. Page messages arrive on the main thread; synchronous commands
// answer there, asynchronous ones from the worker pool (the window queues
// their answers back to the main thread).
#include "app/window_host.h"

#include <gtk/gtk.h>

#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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

#ifdef VELMAR_WINDOW_TEST_HOOKS
// Wall-clock time (Unix milliseconds) at which the first `session` reply was
// handed to the page, or -1 before it; the start-up benchmark subtracts the
// time it launched the program.
std::atomic<std::int64_t> g_first_session_at_ms{-1};

std::int64_t unix_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The test build velmar-crm-smoke only (never the program itself): once the page has loaded, wait
// for the interface to render, call `session` through the page's bridge,
// switch to the dark theme on the first start, print what came back with the
// window's geometry and theme, save a screenshot and close the window.
constexpr const char* kSmokeScript = R"js(
  const start = Date.now();
  while (!document.querySelector('#root *')) {
    if (Date.now() - start > 20000) throw new Error('the interface did not render');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  // Replies arrive as the envelope's text.
  const reply = JSON.parse(await window.webkit.messageHandlers.velmar.postMessage({cmd: 'session', args: {}}));
  const refused = JSON.parse(await window.webkit.messageHandlers.velmar.postMessage({cmd: 'plugin:updater|check', args: {}}));
  const runs = Number(localStorage.getItem('velmar.smoke.runs') || 0);
  // The first start switches to the dark theme; later ones start in it. The
  // version call, sent after the theme's, returns once the window has it.
  const startTheme = document.documentElement.getAttribute('data-theme');
  if (runs === 0) {
    [...document.querySelectorAll('.theme-switch button')].find((b) => b.textContent.includes('Dark')).click();
    await window.webkit.messageHandlers.velmar.postMessage({cmd: 'plugin:app|version', args: {}});
  }
  const nest = (depth) => {
    let value = [];
    for (let i = 1; i < depth; i++) value = [value];
    return value;
  };
  const nested = JSON.parse(await window.webkit.messageHandlers.velmar.postMessage({cmd: 'session', args: {a: nest(600)}}));
  const after = JSON.parse(await window.webkit.messageHandlers.velmar.postMessage({cmd: 'session', args: {}}));
  // The snapshot's reply read at the app path: the command's own answer
  // (nobody is signed in); refused without the bridge's header or as a GET.
  const read = async (init) => {
    try {
      const response = await fetch('/bridge/snapshot', init);
      return response.ok ? JSON.parse(new TextDecoder().decode(await response.arrayBuffer())) : {status: response.status};
    } catch (error) {
      return {refused: true};
    }
  };
  const bridged = await read({method: 'POST', headers: {'Velmar-Bridge': '1'}});
  const unmarked = await read({method: 'POST'});
  const fetched = await read({headers: {'Velmar-Bridge': '1'}});
  window.location.assign('https://example.invalid/elsewhere');
  await new Promise((resolve) => setTimeout(resolve, 300));
  const stayed = window.location.href;
  localStorage.setItem('velmar.smoke.runs', String(runs + 1));
  return JSON.stringify({reply, refused, nested, alive: 'ok' in after, bridged, unmarked, fetched, runs, startTheme, stayed, title: document.title,
                         text: document.body.innerText.slice(0, 400)});
)js";
#endif

class WindowHost {
 public:
  WindowHost(const AppConfig& config, std::unique_ptr<WorkspaceLock> lock, const std::filesystem::path& data_dir,
             UpdateFacility& updates)
      : app_(config, std::move(lock), FrontEnd{dialogs_, updates, &closing_}),
        window_(WindowSettings{kTitle, kProductName, data_dir / "webview", &embedded_assets(),
                               content_security_policy(app_.config(), embedded_assets().script_hashes),
                               app_.platform().browser},
                dialogs_, [this](std::string_view text, bool ours, PageCall* call) { on_message(text, ours, call); }) {}

  int run() {
    std::string failure;
#ifdef VELMAR_WINDOW_TEST_HOOKS
    if (const char* screenshot = std::getenv("VELMAR_WINDOW_SMOKE_TEST")) {
      window_.start_smoke_test(kSmokeScript, screenshot,
                               [] { return json{{"first_session_at_ms", g_first_session_at_ms.load()}}; });
    }
    // A benchmark's script (web/bench/webkit-lists.mjs), read from a file.
    if (const char* bench = std::getenv("VELMAR_WINDOW_BENCH_SCRIPT")) {
      std::ifstream in(bench);
      std::ostringstream script;
      script << in.rdbuf();
      window_.start_bench(script.str());
    }
#endif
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
      auto op = window_op(name);
      if (!op) return answer(std::unexpected(framework_refusal_text(name)));
      if (*op == WindowOp::version) return answer(json(app_.config().version));
      return answer(window_.perform(*op, request->args));
    }
#ifdef VELMAR_WINDOW_TEST_HOOKS
    bool first_session = name == "session";
#else
    constexpr bool first_session = false;
#endif
    bool known = invoke_for_envelope(app_.context(), name, std::move(request->args),
                                     [call, first_session](std::string envelope) {
#ifdef VELMAR_WINDOW_TEST_HOOKS
                                       std::int64_t none = -1;
                                       if (first_session) g_first_session_at_ms.compare_exchange_strong(none, unix_ms());
#else
                                       (void)first_session;
#endif
                                       answer_page_call(call, std::move(envelope));
                                     });
    if (!known) answer(std::unexpected(not_found_text(name)));
  }

  // Lent to the App and the window, so declared before them.
  GtkFileDialogs dialogs_;
  std::atomic<bool> closing_{false};
  App app_;
  GtkAppWindow window_;
};

}  // namespace

int run_window(const AppConfig& config, std::unique_ptr<WorkspaceLock> lock) {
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
    queue_on_main_thread([](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  });
  UpdateFacility updates{process};
  int status;
  {
    WindowHost window(config, std::move(lock), data_dir, updates);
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
