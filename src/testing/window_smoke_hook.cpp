// The window smoke test, built into velmar-crm-smoke only (the window test
// and the start-up benchmark run it; the program itself never carries it).
// With VELMAR_WINDOW_SMOKE_TEST=PNG in the environment, the window runs the
// script below in the page, prints what it returned with the window's geometry
// and the time of the first `session` reply, saves a screenshot to PNG and
// closes. With VELMAR_WINDOW_BENCH_SCRIPT=FILE, the page runs the script in
// FILE from its start instead (GtkAppWindow::start_bench).
#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/window_host.h"
#include "base/json.h"
#include "platform/gtk_window.h"

namespace velmar {
namespace {

std::int64_t unix_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Once the page has loaded, wait for the interface to render, call `session` through the page's bridge,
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

class SmokeTest final : public WindowTestHook {
 public:
  void start(GtkAppWindow& window) override {
    // A benchmark's script (web/bench/webkit-lists.mjs), read from a file.
    if (const char* bench = std::getenv("VELMAR_WINDOW_BENCH_SCRIPT")) {
      std::ifstream in(bench);
      std::ostringstream script;
      script << in.rdbuf();
      window.start_bench(script.str());
    }
    const char* screenshot = std::getenv("VELMAR_WINDOW_SMOKE_TEST");
    if (!screenshot) return;
    window.start_smoke_test(kSmokeScript, screenshot, [this] {
      return json{{"first_session_at_ms", first_session_at_ms_.load()}};
    });
  }
  void answered(std::string_view command) override {
    std::int64_t none = -1;
    if (command == "session") first_session_at_ms_.compare_exchange_strong(none, unix_ms());
  }

 private:
  // Wall-clock time (Unix milliseconds) at which the first `session` reply was
  // handed to the page, or -1 before it; the start-up benchmark subtracts the
  // time it launched the program.
  std::atomic<std::int64_t> first_session_at_ms_{-1};
};

}  // namespace

WindowTestHook* window_test_hook() {
  static SmokeTest hook;
  return &hook;
}

}  // namespace velmar
