/*
 * Measures the window program while a benchmark page drives it. add_to_content comes first: it
 * injects the benchmark script and the velmarBench message handler. window_made then stores the
 * window and view and routes every poll of the default main context through timed_poll, which
 * reaches this bench through the file-level `measured`. asked and answered bracket each snapshot
 * command to time its build. on_message acts on each text the page posts: it resets or prints the
 * stall maxima, prints the peak memory of child processes read from /proc, resizes the window,
 * saves screenshots, or prints a final result and closes the window.
 */
#include "testing/window_bench.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "base/json.h"

namespace velmar {
namespace {

// Reads a whole /proc file into a string; a file that cannot be opened, such as that of a process
// that has already exited, gives an empty string.
std::string read_proc_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The peak resident memory (kB) of each process this one started: the web
// view's web and network processes.
json child_peak_memory() {
  json peaks = json::array();
  std::error_code error;
  // Each thread's own children file lists the processes that thread started, so every thread is
  // scanned; the error code keeps a missing task directory from throwing.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::string children = read_proc_file(task.path() / "children");
    std::istringstream ids(children);
    std::string id;
    while (ids >> id) {
      std::istringstream status(read_proc_file(std::filesystem::path("/proc") / id / "status"));
      std::string line, name;
      // The peak stays -1 when the status text has no VmHWM line, as when it came back empty.
      long peak = -1;
      while (std::getline(status, line)) {
        // Skips the five characters of "Name:" and the blanks after them.
        if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
        // Skips "VmHWM:"; strtol passes over the blanks and stops at the unit, so "VmHWM:   20480
        // kB" gives 20480.
        if (line.rfind("VmHWM:", 0) == 0) peak = std::strtol(line.c_str() + 6, nullptr, 10);
      }
      peaks.push_back(json{{"process", name}, {"peak_kb", peak}});
    }
  }
  return peaks;
}

// The bench whose main-loop passes timed_poll measures (one window a process).
WindowBench* measured = nullptr;

}  // namespace

gint WindowBench::timed_poll(GPollFD* fds, guint count, gint timeout) {
  WindowBench* bench = measured;
  // A pass runs from the last poll's return to this entry. woke_ is zero before the first poll, so
  // nothing is counted then. A return at 1000 µs and a re-entry at 13500 µs make a pass of 12500
  // µs.
  if (bench->woke_) bench->longest_pass_ = std::max(bench->longest_pass_, g_get_monotonic_time() - bench->woke_);
  gint ready = g_poll(fds, count, timeout);
  // Stamped after g_poll returns, so time spent waiting in poll never counts as a pass.
  bench->woke_ = g_get_monotonic_time();
  return ready;
}

void WindowBench::asked(std::string_view command) {
  if (command == "snapshot") snapshot_asked_ = g_get_monotonic_time();
}

void WindowBench::answered(std::string_view command) {
  // An answer to another command, or with no pending stamp, is ignored; clearing the stamp keeps a
  // repeated answer from counting twice.
  if (command != "snapshot" || !snapshot_asked_) return;
  longest_build_ = std::max(longest_build_, g_get_monotonic_time() - snapshot_asked_);
  snapshot_asked_ = 0;
}

void WindowBench::add_to_content(WebKitUserContentManager* content) {
  // Injected at document start in the top frame only, so the benchmark runs before the page's own
  // scripts.
  WebKitUserScript* script = webkit_user_script_new(script_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // The unary plus turns the capture-free lambda into a plain function pointer for G_CALLBACK; the
  // text is freed after on_message returns.
  auto on_result = +[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    static_cast<WindowBench*>(self)->on_message(text);
    g_free(text);
  };
  // The signal detail must match the handler name registered on the next line.
  g_signal_connect(content, "script-message-received::velmarBench", G_CALLBACK(on_result), this);
  webkit_user_content_manager_register_script_message_handler(content, "velmarBench");
  // 900 seconds is the 15-minute limit; _Exit ends the process at once, without destructors.
  g_timeout_add_seconds(
      900,
      [](gpointer) -> gboolean {
        std::fprintf(stderr, "window bench: timed out\n");
        std::_Exit(3);
      },
      nullptr);
}

void WindowBench::window_made(GtkWindow* window, WebKitWebView* view) {
  window_ = window;
  view_ = view;
  // timed_poll gets no user data, so it finds the bench through this pointer, which is set before
  // the poll function is installed.
  measured = this;
  g_main_context_set_poll_func(g_main_context_default(), timed_poll);
}

// The page goes on after "checkpoint NAME" (prints the peak memory so far),
// "resize WIDTH HEIGHT" and "screenshot FILE.png"; anything else is its
// result, and the window closes.
void WindowBench::on_message(const char* text) {
  std::string_view said(text);
  if (said == "stall begin") {
    // Only the maxima restart; woke_ keeps its stamp so the current pass still counts.
    longest_pass_ = 0;
    longest_build_ = 0;
  } else if (said.starts_with("stall end ")) {
    // Microseconds to milliseconds: 12500 becomes 12.5.
    json stall{{"pass_ms", static_cast<double>(longest_pass_) / 1000},
               {"build_ms", static_cast<double>(longest_build_) / 1000}};
    // text + 10 skips "stall end ", leaving the name.
    std::printf("stall %s: %s\n", text + 10, dump_compact(stall).c_str());
  } else if (said.starts_with("checkpoint ")) {
    std::printf("memory at %s: %s\n", text + 11, dump_compact(child_peak_memory()).c_str());
  } else if (said.starts_with("resize ")) {
    int width = 0, height = 0;
    // Only a text with two integers resizes; anything else is ignored.
    if (std::sscanf(text + 7, "%d %d", &width, &height) == 2) gtk_window_resize(window_, width, height);
  } else if (said.starts_with("screenshot ")) {
    auto on_snapshot = +[](GObject* source, GAsyncResult* result, gpointer file) {
      cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
      if (!surface || cairo_surface_write_to_png(surface, static_cast<char*>(file)) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "window bench: no screenshot %s\n", static_cast<char*>(file));
      }
      if (surface) cairo_surface_destroy(surface);
      g_free(file);
    };
    // The file name after "screenshot " is copied because text is freed when this handler returns;
    // the callback frees the copy.
    webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 on_snapshot, g_strdup(text + 11));
  } else {
    // Any other text is the final result: it is printed with the memory peaks, then the window
    // closes.
    std::printf("bench: %s\nmemory: %s\n", text, dump_compact(child_peak_memory()).c_str());
    gtk_window_close(window_);
  }
  std::fflush(stdout);
}

}  // namespace velmar
