// The window benchmarks' side of the window (web/bench/webkit-lists.mjs),
// in the window program's test build only. The benchmark's script runs in
// every page at its start, before the page's own scripts; the text the page
// posts to the message handler "velmarBench" is printed as "bench: TEXT",
// followed by the peak resident memory of the web view's processes, and the
// window closes. "checkpoint NAME" prints only the memory so far, "resize
// WIDTH HEIGHT" resizes the window, "screenshot FILE" saves the view as a PNG
// file. "stall begin" starts a measure of the window's main loop and "stall
// end NAME" prints it as "stall NAME: {...}": the longest one pass of the
// main loop took since the begin (from its poll's return to its next poll,
// the time the window handled nothing else) and the longest the `snapshot`
// command took from its request's receipt to its answer (its build alone).
// A benchmark that has not finished after 15 minutes ends the process with
// status 3.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <glib.h>

#include "platform/gtk_window.h"

namespace velmar {

class WindowBench {
 public:
  explicit WindowBench(std::string script) : script_(std::move(script)) {}
  WindowBench(const WindowBench&) = delete;

  // The window extension's two steps (WindowExtension).
  void add_to_content(WebKitUserContentManager* content);
  void window_made(GtkWindow* window, WebKitWebView* view);
  // The window host's look at the commands (WindowTestHook), main thread for
  // `snapshot`.
  void asked(std::string_view command);
  void answered(std::string_view command);

 private:
  void on_message(const char* text);
  static gint timed_poll(GPollFD* fds, guint count, gint timeout);

  std::string script_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Monotonic microseconds: the last return of the main loop's poll, the
  // receipt of the `snapshot` request being built; the longest pass and the
  // longest build since "stall begin".
  std::int64_t woke_ = 0;
  std::int64_t snapshot_asked_ = 0;
  std::int64_t longest_pass_ = 0;
  std::int64_t longest_build_ = 0;
};

}  // namespace velmar
