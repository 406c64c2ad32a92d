// The window program's test hook, built into velmar-crm-smoke only (the
// window test and the benchmarks run it; the program itself never carries
// it). With VELMAR_WINDOW_SMOKE_TEST=PNG in the environment, the window runs
// the script below in the page once it has loaded, prints what it returned
// with the window's geometry and the time of the first `session` reply, saves
// a screenshot to PNG and closes; one that has not finished after a minute
// ends the process with status 3. With VELMAR_WINDOW_BENCH_SCRIPT=FILE, the
// page runs the script in FILE from its start (WindowBench).
#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "app/window_host.h"
#include "base/json.h"
#include "platform/gtk_window.h"
#include "testing/window_bench.h"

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
  // The snapshot's reply read at the app path, only by the page's own POST
  // with the bridge's header. The answer lists every chunk of the reply in
  // order (tag, 32-bit length, bytes) and leaves out the bytes of the chunks
  // a header names as held (the base64 of their tags); the page puts the
  // same reply together from the chunks it holds. A list that is not a whole
  // number of tags, or not base64, names none. A request's body is never
  // read: one that WebKit cannot hand over (a Blob) is answered like any
  // other.
  const inChunks = async (named, init = {}) => {
    const headers = {'Velmar-Bridge': '1'};
    if (named) headers['Velmar-Held-Chunks'] = typeof named === 'string' ? named : btoa(String.fromCharCode(...named));
    const response = await fetch('/bridge/snapshot', {method: 'POST', headers, ...init});
    const bytes = new Uint8Array(await response.arrayBuffer());
    const chunks = [];
    let at = 0;
    while (at + 20 <= bytes.length) {
      const length = new DataView(bytes.buffer).getUint32(at + 16, true);
      chunks.push({tag: bytes.slice(at, at + 16), bytes: length ? bytes.slice(at + 20, at + 20 + length) : null});
      at += 20 + length;
    }
    return {status: response.status, chunks, read: at === bytes.length};
  };
  const refusal = async (init) => {
    try {
      return {status: (await fetch('/bridge/snapshot', init)).status};
    } catch (error) {
      return {refused: true};
    }
  };
  const unmarked = await refusal({method: 'POST'});
  const fetched = await refusal({headers: {'Velmar-Bridge': '1'}});
  const key = (tag) => String(Array.from(tag));
  const whole = await inChunks();
  const text = (answer, store = new Map()) =>
    new TextDecoder().decode(new Uint8Array(answer.chunks.flatMap((chunk) => Array.from(chunk.bytes || store.get(key(chunk.tag)) || []))));
  const bridged = JSON.parse(text(whole));
  const store = new Map(whole.chunks.map((chunk) => [key(chunk.tag), chunk.bytes]));
  const heldTags = new Uint8Array(whole.chunks.flatMap((chunk) => Array.from(chunk.tag)));
  const allHeld = await inChunks(heldTags);
  const malformed = [await inChunks(heldTags.subarray(1)), await inChunks('not base64!')];
  const blob = await inChunks(null, {body: new Blob([heldTags])});
  const chunks = {first: whole.status, read: whole.read && allHeld.read, count: whole.chunks.length > 0 && allHeld.chunks.length === whole.chunks.length,
                  carried: whole.chunks.every((chunk) => chunk.bytes), heldOmitted: allHeld.chunks.every((chunk) => !chunk.bytes),
                  rebuilt: text(allHeld, store) === text(whole), malformedCarried: malformed.every((answer) => answer.chunks.length > 0 && answer.chunks.every((chunk) => chunk.bytes)),
                  blob: blob.status === 200 && blob.read && blob.chunks.length === whole.chunks.length && blob.chunks.every((chunk) => chunk.bytes)};
  window.location.assign('https://example.invalid/elsewhere');
  await new Promise((resolve) => setTimeout(resolve, 300));
  const stayed = window.location.href;
  localStorage.setItem('velmar.smoke.runs', String(runs + 1));
  return JSON.stringify({reply, refused, nested, alive: 'ok' in after, bridged, unmarked, fetched, chunks, runs, startTheme, stayed, title: document.title,
                         text: document.body.innerText.slice(0, 400)});
)js";

// Runs kSmokeScript once the page has loaded, then reports and closes the
// window (see the top of this file).
class SmokeTest {
 public:
  // `extra`: members added to the window's report when it is printed.
  SmokeTest(std::string screenshot, std::function<json()> extra)
      : screenshot_(std::move(screenshot)), extra_(std::move(extra)) {}
  SmokeTest(const SmokeTest&) = delete;

  void window_made(GtkWindow* window, WebKitWebView* view) {
    window_ = window;
    g_timeout_add_seconds(
        60,
        [](gpointer) -> gboolean {
          std::fprintf(stderr, "window smoke test: timed out\n");
          std::_Exit(3);
        },
        nullptr);
    auto on_loaded = +[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
      if (event != WEBKIT_LOAD_FINISHED) return;
      webkit_web_view_call_async_javascript_function(view, kSmokeScript, -1, nullptr, nullptr, nullptr, nullptr,
                                                     on_result, self);
    };
    g_signal_connect(view, "load-changed", G_CALLBACK(on_loaded), this);
  }

  int exit_status() const { return exit_status_; }

 private:
  static void on_result(GObject* source, GAsyncResult* result, gpointer self) {
    auto* smoke = static_cast<SmokeTest*>(self);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
      std::fprintf(stderr, "window smoke test: %s\n", error->message);
      g_error_free(error);
      smoke->exit_status_ = 1;
      gtk_window_close(smoke->window_);
      return;
    }
    char* text = jsc_value_to_string(value);
    smoke->report_ = text;
    g_free(text);
    g_object_unref(value);
    webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(source), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 nullptr, on_snapshot, self);
  }

  static void on_snapshot(GObject* source, GAsyncResult* result, gpointer self) {
    auto* smoke = static_cast<SmokeTest*>(self);
    GtkWindow* window = smoke->window_;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    if (!surface || cairo_surface_write_to_png(surface, smoke->screenshot_.c_str()) != CAIRO_STATUS_SUCCESS) {
      std::fprintf(stderr, "window smoke test: no screenshot\n");
      smoke->exit_status_ = 1;
    }
    if (surface) cairo_surface_destroy(surface);
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    gboolean prefers_dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefers_dark, nullptr);
    json geometry = smoke->extra_ ? smoke->extra_() : json::object();
    geometry["width"] = width;
    geometry["height"] = height;
    geometry["decorated"] = static_cast<bool>(gtk_window_get_decorated(window));
    geometry["title"] = gtk_window_get_title(window);
    geometry["prefers_dark"] = prefers_dark != FALSE;
    std::printf("window: %s\npage: %s\n", dump_compact(geometry).c_str(), smoke->report_.c_str());
    std::fflush(stdout);
    gtk_window_close(window);
  }

  std::string screenshot_;
  std::function<json()> extra_;
  GtkWindow* window_ = nullptr;
  std::string report_;
  int exit_status_ = 0;
};

class TestHook final : public WindowTestHook {
 public:
  void add_to_content(WebKitUserContentManager* content) override {
    // A benchmark's script (web/bench/webkit-lists.mjs), read from a file.
    if (const char* bench = std::getenv("VELMAR_WINDOW_BENCH_SCRIPT")) {
      std::ifstream in(bench);
      std::ostringstream script;
      script << in.rdbuf();
      bench_ = std::make_unique<WindowBench>(script.str());
      bench_->add_to_content(content);
    }
  }
  void window_made(GtkWindow* window, WebKitWebView* view) override {
    if (bench_) bench_->window_made(window, view);
    const char* screenshot = std::getenv("VELMAR_WINDOW_SMOKE_TEST");
    if (!screenshot) return;
    smoke_ = std::make_unique<SmokeTest>(screenshot, [this] {
      return json{{"first_session_at_ms", first_session_at_ms_.load()}};
    });
    smoke_->window_made(window, view);
  }
  int exit_status() override { return smoke_ ? smoke_->exit_status() : 0; }
  void asked(std::string_view command) override {
    if (bench_) bench_->asked(command);
  }
  void answered(std::string_view command) override {
    std::int64_t none = -1;
    if (command == "session") first_session_at_ms_.compare_exchange_strong(none, unix_ms());
    if (bench_) bench_->answered(command);
  }

 private:
  std::unique_ptr<WindowBench> bench_;
  std::unique_ptr<SmokeTest> smoke_;
  // Wall-clock time (Unix milliseconds) at which the first `session` reply was
  // handed to the page, or -1 before it; the start-up benchmark subtracts the
  // time it launched the program.
  std::atomic<std::int64_t> first_session_at_ms_{-1};
};

}  // namespace

WindowTestHook* window_test_hook() {
  static TestHook hook;
  return &hook;
}

}  // namespace velmar
